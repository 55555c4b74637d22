// The host's files on Windows: the drives and their current directories are
// the system's own, names are found by the file system itself (it ignores
// letter case), and Windows' refusals become the program's error numbers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "textio/file_host.h"
#include "textio/host_path.h"
#include "textio/refusal.h"

namespace darvelo {

/// The failure number for a refused open (a Windows error code): file not
/// found 53, path not found and invalid drive 76, access denied 75, sharing
/// and lock violations 70, an invalid name 64, a drive not ready 71, else 53.
int win32OpenRefusal(unsigned long errorCode);
/// The failure number for a failed read or close: as an open for access,
/// sharing, locks and readiness, else 57.
int win32TransferFailure(unsigned long errorCode);

// The directories as the move checks see them, through the wide-character calls.
class Win32DirectoryHost final : public DirectoryHost {
 public:
  /// What `path` (OEM bytes) names, following links; kNone when nothing or not found.
  EntryKind kindOf(const std::string& path) const override;
  /// The entry names of directory `path` that have bytes in the OEM code page, sorted;
  /// empty when it cannot be read.
  std::vector<std::string> namesIn(const std::string& path) const override;
};

/// The process's current directory; empty when it cannot be learnt.
std::wstring win32CurrentDirectory();
/// Makes `path` (OEM bytes) the process's current directory (relative to the
/// one before); none when done, else the system's reason.
Refusal enterWin32WorkingDirectory(const std::string& path);
/// `path` made a full path by the system's own rules (GetFullPathNameW); empty when it refuses.
std::wstring win32FullPath(const std::wstring& path);

/// A file's identity on Windows: its volume's serial number and its file index.
FileIdentity win32Identity(unsigned long volumeSerial, unsigned long indexHigh, unsigned long indexLow);

/// The Windows FileHost: files opened for reading with CreateFileW, sharing
/// reads and writes with other programs; the keyboard as CONIN$; the serial
/// ports as COM1 and COM2. The current drive and its directory are those of
/// `workingDirectory` (a full Windows path, OEM bytes), taken once; the
/// process's current directory when it is empty. The current drive is '\0'
/// when that directory is on none (a network path); other drives keep the
/// current directories the system has for them.
std::unique_ptr<FileHost> makeWin32FileHost(std::string workingDirectory = {});

}  // namespace darvelo
