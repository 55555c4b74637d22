#include "testing/fake_board_files.h"

namespace darvelo::testing {

namespace {

// "/a//b/" as "/a/b": the one spelling the map keeps.
std::string normal(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? std::string("/") : out;
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

}  // namespace

void FakeBoardFiles::put(const std::string& path, Node node) {
  const std::string key = normal(path);
  if (key != "/") directory(parentOf(key));
  nodes_[key] = std::move(node);
}

void FakeBoardFiles::directory(const std::string& path) {
  const std::string key = normal(path);
  if (nodes_.count(key) != 0) return;
  put(key, {EntryKind::kDirectory, nextInode_++, {}});
}

void FakeBoardFiles::file(const std::string& path, const std::string& bytes) {
  const std::uint64_t inode = nextInode_++;
  contents_[inode] = bytes;
  put(path, {EntryKind::kRegularFile, inode, {}});
}

void FakeBoardFiles::hardLink(const std::string& path, const std::string& existing) {
  put(path, *find(existing, false));
}

void FakeBoardFiles::link(const std::string& path, const std::string& target) {
  put(path, {EntryKind::kOther, nextInode_++, target});
}

void FakeBoardFiles::device(const std::string& path) { put(path, {EntryKind::kOther, nextInode_++, {}}); }

void FakeBoardFiles::remove(const std::string& path) { nodes_.erase(normal(path)); }

const FakeBoardFiles::Node* FakeBoardFiles::find(const std::string& path, bool follow) const {
  std::string key = normal(path);
  for (int hops = 0; hops < 8; ++hops) {
    const auto it = nodes_.find(key);
    if (it == nodes_.end()) return nullptr;
    if (!follow || it->second.linkTo.empty()) return &it->second;
    key = normal(it->second.linkTo);
  }
  return nullptr;
}

const std::string* FakeBoardFiles::bytesOf(const std::string& path) const {
  const Node* node = find(path, true);
  if (node == nullptr || node->kind != EntryKind::kRegularFile) return nullptr;
  return &contents_.at(node->inode);
}

std::vector<std::string> FakeBoardFiles::namesIn(const std::string& path) const {
  const std::string key = normal(path);
  const std::string prefix = key == "/" ? key : key + "/";
  std::vector<std::string> names;
  for (const auto& [entry, node] : nodes_) {
    if (entry.size() > prefix.size() && entry.compare(0, prefix.size(), prefix) == 0 &&
        entry.find('/', prefix.size()) == std::string::npos) {
      names.push_back(entry.substr(prefix.size()));
    }
  }
  return names;
}

EntryFacts FakeBoardFiles::factsOf(const Node* node) const {
  if (node == nullptr) return {};
  const std::uint64_t size = node->kind == EntryKind::kRegularFile ? contents_.at(node->inode).size() : 0;
  return {node->kind, 1, node->inode, size};
}

EntryFacts FakeBoardFiles::entryFacts(const std::string& path) const { return factsOf(find(path, false)); }

EntryFacts FakeBoardFiles::targetFacts(const std::string& path) const { return factsOf(find(path, true)); }

bool FakeBoardFiles::sameBytes(const std::string& a, const std::string& b) const {
  const Node* first = find(a, false);
  const Node* second = find(b, false);
  if (first == nullptr || second == nullptr || first->kind != EntryKind::kRegularFile ||
      second->kind != EntryKind::kRegularFile) {
    return false;
  }
  return contents_.at(first->inode) == contents_.at(second->inode);
}

}  // namespace darvelo::testing
