// The board's files on a POSIX host, for darvelo's own checks around a move:
// lstat, stat, the comparison of data ranges and fsync; whether a file is
// held open for writing is asked of the system's own way of telling.
#pragma once

#include <string>
#include <vector>

#include "host/posix/posix_directories.h"
#include "sorter/board_files.h"

namespace darvelo {

class PosixBoardFiles final : public BoardFiles {
 public:
  /// Whether any process holds the regular file open on a descriptor
  /// (opened for reading only) for writing; kUnknown where the system cannot tell.
  using WritersOfOpenFile = Writers (*)(int fd);

  /// Relative paths start at `workingDirectory` (an absolute host path), taken once.
  explicit PosixBoardFiles(WritersOfOpenFile writersOfOpenFile, std::string workingDirectory = posixWorkingDirectory())
      : writersOfOpenFile_(writersOfOpenFile), workingDirectory_(std::move(workingDirectory)) {}

  EntryKind kindOf(const std::string& path) const override { return directories_.kindOf(path); }
  std::vector<std::string> namesIn(const std::string& path) const override { return directories_.namesIn(path); }
  std::string workingDirectory() const override { return workingDirectory_; }
  FileFacts entryFacts(const std::string& path) const override;
  FileFacts targetFacts(const std::string& path) const override;
  /// Through descriptors that follow no last symbolic link, their data ranges only.
  bool sameBytes(const std::string& a, const FileFacts& aFacts, const std::string& b,
                 const FileFacts& bFacts) const override;
  std::uint32_t runningUser() const override;
  Writers writersOf(const std::string& path) const override;
  bool syncFileAndDirectory(const std::string& path) const override;

 private:
  WritersOfOpenFile writersOfOpenFile_;
  std::string workingDirectory_;
  PosixDirectoryHost directories_;
};

}  // namespace darvelo
