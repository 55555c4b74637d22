// FileOps on a POSIX host (Linux): lstat, openat, FICLONE, copy_file_range,
// fsync, renameat2; directories are seen through PosixDirectoryHost.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmd/file_ops.h"
#include "host/posix/posix_file_host.h"

namespace darvelo {

// Gives file commands their view of the host: facts about entries and processes, and the work of
// opening, creating, removing and syncing. The queries are const, while the calls that open or
// change something are not. An opened source or a new temporary comes back as a unique_ptr, so the
// caller owns it. Temporaries and removals take directory and name apart, not one joined path.
class PosixFileOps final : public FileOps {
 public:
  EntryKind kindOf(const std::string& path) const override;
  std::vector<std::string> namesIn(const std::string& path) const override;
  std::string workingDirectory() const override;
  bool entryFacts(const std::string& path, FileFacts* facts, std::string* reason) const override;
  int processId() const override;
  ProcessFacts process(int pid) const override;
  std::unique_ptr<SourceFile> openSource(const std::string& path, std::string* reason) override;
  std::unique_ptr<TemporaryFile> createTemporary(const std::string& directory, const std::string& name,
                                                 std::string* reason) override;
  bool removeEntry(const std::string& directory, const std::string& name, std::string* reason) override;
  bool syncDirectory(const std::string& directory, std::string* reason) override;

 private:
  PosixDirectoryHost directories_;
};

}  // namespace darvelo
