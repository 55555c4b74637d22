// The host's files as text channels need them: the current directory of a
// drive, opening a shaped path for reading, reading bytes, the device
// questions, and closing. Refusals come back as the program's error numbers.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "system/run_failure.h"
#include "textio/host_path.h"

namespace darvelo {

// An open host file; only the FileHost that gave it knows what the number means.
using FileHandle = int;

// A handle, or the error number of the refusal (then `handle` means nothing).
struct OpenResult {
  FileHandle handle = -1;
  int errorNumber = 0;
  bool ok() const { return errorNumber == 0; }
};

// The bytes a read brought (0 at the end of the file), or the error number of its failure.
struct ReadResult {
  std::size_t count = 0;
  int errorNumber = 0;
  bool ok() const { return errorNumber == 0; }
};

class FileHost {
 public:
  virtual ~FileHost() = default;

  /// The directories that host paths are resolved against.
  virtual const DirectoryHost& directories() const = 0;
  /// The current drive, a capital letter: the drive of names written without one.
  virtual char currentDrive() const = 0;
  /// The current directory of `drive` (a capital letter) in DOS form, "\" for the
  /// root or e.g. "\UPLOADS"; nullopt when the drive has none.
  virtual std::optional<std::string> currentDirectory(char drive) const = 0;
  /// Resolves and opens the shaped path `shapedPath` for reading; refusals 53, 57, 68, 70, 75, 76.
  virtual OpenResult openFile(std::string_view shapedPath) = 0;
  /// Opens the keyboard for reading, one byte at a time; refusals as openFile.
  virtual OpenResult openKeyboard() = 0;
  /// Opens serial port `port` (1 or 2) for reading; refusals as openFile.
  virtual OpenResult openSerialPort(int port) = 0;
  /// Reads up to `buffer.size()` bytes; failures 57, 68, 70, 75.
  virtual ReadResult read(FileHandle handle, std::span<char> buffer) = 0;
  /// Yes when the handle is a character device.
  virtual bool isCharacterDevice(FileHandle handle) = 0;
  /// Switches a character device to raw transfer until it is closed; false when it cannot.
  virtual bool makeRaw(FileHandle handle) = 0;
  /// Releases the handle (whatever the outcome), restoring a device's modes; 0, or failure 57, 70, 75.
  virtual int close(FileHandle handle) = 0;
};

}  // namespace darvelo
