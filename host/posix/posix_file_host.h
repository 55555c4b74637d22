// The host's files on a POSIX system: drive C: is the root directory, its
// current directory is the process's working directory, and no other drive
// has one. Shaped paths find their files through resolveHostPath.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "textio/file_host.h"
#include "textio/host_path.h"

namespace darvelo {

// The directories of the host as the resolver sees them, through stat and readdir.
class PosixDirectoryHost final : public DirectoryHost {
 public:
  /// What `path` names, following symbolic links; kNone when stat refuses.
  EntryKind kindOf(const std::string& path) const override;
  /// The entry names of directory `path`, sorted; empty when it cannot be read.
  std::vector<std::string> namesIn(const std::string& path) const override;
};

/// The POSIX FileHost: files opened O_RDONLY|O_CLOEXEC|O_NOCTTY, the keyboard
/// as /dev/tty, the serial ports as /dev/ttyS0 and /dev/ttyS1. Drive C:'s
/// current directory is `workingDirectory` (an absolute host path), taken
/// once; the process's working directory when it is empty.
std::unique_ptr<FileHost> makePosixFileHost(std::string workingDirectory = {});

/// The process's working directory as an absolute host path; empty when the host cannot tell.
std::string posixWorkingDirectory();

/// Makes `path` the process's working directory (relative to the one before);
/// empty when done, else the host's reason.
std::string enterWorkingDirectory(const std::string& path);

}  // namespace darvelo
