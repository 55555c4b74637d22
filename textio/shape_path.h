// File names as open for reading takes them: the device-name test, and path
// shaping, which turns every other name into a full upper-case DOS path.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/run_failure.h"
#include "text/text_value.h"
#include "textio/file_host.h"

namespace darvelo {

enum class DeviceName { kKeyboard, kScreen, kConsole, kCom1, kCom2, kLpt1, kLpt2, kLpt3, kPipe };

/// The device a name of the form XXXX:options names: five characters or more,
/// the fifth `:`, the first four (any letter case) one of the nine device names.
std::optional<DeviceName> deviceNameOf(Bytes name);

/// Whether `name` (the last component of a path) is a device's to DOS or to
/// Windows in any directory, in any letter case, with any extension: CON,
/// PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9; CLOCK$, the clock of DOS, which
/// a DOS interpreter opens though Windows does not; CONIN$ and CONOUT$, the
/// console of Windows, which DOS did not know. The one list, for every check
/// that keeps such a name from being taken for a file.
bool isDosDeviceName(Bytes name);

// The longest shaped path.
inline constexpr std::size_t kMaxShapedPath = 129;

// The current directory of a drive (a capital letter, or any other byte written
// before a colon) in DOS form, "\" or "\UPLOADS"; nullopt when the drive has none.
using CurrentDirectoryOf = std::function<std::optional<std::string>(char drive)>;

/// What the one name `name` (no separator) becomes as a part of a shaped
/// path: upper-cased, eight characters, a `.` and three; nullopt when shaping
/// would refuse it.
std::optional<std::string> shapedPart(std::string_view name);

/// The full upper-case path for `name`, on `currentDrive` when it names none;
/// raises 64 for a name the rules refuse or a path above 129 characters, 68
/// when the drive has no current directory.
std::string shapePath(Bytes name, char currentDrive, const CurrentDirectoryOf& currentDirectory,
                      CallPlace where = CallPlace::current());
/// The same, asking `files` for the current drive and directories.
std::string shapePath(Bytes name, const FileHost& files, CallPlace where = CallPlace::current());

}  // namespace darvelo
