// An in-memory board for tests of the checks around a move: directories,
// regular files with their bytes, symbolic links and devices by host path.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sorter/board_files.h"

namespace darvelo::testing {

class FakeBoardFiles final : public BoardFiles {
 public:
  /// Directory `path` and its parents.
  void directory(const std::string& path);
  /// A regular file at `path` holding `bytes` (its parents made), replacing what was there.
  void file(const std::string& path, const std::string& bytes);
  /// A second name `path` for the file at `existing`.
  void hardLink(const std::string& path, const std::string& existing);
  /// A symbolic link at `path` to the host path `target`.
  void link(const std::string& path, const std::string& target);
  /// A device at `path`.
  void device(const std::string& path);
  /// Removes the entry `path`.
  void remove(const std::string& path);
  /// The bytes of the regular file at `path`, links followed; nullptr when there is none.
  const std::string* bytesOf(const std::string& path) const;

  std::string currentDirectory = "/";

  EntryKind kindOf(const std::string& path) const override { return targetFacts(path).kind; }
  std::vector<std::string> namesIn(const std::string& path) const override;
  std::string workingDirectory() const override { return currentDirectory; }
  EntryFacts entryFacts(const std::string& path) const override;
  EntryFacts targetFacts(const std::string& path) const override;
  bool sameBytes(const std::string& a, const std::string& b) const override;

 private:
  struct Node {
    EntryKind kind = EntryKind::kNone;
    std::uint64_t inode = 0;
    std::string linkTo;  // a symbolic link's target; empty for anything else
  };
  /// The node at `path` itself, or after following links; nullptr when none.
  const Node* find(const std::string& path, bool follow) const;
  void put(const std::string& path, Node node);
  EntryFacts factsOf(const Node* node) const;

  std::map<std::string, Node> nodes_{{"/", {EntryKind::kDirectory, 1, {}}}};
  std::map<std::uint64_t, std::string> contents_;  // the bytes of each regular file, by inode
  std::uint64_t nextInode_ = 2;
};

}  // namespace darvelo::testing
