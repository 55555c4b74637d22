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
  /// The contents of file `relative`; empty when it cannot be read.
  std::string read(std::string_view relative) const;

 private:
  std::filesystem::path root_;
};

/// A new empty directory under /tmp, removed with its contents at the end.
/// Its path holds only 8.3 names, so it can stand in a sort table whatever
/// TMPDIR says.
class TempDir : public TempTree {
 public:
  TempDir() : TempTree("/tmp") {}
  const std::filesystem::path& path() const { return root(); }
  /// Writes `bytes` to `name` below the directory (parents made); its path.
  std::filesystem::path write(const std::string& name, const std::string& bytes) const;
};

}  // namespace darvelo::testing
