// An in-memory board for tests of the checks around a move: directories,
// regular files with their bytes, symbolic links and devices by host path.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sorter/board_files.h"

namespace darvelo::testing {

class FakeBoardFiles final : public BoardFiles {
 public:
  /// Directory `path` and its parents.
  void directory(const std::string& path);
  /// A regular file at `path` holding `bytes` (its parents made), replacing what was there.
  void file(const std::string& path, const std::string& bytes);
  /// The file at `path` (links followed) holding `bytes` from now on, as a write in place leaves it:
  /// the same file, its times changed.
  void rewrite(const std::string& path, const std::string& bytes);
  /// The owner and permissions of the entry at `path`.
  void own(const std::string& path, std::uint32_t owner, std::uint32_t permissions);
  /// Whether a process holds the file at `path` open for writing, as the host would tell.
  void holdForWriting(const std::string& path, Writers writers);
  /// A second name `path` for the file at `existing`.
  void hardLink(const std::string& path, const std::string& existing);
  /// A symbolic link at `path` to the host path `target`.
  void link(const std::string& path, const std::string& target);
  /// The target of the symbolic link at `path` itself; empty when it is none.
  std::string linkTargetOf(const std::string& path) const;
  /// A device at `path`.
  void device(const std::string& path);
  /// A short alias `path` of the entry at `existing`: found by its path, listed under the other name only.
  void shortAlias(const std::string& path, const std::string& existing);
  /// Removes the entry `path`.
  void remove(const std::string& path);
  /// A process opens the file at `path` for writing: from now on it is held
  /// open for writing, and every live lease-like hold on it is broken.
  void openForWriting(const std::string& path);
  /// The directory `path` and all below it as another user may change them (see othersMayReplace).
  void openToOthers(const std::string& path);
  /// The directory `path` and all below it on the network or FUSE file
  /// system `name` ("nfs"): writersOf tells of no writer there, and the
  /// facts that freshFacts gives are those that `cacheFacts` does not.
  void shareFileSystem(const std::string& path, const std::string& name);
  /// From now on entryFacts gives the facts the entry `path` has now, as a
  /// client's cache keeps them while the file changes on the server; fresh
  /// facts are read through.
  void cacheFacts(const std::string& path);
  /// Sets the board's clock `seconds` after the last change made to any file (before it when negative).
  void clockAfterLastChange(std::int64_t seconds);
  /// The board's clock, as now() gives it. A file's times are its change's
  /// number on the board (one for each change to any file), in seconds.
  Timestamp clock{0, 0};
  /// How many times freshFacts was asked.
  mutable int freshReads = 0;

  /// The bytes of the regular file at `path`, links followed; nullptr when there is none.
  const std::string* bytesOf(const std::string& path) const;

  std::string currentDirectory = "/";
  std::uint32_t user = 1000;  // the running user, and the owner of every file made here

  EntryKind kindOf(const std::string& path) const override { return targetFacts(path).kind; }
  std::vector<std::string> namesIn(const std::string& path) const override;
  std::string workingDirectory() const override { return currentDirectory; }
  FileFacts entryFacts(const std::string& path) const override;
  FileFacts targetFacts(const std::string& path) const override;
  bool sameBytes(const std::string& a, const FileFacts& aFacts, const std::string& b,
                 const FileFacts& bFacts) const override;
  std::uint32_t runningUser() const override { return user; }
  Writers writersOf(const std::string& path) const override;
  std::string leaseRight() const override { return leaseRightName; }
  /// What leaseRight gives: Linux's right, as the checks name it, unless a test sets another.
  std::string leaseRightName = "CAP_LEASE";
  bool syncFileAndDirectory(const std::string& path) const override;
  /// The host paths that syncFileAndDirectory was asked to write through, in order.
  mutable std::vector<std::string> synced;
  HoldOutcome holdAgainstWriters(const std::string& path, const FileFacts& facts) const override;
  /// As another run holding the board for `otherRunLooks` looks at the wait, then the lock (counted in liveLocks).
  BoardLock lockBoard(const std::string& path, const LockWait& wait) const override;
  std::string listedNameOf(const std::string& path) const override;
  std::string sharedFileSystemOf(const std::string& path) const override;
  FileFacts freshFacts(const std::string& path) const override;
  Timestamp now() const override { return clock; }
  std::string_view bytesReadOtherwise() const override { return readOtherwise; }
  /// What bytesReadOtherwise gives: none, as on a POSIX host, unless a test sets them.
  std::string readOtherwise;
  /// Whether a hold is refused while a program writes the file, as a share-mode
  /// open is on Windows; a POSIX host takes no such hold and refuses nothing.
  bool holdRefusesWriters = false;
  /// Whether holds are as leases are: they stand through the file's removal,
  /// and a writer that opens the file breaks them (openForWriting).
  bool holdsLikeLeases = false;
  /// Why no hold can be had (kNoLeaseRights, kNoLeases): holdAgainstWriters then gives none, and says so.
  Writers unheld = Writers::kNone;
  /// Whether watchDirectory gives watches, which tell of every remove().
  bool watches = false;
  /// Whether the last watch given lost count (as a watch whose events overflowed).
  bool watchLosesCount = false;
  std::unique_ptr<DirectoryWatch> watchDirectory(const std::string& path) const override;
  Refusal othersMayReplace(const std::string& path) const override;
  /// Whether a hold lets a removal in for the del (as one on Windows does), to last through it.
  bool holdLetsRemovalIn = false;
  /// The holds that holdAgainstWriters gave and that still live; the count at the last sameBytes.
  mutable int liveHolds = 0;
  mutable int liveHoldsAtLastComparison = -1;
  /// The paths lockBoard was asked to lock, the locks it gave that still
  /// live, and how many times a wait looks at what arrived before the other
  /// run holding the board ends (none: the board is free).
  mutable std::vector<std::string> lockedPaths;
  mutable int liveLocks = 0;
  int otherRunLooks = 0;
  std::function<void()> atEachLook;  // runs before each look (a test's signal that comes meanwhile)

 private:
  struct Node {
    EntryKind kind = EntryKind::kNone;
    std::uint64_t inode = 0;
    std::string linkTo;  // a symbolic link's target; empty for anything else
  };
  // What a file's inode holds besides its name.
  struct Inode {
    std::string bytes;
    std::int64_t changes = 1;  // its modification and change time
    std::uint32_t owner = 1000;
    std::uint32_t permissions = 0644;
    Writers writers = Writers::kNone;
  };
  /// The node at `path` itself, or after following links; nullptr when none.
  const Node* find(const std::string& path, bool follow) const;
  void put(const std::string& path, Node node);
  FileFacts factsOf(const Node* node) const;
  std::uint64_t linksTo(std::uint64_t inode) const;

  std::map<std::string, Node> nodes_{{"/", {EntryKind::kDirectory, 1, {}}}};
  std::map<std::string, std::string> aliases_;  // a short alias's path, and the path of the entry it names
  std::map<std::string, std::string> shared_;   // a directory on a shared file system, and its name
  std::map<std::string, FileFacts> cached_;     // the facts entryFacts gives of an entry, as a cache keeps them
  std::map<std::uint64_t, Inode> contents_;     // each regular file, by inode
  std::vector<std::string> removed_;            // the paths remove() took, in order
  std::vector<std::string> openToOthers_;       // the directories another user may change
  // The live holds like leases: their file's inode and whether a writer broke them.
  struct LeaseLike {
    std::uint64_t inode = 0;
    bool broken = false;
  };
  mutable std::vector<std::shared_ptr<LeaseLike>> leases_;
  std::uint64_t nextInode_ = 2;
  std::int64_t nextChange_ = 1;
};

}  // namespace darvelo::testing
