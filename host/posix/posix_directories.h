// The directories of a POSIX host as the resolver sees them, and the
// process's working directory. Nothing of terminals here: darvelo-cmd
// finds its paths through these alone.
#pragma once

#include <string>
#include <vector>

#include "textio/host_path.h"
#include "textio/refusal.h"

namespace darvelo {

// The directories of the host as the resolver sees them, through stat and readdir.
class PosixDirectoryHost final : public DirectoryHost {
 public:
  /// What `path` names, following symbolic links; kNone when stat refuses.
  EntryKind kindOf(const std::string& path) const override;
  /// The entry names of directory `path`, sorted; empty when it cannot be read.
  std::vector<std::string> namesIn(const std::string& path) const override;
};

/// The process's working directory as an absolute host path; empty when the host cannot tell.
std::string posixWorkingDirectory();

/// Makes `path` the process's working directory (relative to the one before);
/// none when done, else the host's reason.
Refusal enterWorkingDirectory(const std::string& path);

}  // namespace darvelo
