// The board's files on a POSIX host, for darvelo's own checks around a move:
// lstat, stat, the comparison of data ranges and fsync; whether a file is
// held open for writing, on which file system, its facts fresh from a
// network file system's server, the hold of an upload against writers and
// the watch of a directory are asked of the system's own ways.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/posix/owned_descriptor.h"
#include "host/posix/posix_directories.h"
#include "sorter/board_files.h"

namespace darvelo {

class PosixBoardFiles final : public BoardFiles {
 public:
  // What the system tells its own way; a way left null is taken as a local
  // file system's.
  struct OwnWays {
    /// Whether any process holds the regular file open on a descriptor
    /// (opened for reading only) for writing, or why the system cannot tell.
    Writers (*writersOfOpenFile)(int fd) = nullptr;
    /// The network or FUSE file system that holds what a path names, by name; nullptr for a local one.
    const char* (*sharedFileSystemAt)(const std::string& path) = nullptr;
    /// The facts of an entry as its file system has them now, not as cached here.
    FileFacts (*freshEntryFacts)(const std::string& path) = nullptr;
    /// Holds the regular file open on a descriptor (for reading only), still
    /// the file of the facts given, against writers while the hold lives.
    HoldOutcome (*holdOpenFile)(OwnedDescriptor fd, const FileFacts& facts) = nullptr;
    /// A watch on a directory for the entries it loses; null when none can be kept.
    std::unique_ptr<DirectoryWatch> (*watchDirectory)(const std::string& path) = nullptr;
    /// Syncs a directory open on a descriptor so that its entries last a
    /// power cut, where fsync is not enough; 0 or the error number. Null: fsync.
    int (*syncDirectory)(int fd) = nullptr;
    /// The right that lets a process take a lease on another user's file, as a remedy names it; null: none.
    const char* leaseRight = nullptr;
  };

  /// Relative paths start at `workingDirectory` (an absolute host path), taken once.
  explicit PosixBoardFiles(OwnWays ways, std::string workingDirectory = posixWorkingDirectory())
      : ways_(ways), workingDirectory_(std::move(workingDirectory)) {}

  EntryKind kindOf(const std::string& path) const override { return directories_.kindOf(path); }
  std::vector<std::string> namesIn(const std::string& path) const override { return directories_.namesIn(path); }
  std::string workingDirectory() const override { return workingDirectory_; }
  FileFacts entryFacts(const std::string& path) const override;
  FileFacts targetFacts(const std::string& path) const override;
  /// Through descriptors that follow no last symbolic link, their data ranges only.
  bool sameBytes(const std::string& a, const FileFacts& aFacts, const std::string& b,
                 const FileFacts& bFacts) const override;
  std::uint32_t runningUser() const override;
  Writers writersOf(const std::string& path) const override;
  std::string leaseRight() const override { return ways_.leaseRight == nullptr ? "" : ways_.leaseRight; }
  bool syncFileAndDirectory(const std::string& path) const override;
  std::string sharedFileSystemOf(const std::string& path) const override;
  FileFacts freshFacts(const std::string& path) const override;
  /// By posix_board_lock.h.
  BoardLock lockBoard(const std::string& path, const LockWait& wait) const override;
  HoldOutcome holdAgainstWriters(const std::string& path, const FileFacts& facts) const override;
  std::unique_ptr<DirectoryWatch> watchDirectory(const std::string& path) const override;
  /// Each directory on the way from the root, links followed as the system
  /// follows them, by stat and lstat.
  Refusal othersMayReplace(const std::string& path) const override;

 private:
  OwnWays ways_;
  std::string workingDirectory_;
  PosixDirectoryHost directories_;
};

}  // namespace darvelo
