/*
 * Records a directory tree as a map from relative path to a short text, so that snapshots taken
 * before and after a run can be compared or printed. Times and permissions are not recorded.
 */
#include "testing/board_snapshot.h"

#include <cstdint>

#include "testing/file_contents.h"

namespace darvelo::testing {

namespace fs = std::filesystem;

std::string hashOf(const std::string& bytes) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;  // FNV-1a
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  return std::to_string(bytes.size()) + ":" + std::to_string(hash);
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), root).generic_string();
    // Looks at the entry itself, not at what it points to; links must be tested first, and a link
    // to a directory is neither taken for one nor walked into.
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      entries[name] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      entries[name] = "dir";
    } else {
      entries[name] = hashOf(contentsOf(it->path()));
    }
  }
  return entries;
}

std::string listed(const std::map<std::string, std::string>& entries) {
  std::string text;
  // The map is ordered by path, so equal snapshots give equal texts.
  for (const auto& [name, value] : entries) text += "  " + name + " " + value + "\n";
  return text;
}

}  // namespace darvelo::testing
