#include "testing/fake_board_files.h"

#include "testing/fake_paths.h"

namespace darvelo::testing {

// Works with directory() up the path until a parent exists. For /a/b/c on an empty board, /a is
// stored first, then /a/b, then /a/b/c; the root is there from the start and ends the climb.
void FakeBoardFiles::put(const std::string& path, Node node) {
  const std::string key = normalPath(path);
  if (key != "/") directory(parentPath(key));
  nodes_[key] = std::move(node);
}

void FakeBoardFiles::directory(const std::string& path) {
  const std::string key = normalPath(path);
  // An entry of another kind under this name also stays as it is.
  if (nodes_.count(key) != 0) return;
  put(key, {EntryKind::kDirectory, nextInode_++, {}});
}

void FakeBoardFiles::file(const std::string& path, const std::string& bytes) {
  // A fresh inode makes this a different file from one that had the path before. Other hard links
  // to the old inode keep the old bytes.
  const std::uint64_t inode = nextInode_++;
  contents_[inode] = {bytes, nextChange_++};
  put(path, {EntryKind::kRegularFile, inode, {}});
}

void FakeBoardFiles::rewrite(const std::string& path, const std::string& bytes) {
  // The path must lead to a regular file: directories and devices have no contents, so at() throws
  // for them.
  Inode& file = contents_.at(find(path, true)->inode);
  file.bytes = bytes;
  file.changes = nextChange_++;
}

void FakeBoardFiles::own(const std::string& path, std::uint32_t owner, std::uint32_t permissions) {
  Inode& file = contents_.at(find(path, true)->inode);
  file.owner = owner;
  file.permissions = permissions;
  file.changes = nextChange_++;
}

void FakeBoardFiles::holdForWriting(const std::string& path, Writers writers) {
  // The times stay as they were, so facts read earlier still match and the writer shows through
  // writersOf alone.
  contents_.at(find(path, true)->inode).writers = writers;
}

void FakeBoardFiles::hardLink(const std::string& path, const std::string& existing) {
  // The copied node carries the inode number, so a rewrite through either name shows under both.
  // The entry at the existing path must be there.
  put(path, *find(existing, false));
}

void FakeBoardFiles::link(const std::string& path, const std::string& target) {
  put(path, {EntryKind::kOther, nextInode_++, target});
}

std::string FakeBoardFiles::linkTargetOf(const std::string& path) const {
  const Node* node = find(path, false);
  return node == nullptr ? std::string() : node->linkTo;
}

void FakeBoardFiles::device(const std::string& path) { put(path, {EntryKind::kOther, nextInode_++, {}}); }

void FakeBoardFiles::remove(const std::string& path) {
  if (nodes_.erase(normalPath(path)) > 0) removed_.push_back(normalPath(path));
}

void FakeBoardFiles::openForWriting(const std::string& path) {
  const std::uint64_t inode = find(path, true)->inode;
  contents_.at(inode).writers = Writers::kSome;
  for (const auto& lease : leases_) {
    if (lease->inode == inode) lease->broken = true;
  }
}

void FakeBoardFiles::openToOthers(const std::string& path) { openToOthers_.push_back(normalPath(path)); }

namespace {

// Tells what remove() took from one directory since it began.
class RemovalWatch final : public DirectoryWatch {
 public:
  RemovalWatch(const std::vector<std::string>& removed, std::string directory, bool losesCount)
      : removed_(removed), from_(removed.size()), directory_(std::move(directory)), losesCount_(losesCount) {}
  DirectoryLosses losses() override {
    DirectoryLosses found;
    found.complete = !losesCount_;
    for (std::size_t i = from_; i < removed_.size(); ++i) {
      if (parentOfHostPath(removed_[i]) == directory_) found.names.push_back(lastComponentOf(removed_[i]));
    }
    return found;
  }

 private:
  const std::vector<std::string>& removed_;
  std::size_t from_;
  std::string directory_;
  bool losesCount_;
};

}  // namespace

std::unique_ptr<DirectoryWatch> FakeBoardFiles::watchDirectory(const std::string& path) const {
  if (!watches) return nullptr;
  return std::make_unique<RemovalWatch>(removed_, normalPath(path), watchLosesCount);
}

Refusal FakeBoardFiles::othersMayReplace(const std::string& path) const {
  const std::string at = normalPath(path);
  for (const std::string& open : openToOthers_) {
    if (at.starts_with(open + "/") || at == open) return open + " may be written by every user (mode 0777)";
  }
  return {};
}

void FakeBoardFiles::shortAlias(const std::string& path, const std::string& existing) {
  aliases_[normalPath(path)] = normalPath(existing);
}

const FakeBoardFiles::Node* FakeBoardFiles::find(const std::string& path, bool follow) const {
  std::string key = normalPath(path);
  if (const auto alias = aliases_.find(key); alias != aliases_.end()) key = alias->second;
  // Eight lookups at most, so seven links in a row still reach their file, while links that lead
  // to each other end as not found. Just whole paths are looked up: a link standing for a
  // directory in mid-path is not followed.
  for (int hops = 0; hops < 8; ++hops) {
    const auto it = nodes_.find(key);
    if (it == nodes_.end()) return nullptr;
    if (!follow || it->second.linkTo.empty()) return &it->second;
    key = normalPath(it->second.linkTo);
  }
  return nullptr;
}

const std::string* FakeBoardFiles::bytesOf(const std::string& path) const {
  const Node* node = find(path, true);
  if (node == nullptr || node->kind != EntryKind::kRegularFile) return nullptr;
  // The pointer goes into the stored contents, which stay even when a name is removed, so a later
  // rewrite shows through it.
  return &contents_.at(node->inode).bytes;
}

std::vector<std::string> FakeBoardFiles::namesIn(const std::string& path) const {
  const std::string key = normalPath(path);
  const std::string prefix = key == "/" ? key : key + "/";
  std::vector<std::string> names;
  for (const auto& [entry, node] : nodes_) {
    // For /a the prefix is /a/: /a/b gives "b", and /a/b/c is left out for its further slash. The
    // size check keeps the root from listing itself.
    if (entry.size() > prefix.size() && entry.compare(0, prefix.size(), prefix) == 0 &&
        entry.find('/', prefix.size()) == std::string::npos) {
      names.push_back(entry.substr(prefix.size()));
    }
  }
  return names;
}

std::uint64_t FakeBoardFiles::linksTo(std::uint64_t inode) const {
  std::uint64_t links = 0;
  for (const auto& [entry, node] : nodes_) links += node.inode == inode && node.linkTo.empty() ? 1 : 0;
  return links;
}

FileFacts FakeBoardFiles::factsOf(const Node* node) const {
  if (node == nullptr) return {};
  FileFacts facts;
  facts.kind = node->kind;
  facts.device = 1;
  facts.inode = node->inode;
  facts.links = linksTo(node->inode);
  if (node->kind == EntryKind::kRegularFile) {
    const Inode& file = contents_.at(node->inode);
    facts.size = file.bytes.size();
    facts.owner = file.owner;
    facts.permissions = file.permissions;
    facts.modified = facts.changed = {file.changes, 0};
  }
  return facts;
}

FileFacts FakeBoardFiles::entryFacts(const std::string& path) const {
  if (const auto cached = cached_.find(normalPath(path)); cached != cached_.end()) return cached->second;
  return factsOf(find(path, false));
}

void FakeBoardFiles::shareFileSystem(const std::string& path, const std::string& name) {
  directory(path);
  shared_[normalPath(path)] = name;
}

void FakeBoardFiles::cacheFacts(const std::string& path) { cached_[normalPath(path)] = entryFacts(path); }

void FakeBoardFiles::clockAfterLastChange(std::int64_t seconds) { clock = {nextChange_ - 1 + seconds, 0}; }

std::string FakeBoardFiles::sharedFileSystemOf(const std::string& path) const {
  for (std::string key = normalPath(path);; key = parentPath(key)) {
    if (const auto shared = shared_.find(key); shared != shared_.end()) return shared->second;
    if (key == "/") return {};
  }
}

FileFacts FakeBoardFiles::freshFacts(const std::string& path) const {
  freshReads += 1;
  return factsOf(find(path, false));
}

FileFacts FakeBoardFiles::targetFacts(const std::string& path) const { return factsOf(find(path, true)); }

bool FakeBoardFiles::sameBytes(const std::string& a, const FileFacts& aFacts, const std::string& b,
                               const FileFacts& bFacts) const {
  const Node* first = find(a, false);
  const Node* second = find(b, false);
  // The facts must still match, so a file changed since they were read counts as different even
  // when its bytes are equal.
  if (first == nullptr || second == nullptr || first->kind != EntryKind::kRegularFile ||
      second->kind != EntryKind::kRegularFile || !sameFileUnchanged(aFacts, factsOf(first)) ||
      !sameFileUnchanged(bFacts, factsOf(second))) {
    return false;
  }
  // Recorded just when bytes are really compared, so a test can tell whether the holds were in
  // place at that moment.
  liveHoldsAtLastComparison = liveHolds;
  return contents_.at(first->inode).bytes == contents_.at(second->inode).bytes;
}

Writers FakeBoardFiles::writersOf(const std::string& path) const {
  const Node* node = find(path, false);
  if (node == nullptr || node->kind != EntryKind::kRegularFile) return Writers::kUnknown;
  // No lease is taken there, so no writer is seen.
  if (!sharedFileSystemOf(path).empty()) return Writers::kSharedFileSystem;
  const Writers writers = contents_.at(node->inode).writers;
  return writers == Writers::kNone && unheld != Writers::kNone ? unheld : writers;
}

bool FakeBoardFiles::syncFileAndDirectory(const std::string& path) const {
  // Noted before the lookup, so a failed request is in the list too.
  synced.push_back(path);
  return find(path, false) != nullptr;
}

namespace {

// Counts itself among the board's live holds while it lives; one like a
// lease also tells whether a writer broke it.
class CountedHold final : public FileHold {
 public:
  CountedHold(int& live, std::shared_ptr<const bool> broken, bool letsRemovalIn = false)
      : live_(live), broken_(std::move(broken)), letsRemovalIn_(letsRemovalIn) {
    live_ += 1;
  }
  ~CountedHold() override { live_ -= 1; }
  CountedHold(const CountedHold&) = delete;
  CountedHold& operator=(const CountedHold&) = delete;
  bool writerCame() const override { return broken_ != nullptr && *broken_; }
  bool keepsRemovalOut() const override { return broken_ == nullptr; }
  bool letRemovalIn() override { return letsRemovalIn_; }

 private:
  int& live_;
  std::shared_ptr<const bool> broken_;  // null for a hold that keeps writers out
  bool letsRemovalIn_;
};

}  // namespace

HoldOutcome FakeBoardFiles::holdAgainstWriters(const std::string& path, const FileFacts& facts) const {
  const Node* node = find(path, false);
  if (node == nullptr || node->kind != EntryKind::kRegularFile || !sameFileUnchanged(facts, factsOf(node))) {
    return {nullptr, "it changed before its copy"};
  }
  if (holdRefusesWriters && contents_.at(node->inode).writers == Writers::kSome) {
    return {nullptr, "it is still being written (another program holds it open for writing)"};
  }
  if (unheld != Writers::kNone) return {nullptr, {}, unheld};
  if (!holdsLikeLeases) return {std::make_unique<CountedHold>(liveHolds, nullptr, holdLetsRemovalIn), {}};
  if (contents_.at(node->inode).writers == Writers::kSome) {
    return {nullptr, "another process holds it open for writing", Writers::kSome};
  }
  std::erase_if(leases_, [](const auto& lease) { return lease.use_count() == 1; });
  leases_.push_back(std::make_shared<LeaseLike>(LeaseLike{node->inode, false}));
  const std::shared_ptr<LeaseLike>& lease = leases_.back();
  return {std::make_unique<CountedHold>(liveHolds, std::shared_ptr<const bool>(lease, &lease->broken)), {}};
}

BoardLock FakeBoardFiles::lockBoard(const std::string& path, const LockWait& wait) const {
  lockedPaths.push_back(path);
  if (otherRunLooks > 0) wait.waiting();
  for (int look = 0; look < otherRunLooks; ++look) {
    if (atEachLook) atEachLook();
    wait.interrupted();
  }
  return {std::make_unique<CountedHold>(liveLocks, nullptr), {}};
}

std::string FakeBoardFiles::listedNameOf(const std::string& path) const {
  const auto alias = aliases_.find(normalPath(path));
  return lastComponentOf(alias == aliases_.end() ? path : alias->second);
}

}  // namespace darvelo::testing
