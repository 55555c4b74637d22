#include "testing/temp_tree.h"

#include <fstream>
#include <random>
#include <stdexcept>

#include "testing/file_contents.h"

namespace darvelo::testing {

namespace fs = std::filesystem;

TempTree::TempTree() : TempTree(fs::temp_directory_path()) {}

TempTree::TempTree(const fs::path& parent) {
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> digit(0, 35);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Eight characters, so that the directory's DOS name is its host name upper-cased.
    std::string name = "dv";
    for (int i = 0; i < 6; ++i) name += "0123456789abcdefghijklmnopqrstuvwxyz"[digit(pick)];
    const fs::path candidate = parent / name;
    // create_directory is false when the name is taken, so two runs never share one.
    if (fs::create_directory(candidate)) {
      root_ = fs::canonical(candidate);
      return;
    }
  }
  throw std::runtime_error("no fresh temporary directory");
}

TempTree::~TempTree() {
  std::error_code ignored;
  // A test may have taken permissions away; give them back so everything goes.
  for (auto it = fs::recursive_directory_iterator(root_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ignored);
}

std::string TempTree::path(std::string_view relative) const { return (root_ / relative).string(); }

void TempTree::directory(std::string_view relative) const { fs::create_directories(root_ / relative); }

void TempTree::file(std::string_view relative, std::string_view bytes) const {
  const fs::path target = root_ / relative;
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + target.string());
}

std::string TempTree::read(std::string_view relative) const { return contentsOf(root_ / relative); }

fs::path TempDir::write(const std::string& name, const std::string& bytes) const {
  file(name, bytes);
  return path() / name;
}

}  // namespace darvelo::testing
