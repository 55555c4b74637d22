// The companion's file operations in memory, for tests of its copy and del:
// directories and regular files by host path (one device, no links), the
// copy records (each of its own name, as the host makes them), and a log of
// every step that changes or syncs something, so
// that a test asserts the order the commands keep. Switches make one step
// refuse as a host can: a full disk, a refused link, a writer that appears,
// a lease that cannot be taken, a records directory that is not private.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/file_ops.h"

namespace darvelo::testing {

class FakeFileOps final : public FileOps {
 public:
  // The steps that refuse, each with the host's wording.
  struct Faults {
    bool noLease = false;              // openSource and openForRemoval cannot tell a writer apart
    bool recordsNotPrivate = false;    // openRecords finds the directory open to others
    bool fullDisk = false;             // NewFile::fillFrom runs out of room
    bool sealRefused = false;          // NewFile::seal cannot keep who may use the copy
    bool writerDuringCopy = false;     // another process opens the source for writing while it is copied
    bool sourceTouched = false;        // the source's change time moves while it is copied (its mode changed)
    bool recordUnwritable = false;     // CopyRecords::write finds no room
    bool linkRefused = false;          // NewFile::publish finds its name taken meanwhile
    bool syncRefused = false;          // syncFile and syncDirectory fail
    bool writerBeforeRemoval = false;  // another process opens the file for writing before it is removed
  };

  // The log's words: "create DIR", "write new", "sync new" (the sealed new
  // file on the disk), "record KEY" (a record of key KEY made or written, on
  // the disk), "link new PATH", "sync dir DIR", "sync PATH", "remove PATH",
  // "forget KEY", "drop new" (an unpublished new file removed), "remove
  // leftover PATH" (a hidden new file that a cut left).
  std::vector<std::string> log;
  Faults faults;
  // Runs just before a new file is given its name: another copy at the same time.
  std::function<void()> beforePublish;
  std::string currentDirectory = "/";  // empty: the working directory cannot be found

  /// Directory `path` and its parents.
  void directory(const std::string& path);
  /// A new regular file at `path` holding `bytes` (its parents made), replacing what was there.
  void file(const std::string& path, const std::string& bytes);
  /// The file at `path` holding `bytes` from now on, written in place: the same file, its times moved on.
  void rewrite(const std::string& path, const std::string& bytes);
  /// The file at `path` holding `bytes` from now on, its modification time set back (as anyone who may write it can): only its change time moves.
  void rewriteKeepingTime(const std::string& path, const std::string& bytes);
  /// Another file in place of `path`, with the same bytes and modification time: only its identity tells it apart.
  void replace(const std::string& path);
  /// Another file in place of `path` on the very inode it had (a file system
  /// that reuses a removed file's inode), with the same bytes and
  /// modification time: only its change time tells it apart.
  void replaceOnTheSameInode(const std::string& path);
  /// A second name `path` of the file at `existing`.
  void link(const std::string& existing, const std::string& path);
  /// The files under directory `path` on a file system that gives them new
  /// inode numbers at each mount (FAT, exFAT, FUSE): inodeNumbersLast says so.
  void renumberingFileSystem(const std::string& path);
  /// The file system mounted again: every file has a new device number, and
  /// those on a renumbering one a new inode number and change time as well.
  void remount();
  /// Whether another process holds the file at `path` open for writing.
  void holdForWriting(const std::string& path, bool held = true);
  /// Removes the entry `path`.
  void remove(const std::string& path);
  /// The bytes of the regular file at `path`; nullopt when there is none.
  std::optional<std::string> bytesOf(const std::string& path) const;
  /// The records held, by name.
  std::map<std::string, std::string>& records() { return records_; }

  EntryKind kindOf(const std::string& path) const override;
  std::vector<std::string> namesIn(const std::string& path) const override;
  std::string workingDirectory() const override { return currentDirectory; }
  bool entryFacts(const std::string& path, FileFacts* facts, std::string* reason) const override;
  std::unique_ptr<SourceFile> openSource(const std::string& path, std::string* reason) override;
  bool holdsSameBytes(const std::string& path, const SourceFile& source, bool* same, std::string* reason) override;
  bool inodeNumbersLast(const std::string& directory) const override;
  bool syncFile(const std::string& path, std::string* reason) override;
  std::unique_ptr<NewFile> createNewFile(const std::string& directory, std::string* reason) override;
  std::unique_ptr<RemovableFile> openForRemoval(const std::string& directory, const std::string& name,
                                                std::string* reason) override;
  bool syncDirectory(const std::string& directory, std::string* reason) override;
  void removeLeftovers(const std::string& directory) override;
  std::string recordsLocation() const override { return "/home/sysop/.local/state/darvelo-cmd"; }
  std::unique_ptr<CopyRecords> openRecords(std::string* reason) override;

 private:
  class Source;
  class Draft;
  class Removable;
  class Records;

  // A file, by its inode.
  struct Inode {
    std::string bytes;
    std::uint32_t permissions = 0644;
    Timestamp modified;
    Timestamp changed;
    bool writer = false;  // another process holds it open for writing
  };

  /// The inode named by `path`; 0 when it names none (nothing, or a directory).
  std::uint64_t inodeAt(const std::string& path) const;
  FileFacts factsOf(std::uint64_t inode) const;
  /// A point in time later than every one before.
  Timestamp tick() { return {++clock_, 0}; }
  /// Refuses an open of `path` that a writer or a missing lease stops; the reason in `*reason`.
  bool openRefused(const std::string& path, std::string* reason) const;

  std::map<std::string, std::uint64_t> entries_;  // host path to inode; 0 for a directory
  std::map<std::uint64_t, Inode> inodes_;
  std::map<std::string, std::string> records_;
  std::vector<std::string> renumbering_;  // directories whose files a remount renumbers
  std::uint64_t nextInode_ = 2;
  std::uint64_t device_ = 1;
  std::uint64_t nextRecord_ = 1;
  std::int64_t clock_ = 1'700'000'000;
};

}  // namespace darvelo::testing
