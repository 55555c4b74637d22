// The host's files as text channels need them: the current directory of a
// drive, opening a shaped path for reading, reading bytes, the device
// questions, and closing. Refusals come back as the program's error numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/run_failure.h"
#include "textio/host_path.h"

namespace darvelo {

// An open host file; only the FileHost that gave it knows what the number means.
using FileHandle = int;

// Which file an open handle reads: its device and inode (inode 0 when the host does not tell).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool known() const { return inode != 0; }
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A handle, or the error number of the refusal (then `handle` means nothing).
struct OpenResult {
  OpenResult(FileHandle handleGiven = -1, int errorGiven = 0, std::string hostPathGiven = {},
             std::string reasonGiven = {})
      : handle(handleGiven),
        errorNumber(errorGiven),
        hostPath(std::move(hostPathGiven)),
        reason(std::move(reasonGiven)) {}
  OpenResult(FileHandle opened, int refusal, FileIdentity file)
      : handle(opened), errorNumber(refusal), identity(file) {}

  FileHandle handle = -1;
  int errorNumber = 0;
  FileIdentity identity;
  // For the log: the host path the name was looked up as (as far as it was
  // found, then the rest as shaped), and the host's reason for a refusal.
  // Either may be empty when the host has none to give.
  std::string hostPath;
  std::string reason;
  bool ok() const { return errorNumber == 0; }
};

// What an open or a read that a signal cut short reports instead of an error
// number: nothing was done, and the caller may look at the signal and try again.
inline constexpr int kInterruptedBySignal = -1;

// The bytes a read brought (0 at the end of the file), or the error number of its failure.
struct ReadResult {
  ReadResult(std::size_t countGiven = 0, int errorGiven = 0, std::string reasonGiven = {})
      : count(countGiven), errorNumber(errorGiven), reason(std::move(reasonGiven)) {}

  std::size_t count = 0;
  int errorNumber = 0;
  std::string reason;  // the host's reason for a failure, for the log; may be empty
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
  /// Resolves and opens the shaped path `shapedPath` for reading, with the file's
  /// identity; refusals 53, 57, 68, 70, 75, 76, or kInterruptedBySignal.
  virtual OpenResult openFile(std::string_view shapedPath) = 0;
  /// Opens the keyboard for reading, one byte at a time; refusals as openFile.
  virtual OpenResult openKeyboard() = 0;
  /// Opens serial port `port` (1 or 2) for reading; refusals as openFile.
  virtual OpenResult openSerialPort(int port) = 0;
  /// Reads up to `buffer.size()` bytes; failures 57, 68, 70, 75, or kInterruptedBySignal.
  virtual ReadResult read(FileHandle handle, std::span<char> buffer) = 0;
  /// Yes when the handle is a character device.
  virtual bool isCharacterDevice(FileHandle handle) = 0;
  /// Switches a character device to raw transfer until it is closed; false when it cannot.
  virtual bool makeRaw(FileHandle handle) = 0;
  /// Releases the handle (whatever the outcome), restoring a device's modes; 0, or failure 57, 70, 75.
  virtual int close(FileHandle handle) = 0;
};

}  // namespace darvelo
