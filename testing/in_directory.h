// The process's current directory set to another while this lives, then put
// back as it was.
#pragma once

#include <filesystem>

namespace darvelo::testing {

class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& directory) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~InDirectory() { std::filesystem::current_path(previous_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace darvelo::testing
