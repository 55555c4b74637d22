// The board's files on Windows, for darvelo's own checks around a move: names
// found by the system's own rules (drive letters, GetFullPathNameW, the file
// system's letter case), a file's identity as its volume's serial number and
// its file index, and reparse points, devices and pipes told apart from files.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sorter/board_files.h"

namespace darvelo {

/// Whether `name` (the last component of a path) opens a device in any
/// directory: one of isDosDeviceName's (textio/shape_path.h), in any letter
/// case, with any extension or a colon after it, blanks before those.
bool win32DeviceName(std::string_view name);

/// The facts of the file open as `handle` (a HANDLE), its change time among
/// them, a reparse point's kind kOther; none when it is no file on a disk.
std::optional<FileFacts> win32FactsOfHandle(void* handle);

/// Whether the entry `path`, open as `handle` without following a last
/// reparse point, is reached through a link all the same (a reparse point,
/// or a link of the Linux directories under a wine drive).
bool win32ReachedThroughLink(const std::wstring& path, void* handle);

/// The Windows BoardFiles. Relative command paths start at `workingDirectory`
/// (a full Windows path, OEM bytes), taken once; the process's current
/// directory when it is empty. Host paths are full Windows paths in OEM bytes.
std::unique_ptr<BoardFiles> makeWin32BoardFiles(const std::string& workingDirectory = {});

}  // namespace darvelo
