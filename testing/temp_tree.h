// A fresh directory under the system's temporary directory for a test's
// fixture files, removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace darvelo::testing {

class TempTree {
 public:
  /// Makes a new, empty directory whose name no other process holds, in the
  /// system's temporary directory.
  TempTree();
  /// The same in `parent`.
  explicit TempTree(const std::filesystem::path& parent);
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  /// The host path of `relative` inside the tree.
  std::string path(std::string_view relative) const;
  /// Makes directory `relative` and its parents.
  void directory(std::string_view relative) const;
  /// Writes a file holding `bytes`, making its parents.
  void file(std::string_view relative, std::string_view bytes = {}) const;

 private:
  std::filesystem::path root_;
};

}  // namespace darvelo::testing
