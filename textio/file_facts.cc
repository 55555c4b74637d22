#include "textio/file_facts.h"

#include "base/ascii.h"

namespace darvelo {

// Owner, permissions and link count are not compared; two default FileFacts count as unchanged.
bool sameFileUnchanged(const FileFacts& before, const FileFacts& now) {
  return before.device == now.device && before.inode == now.inode && before.size == now.size &&
         before.modified == now.modified && before.changed == now.changed;
}

std::vector<std::string> namesakesOf(std::string_view name, const std::vector<std::string>& names) {
  std::vector<std::string> found;
  for (const std::string& entry : names) {
    if (equalsIgnoringCase(entry, name)) found.push_back(entry);
  }
  return found;
}

std::vector<std::string> namesakesOf(std::string_view name, const std::vector<std::string>& listed,
                                     const std::function<bool()>& exactEntry) {
  std::vector<std::string> found = namesakesOf(name, listed);
  if (found.empty() && exactEntry()) found.emplace_back(name);
  return found;
}

}  // namespace darvelo
