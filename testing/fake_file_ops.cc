#include "testing/fake_file_ops.h"

#include <utility>

#include "cmd/copy_record.h"
#include "cmd/hidden_name.h"

#include "testing/fake_paths.h"

namespace darvelo::testing {

namespace {

// inodeAt gives 0 for a missing path as well, so no file may have the inode 0.
constexpr std::uint64_t kDirectory = 0;  // the inode an entry of a directory maps to

// The host's wording of the refusals that the fake makes.
constexpr std::string_view kNoSuchFile = "No such file or directory";
constexpr std::string_view kNotRegular = "Not a regular file";
constexpr std::string_view kOpenForWriting = "Open for writing by another process";
constexpr std::string_view kNoLease =
    "Cannot take a lease to tell whether it is being written: Resource temporarily unavailable";
constexpr std::string_view kNotPrivate = "Not a directory of this user's own that no one else may write";
constexpr std::string_view kNoSpace = "No space left on device";
constexpr std::string_view kNotSupported = "Operation not supported";
constexpr std::string_view kFileExists = "File exists";
constexpr std::string_view kIoError = "Input/output error";
constexpr std::string_view kReplaced = "Replaced while it was being removed";

// Returns false so that a caller can give the reason and fail in one statement.
bool refuse(std::string* reason, std::string_view text) {
  *reason = text;
  return false;
}

// The same for callers that return an opened object: the null pointer is the refusal.
template <typename Opened>
std::unique_ptr<Opened> refused(std::string* reason, std::string_view text) {
  *reason = text;
  return nullptr;
}

}  // namespace

// An open source: it reads the inode it was opened on.
class FakeFileOps::Source final : public SourceFile {
 public:
  // The facts are taken once, at the open. factsNow reads them afresh, and a difference between
  // the two shows that the source changed meanwhile.
  Source(const FakeFileOps& ops, std::uint64_t inode) : ops_(ops), inode_(inode), facts_(ops.factsOf(inode)) {}
  const FileFacts& facts() const override { return facts_; }
  bool factsNow(FileFacts* facts, std::string*) const override {
    *facts = ops_.factsOf(inode_);
    return true;
  }
  bool unopenedForWriting() const override { return !ops_.inodes_.at(inode_).writer; }
  std::uint64_t inode() const { return inode_; }

 private:
  const FakeFileOps& ops_;
  std::uint64_t inode_;
  FileFacts facts_;
};

// A new file without a name until it is published; dropped with its bytes otherwise.
class FakeFileOps::Draft final : public NewFile {
 public:
  Draft(FakeFileOps& ops, std::string directory, std::uint64_t inode)
      : ops_(ops), directory_(std::move(directory)), inode_(inode) {}
  ~Draft() override {
    if (published_) return;
    ops_.inodes_.erase(inode_);
    ops_.log.push_back("drop new");
  }
  bool fillFrom(const SourceFile& source, std::string* reason) override {
    if (ops_.faults.fullDisk) return refuse(reason, kNoSpace);
    const std::uint64_t from = static_cast<const Source&>(source).inode();
    Inode& file = ops_.inodes_.at(inode_);
    file.bytes = ops_.inodes_.at(from).bytes;
    file.modified = file.changed = ops_.tick();
    ops_.log.push_back("write new");
    // What happens to the source meanwhile, when the test asks for it.
    if (ops_.faults.writerDuringCopy) ops_.inodes_.at(from).writer = true;
    if (ops_.faults.sourceTouched) ops_.inodes_.at(from).changed = ops_.tick();
    return true;
  }
  bool seal(const SourceFile& source, std::string* reason) override {
    if (ops_.faults.sealRefused) return refuse(reason, kNotSupported);
    Inode& file = ops_.inodes_.at(inode_);
    file.permissions = source.facts().permissions;
    file.modified = source.facts().modified;
    file.changed = ops_.tick();
    ops_.log.push_back("sync new");
    return true;
  }
  bool factsNow(FileFacts* facts, std::string*) const override {
    *facts = ops_.factsOf(inode_);
    return true;
  }
  bool publish(const std::string& finalName, std::string* reason) override {
    if (ops_.beforePublish) std::exchange(ops_.beforePublish, nullptr)();
    const std::string path = normalPath(directory_ + "/" + finalName);
    if (ops_.faults.linkRefused || ops_.entries_.count(path) != 0) return refuse(reason, kFileExists);
    ops_.entries_[path] = inode_;
    ops_.inodes_.at(inode_).changed = ops_.tick();  // a new name changes the file
    published_ = true;
    ops_.log.push_back("link new " + path);
    ops_.log.push_back("sync dir " + directory_);
    return true;
  }

 private:
  FakeFileOps& ops_;
  std::string directory_;
  std::uint64_t inode_;
  bool published_ = false;
};

class FakeFileOps::Removable final : public RemovableFile {
 public:
  Removable(FakeFileOps& ops, std::string directory, std::string path, std::uint64_t inode)
      : ops_(ops),
        directory_(std::move(directory)),
        path_(std::move(path)),
        inode_(inode),
        facts_(ops.factsOf(inode)) {}
  const FileFacts& facts() const override { return facts_; }
  bool remove(std::string* reason) override {
    // The name may have been removed or given to another file since the open; removing it then
    // would take away a file that was not checked.
    if (ops_.inodeAt(path_) != inode_) return refuse(reason, kReplaced);
    // The writer is looked for again here because one may have come after openForRemoval found
    // none.
    if (ops_.faults.writerBeforeRemoval || ops_.inodes_.at(inode_).writer) return refuse(reason, kOpenForWriting);
    // The name goes and the inode stays, so a source still open on it can be read as before.
    ops_.entries_.erase(path_);
    ops_.log.push_back("remove " + path_);
    ops_.log.push_back("sync dir " + directory_);
    return true;
  }

 private:
  FakeFileOps& ops_;
  std::string directory_;
  std::string path_;
  std::uint64_t inode_;
  FileFacts facts_;
};

class FakeFileOps::Records final : public CopyRecords {
 public:
  explicit Records(FakeFileOps& ops) : ops_(ops) {}
  bool create(const std::string& key, const std::string& bytes, std::string* name, std::string* reason) override {
    *name = uniqueRecordName(key, ops_.nextRecord_++);
    return write(*name, bytes, reason);
  }
  bool write(const std::string& name, const std::string& bytes, std::string* reason) override {
    if (ops_.faults.recordUnwritable) return refuse(reason, kNoSpace);
    ops_.records_[name] = bytes;
    ops_.log.push_back("record " + keyOf(name));
    return true;
  }
  bool read(const std::string& name, std::optional<std::string>* bytes, std::string*) const override {
    const auto found = ops_.records_.find(name);
    if (found == ops_.records_.end()) {
      bytes->reset();
    } else {
      *bytes = found->second;
    }
    return true;
  }
  std::vector<std::string> names() const override {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : ops_.records_) names.push_back(name);
    return names;
  }
  void forget(const std::string& name) override {
    if (ops_.records_.erase(name) != 0) ops_.log.push_back("forget " + keyOf(name));
  }

 private:
  static std::string keyOf(const std::string& name) { return name.substr(0, name.find('.')); }

  FakeFileOps& ops_;
};

void FakeFileOps::directory(const std::string& path) {
  const std::string key = normalPath(path);
  // Climbs to the root, storing parents first. Storing a directory that is already there changes
  // nothing.
  if (key != "/") directory(parentPath(key));
  entries_[key] = kDirectory;
}

void FakeFileOps::file(const std::string& path, const std::string& bytes) {
  const std::string key = normalPath(path);
  directory(parentPath(key));
  // A new inode even when the path is taken, so an object opened on the old file keeps reading the
  // old bytes.
  const std::uint64_t inode = nextInode_++;
  const Timestamp now = tick();
  inodes_[inode] = {bytes, 0644, now, now, false};
  entries_[key] = inode;
}

void FakeFileOps::rewrite(const std::string& path, const std::string& bytes) {
  // The path must name a file; for a missing path or a directory inodeAt gives 0, which has no
  // inode to find.
  Inode& file = inodes_.at(inodeAt(path));
  file.bytes = bytes;
  file.modified = file.changed = tick();
}

void FakeFileOps::rewriteKeepingTime(const std::string& path, const std::string& bytes) {
  Inode& file = inodes_.at(inodeAt(path));
  file.bytes = bytes;
  file.changed = tick();
}

// Puts a different file with equal bytes under the same name. As the old modification time is put
// back as well, the inode number is what gives the exchange away, which Removable::remove checks.
void FakeFileOps::replace(const std::string& path) {
  const Inode before = inodes_.at(inodeAt(path));
  file(path, before.bytes);
  inodes_.at(inodeAt(path)).modified = before.modified;
}

void FakeFileOps::replaceOnTheSameInode(const std::string& path) {
  Inode& file = inodes_.at(inodeAt(path));
  file.changed = tick();
  file.writer = false;
}

void FakeFileOps::link(const std::string& existing, const std::string& path) {
  entries_[normalPath(path)] = inodeAt(existing);
}

void FakeFileOps::renumberingFileSystem(const std::string& path) { renumbering_.push_back(normalPath(path)); }

void FakeFileOps::remount() {
  ++device_;
  std::map<std::uint64_t, std::uint64_t> renumbered;  // old inode to new, so that links stay one file
  for (auto& [path, inode] : entries_) {
    if (inode == kDirectory || inodeNumbersLast(parentPath(path))) continue;
    auto [found, added] = renumbered.try_emplace(inode, 0);
    if (added) {
      found->second = nextInode_++;
      Inode moved = inodes_.at(inode);
      moved.changed = tick();  // read anew from the disk, which does not keep it
      inodes_.erase(inode);
      inodes_[found->second] = moved;
    }
    inode = found->second;
  }
}

// Changes neither times nor bytes, so the facts of the file do not show the writer.
void FakeFileOps::holdForWriting(const std::string& path, bool held) { inodes_.at(inodeAt(path)).writer = held; }

void FakeFileOps::remove(const std::string& path) { entries_.erase(normalPath(path)); }

std::optional<std::string> FakeFileOps::bytesOf(const std::string& path) const {
  const std::uint64_t inode = inodeAt(path);
  // Covers a missing path and a directory alike, as both have 0 here.
  if (inode == 0) return std::nullopt;
  return inodes_.at(inode).bytes;
}

std::uint64_t FakeFileOps::inodeAt(const std::string& path) const {
  const auto found = entries_.find(normalPath(path));
  return found == entries_.end() ? 0 : found->second;
}

FileFacts FakeFileOps::factsOf(std::uint64_t inode) const {
  const Inode& file = inodes_.at(inode);
  FileFacts facts;
  facts.kind = EntryKind::kRegularFile;
  facts.device = device_;
  facts.inode = inode;
  facts.owner = 1000;
  facts.group = 1000;
  facts.permissions = file.permissions;
  facts.links = 0;
  for (const auto& [path, named] : entries_) facts.links += named == inode ? 1 : 0;
  facts.size = file.bytes.size();
  facts.modified = file.modified;
  facts.changed = file.changed;
  return facts;
}

// True means refused, the reverse of what refuse() returns. Callers first make sure that the path
// is a regular file, because the lookup of its inode throws otherwise.
bool FakeFileOps::openRefused(const std::string& path, std::string* reason) const {
  if (faults.noLease) {
    *reason = kNoLease;
  } else if (inodes_.at(inodeAt(path)).writer) {
    *reason = kOpenForWriting;
  } else {
    return false;
  }
  return true;
}

EntryKind FakeFileOps::kindOf(const std::string& path) const {
  const auto found = entries_.find(normalPath(path));
  if (found == entries_.end()) return EntryKind::kNone;
  return found->second == kDirectory ? EntryKind::kDirectory : EntryKind::kRegularFile;
}

std::vector<std::string> FakeFileOps::namesIn(const std::string& path) const {
  const std::string directory = normalPath(path);
  std::vector<std::string> names;
  for (const auto& [entry, inode] : entries_) {
    if (entry != "/" && parentPath(entry) == directory) names.push_back(entry.substr(entry.rfind('/') + 1));
  }
  return names;
}

bool FakeFileOps::entryFacts(const std::string& path, FileFacts* facts, std::string* reason) const {
  const EntryKind kind = kindOf(path);
  if (kind == EntryKind::kNone) return refuse(reason, kNoSuchFile);
  if (kind == EntryKind::kDirectory) {
    *facts = FileFacts{};
    facts->kind = EntryKind::kDirectory;
    facts->device = device_;
    return true;
  }
  *facts = factsOf(inodeAt(path));
  return true;
}

std::unique_ptr<SourceFile> FakeFileOps::openSource(const std::string& path, std::string* reason) {
  const EntryKind kind = kindOf(path);
  if (kind == EntryKind::kNone) return refused<SourceFile>(reason, kNoSuchFile);
  if (kind != EntryKind::kRegularFile) return refused<SourceFile>(reason, kNotRegular);
  // The reason is already set by openRefused.
  if (openRefused(path, reason)) return nullptr;
  return std::make_unique<Source>(*this, inodeAt(path));
}

// The return value tells whether the comparison could be made, and *same holds its result. The
// source's bytes are those it has now, not those at its open.
bool FakeFileOps::holdsSameBytes(const std::string& path, const SourceFile& source, bool* same, std::string* reason) {
  const std::optional<std::string> bytes = bytesOf(path);
  if (!bytes) return refuse(reason, kNotRegular);
  *same = *bytes == inodes_.at(static_cast<const Source&>(source).inode()).bytes;
  return true;
}

bool FakeFileOps::inodeNumbersLast(const std::string& directory) const {
  const std::string path = normalPath(directory);
  for (const std::string& mount : renumbering_) {
    if (path == mount || path.starts_with(mount == "/" ? mount : mount + "/")) return false;
  }
  return true;
}

bool FakeFileOps::syncFile(const std::string& path, std::string* reason) {
  if (faults.syncRefused) return refuse(reason, kIoError);
  // A directory is refused here too, since its inode is 0; syncDirectory is the call for those.
  if (inodeAt(path) == 0) return refuse(reason, kNoSuchFile);
  log.push_back("sync " + normalPath(path));
  return true;
}

std::unique_ptr<NewFile> FakeFileOps::createNewFile(const std::string& directory, std::string* reason) {
  if (kindOf(directory) != EntryKind::kDirectory) return refused<NewFile>(reason, kNoSuchFile);
  const std::uint64_t inode = nextInode_++;
  const Timestamp now = tick();
  // The inode gets no path yet, so namesIn does not list the file and bytesOf cannot reach it. Its
  // permissions stay 0600 until seal copies the source's.
  inodes_[inode] = {{}, 0600, now, now, false};
  log.push_back("create " + normalPath(directory));
  return std::make_unique<Draft>(*this, normalPath(directory), inode);
}

std::unique_ptr<RemovableFile> FakeFileOps::openForRemoval(const std::string& directory, const std::string& name,
                                                           std::string* reason) {
  const std::string path = normalPath(directory + "/" + name);
  const EntryKind kind = kindOf(path);
  if (kind == EntryKind::kNone) return refused<RemovableFile>(reason, kNoSuchFile);
  if (kind != EntryKind::kRegularFile) return refused<RemovableFile>(reason, kNotRegular);
  if (openRefused(path, reason)) return nullptr;
  // The inode is fixed at this moment, and remove() compares it with what the path names by then.
  return std::make_unique<Removable>(*this, normalPath(directory), path, inodeAt(path));
}

bool FakeFileOps::syncDirectory(const std::string& directory, std::string* reason) {
  if (faults.syncRefused) return refuse(reason, kIoError);
  // The fault is looked at first, so a test that sets it gets the I/O error even for a directory
  // that is not there.
  if (kindOf(directory) != EntryKind::kDirectory) return refuse(reason, kNoSuchFile);
  log.push_back("sync dir " + normalPath(directory));
  return true;
}

void FakeFileOps::removeLeftovers(const std::string& directory) {
  for (const std::string& name : namesIn(directory)) {
    const std::string path = normalPath(directory + "/" + name);
    const std::uint64_t inode = inodeAt(path);
    if (!isHiddenNewFileName(name) || inode == 0) continue;
    // A second link of a published copy goes; an only name, when no one holds the file open.
    bool published = false;
    for (const auto& [other, named] : entries_) {
      published =
          published || (named == inode && other != path && !isHiddenNewFileName(other.substr(other.rfind('/') + 1)));
    }
    if (published || (factsOf(inode).links == 1 && !inodes_.at(inode).writer)) {
      entries_.erase(path);
      log.push_back("remove leftover " + path);
    }
  }
}

std::unique_ptr<CopyRecords> FakeFileOps::openRecords(std::string* reason) {
  if (faults.recordsNotPrivate) return refused<CopyRecords>(reason, kNotPrivate);
  return std::make_unique<Records>(*this);
}

}  // namespace darvelo::testing
