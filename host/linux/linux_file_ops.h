// FileOps on a POSIX host (Linux): openat with O_NOFOLLOW and O_TMPFILE,
// read leases, FICLONE, SEEK_DATA and SEEK_HOLE, copy_file_range, fsync,
// linkat; directories are seen through PosixDirectoryHost; the records of
// copies in the state directory on the disk.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmd/file_ops.h"
#include "host/posix/posix_directories.h"

namespace darvelo {

class LinuxFileOps final : public FileOps {
 public:
  EntryKind kindOf(const std::string& path) const override;
  std::vector<std::string> namesIn(const std::string& path) const override;
  std::string workingDirectory() const override;
  bool entryFacts(const std::string& path, FileFacts* facts, std::string* reason) const override;
  std::unique_ptr<SourceFile> openSource(const std::string& path, std::string* reason) override;
  bool holdsSameBytes(const std::string& path, const SourceFile& source, bool* same, std::string* reason) override;
  /// By the statfs(2) magic of the file system (host/linux/linux_file_systems.h).
  bool inodeNumbersLast(const std::string& directory) const override;
  bool syncFile(const std::string& path, std::string* reason) override;
  std::unique_ptr<NewFile> createNewFile(const std::string& directory, std::string* reason) override;
  std::unique_ptr<RemovableFile> openForRemoval(const std::string& directory, const std::string& name,
                                                std::string* reason) override;
  bool syncDirectory(const std::string& directory, std::string* reason) override;
  void removeLeftovers(const std::string& directory) override;
  bool putBack(const std::string& directory, const std::string& held, const std::string& name,
               std::string* reason) override;
  /// The state directory: $STATE_DIRECTORY (its first, when systemd gives
  /// several) when it is an absolute path; else root's /var/lib/darvelo-cmd;
  /// else $XDG_STATE_HOME/darvelo-cmd, or ~/.local/state/darvelo-cmd.
  std::string recordsLocation() const override;
  std::unique_ptr<CopyRecords> openRecords(std::string* reason) override;

 private:
  PosixDirectoryHost directories_;
};

}  // namespace darvelo
