// How a command path finds its file on Windows, one way for darvelo.exe's
// checks and darvelo-cmd.exe's commands alike, so that the file checked is the
// one acted on: made full as cmd.exe reads it in its working directory
// (drive letters and their current directories, `.` and `..`, the trailing
// dots and blanks the system drops), then followed component by component
// from its root, each existing one as the file system lists it (its long name,
// not a short alias, in the file system's letter case).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "textio/host_path.h"

namespace darvelo {

/// Whether `path` (OEM bytes) names a device or a pipe: the device space
/// (\\.\, \\?\ or \??\) or a device's name (NUL, COM1.ZIP) as its last
/// component. Such a path is never opened as a file.
bool win32NamesDevice(std::string_view path);

/// `name` inside `directory`, with one separator between.
std::wstring win32JoinedPath(const std::wstring& directory, std::wstring_view name);

/// The length of the root of the full path `full`: that of D:\ or of
/// \\SERVER\SHARE\ (its last separator there or not); 0 when it has none.
std::size_t win32RootLength(const std::wstring& full);

/// The host file that the command path `path` (OEM bytes) names, relative to
/// `workingDirectory` (a full path; nothing is found when it is empty). Found:
/// `path` is the full path of each component as listed (a device's is its
/// name in the device space). The last component missing from an existing
/// directory: kLastMissing, `path` that directory's full path and the
/// component, never the directory alone. A root that is no directory here
/// (a drive or share not there), an earlier component missing or no
/// directory, a trailing separator after a file, and a name with no bytes in
/// the OEM code page on the way: kDirectoryMissing. Reparse points are
/// passed through as the system follows them and listed as entries of their
/// own. `component` is the last component as the system reads it (after its
/// own rules), also when the entry was found under another name.
HostPath resolveWin32Path(std::string_view path, const std::wstring& workingDirectory);

}  // namespace darvelo
