// The board's files on a POSIX host, for darvelo's own checks around a move:
// lstat, stat, and a byte-for-byte comparison.
#pragma once

#include <string>
#include <vector>

#include "sorter/board_files.h"
#include "system/posix_file_host.h"

namespace darvelo {

class PosixBoardFiles final : public BoardFiles {
 public:
  EntryKind kindOf(const std::string& path) const override { return directories_.kindOf(path); }
  std::vector<std::string> namesIn(const std::string& path) const override { return directories_.namesIn(path); }
  std::string workingDirectory() const override;
  EntryFacts entryFacts(const std::string& path) const override;
  EntryFacts targetFacts(const std::string& path) const override;
  /// Sizes first, then the bytes, read through descriptors that follow no last symbolic link.
  bool sameBytes(const std::string& a, const std::string& b) const override;

 private:
  PosixDirectoryHost directories_;
};

}  // namespace darvelo
