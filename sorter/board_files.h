// The board's files as darvelo's own checks around a move see them: the
// entries that the move's command lines name, resolved as the commands
// resolve them, whether two files hold the same bytes, and what makes a copy
// durable.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "textio/file_facts.h"
#include "textio/host_path.h"
#include "textio/refusal.h"

namespace darvelo {

// A hold on a file against every new writer while it lives: one that keeps
// them out, and the file's removal too (sharing modes), or one that a writer
// breaks and that then tells of it (a read lease).
class FileHold {
 public:
  virtual ~FileHold() = default;
  /// Whether a program opened the file for writing since the hold began;
  /// such a hold gave itself up at once, so as to hold up no writer.
  virtual bool writerCame() const { return false; }
  /// Whether the hold keeps the file from being removed, so that it must end
  /// before the del; a lease keeps no one from removing the file, and stands
  /// through the del.
  virtual bool keepsRemovalOut() const { return true; }
  /// Lets a removal of the file in from now on while every writer is still
  /// kept out, so that the hold may last through the del; false when this
  /// hold cannot, and then it ends before the del. Here false.
  virtual bool letRemovalIn() { return false; }
};

struct HoldOutcome {
  std::unique_ptr<FileHold> hold;  // null where the host takes none, or when refused
  Refusal refused;                 // why the file cannot be held; none when it is
  /// Where the host holds files by leases but could take none on this one:
  /// why (kNoLeaseRights, kNoLeases, kUnknown), or kSharedFileSystem, where
  /// it takes none; kSome with `refused` while a process writes the file;
  /// kNone otherwise.
  Writers unheld = Writers::kNone;
};

// What a directory lost while it was watched.
struct DirectoryLosses {
  // Each entry removed or moved out, once for each time, by its name when the watch began (one renamed within
  // the directory first is followed): in the order met, those moved out last.
  std::vector<std::string> names;
  bool complete = true;  // false when the watch lost count, or the directory itself went
};

// A watch on one directory, from its start until it goes.
class DirectoryWatch {
 public:
  virtual ~DirectoryWatch() = default;
  /// What the directory lost since the watch began.
  virtual DirectoryLosses losses() = 0;
};

// How a run waits for the board's lock while another run holds it.
struct LockWait {
  std::function<void()> waiting;      // once, as the wait begins
  std::function<void()> interrupted;  // a signal or a key may have cut the wait short: looks, may end the run
};

// The lock of one run on its board while `hold` lives, or why none was taken.
struct BoardLock {
  std::unique_ptr<FileHold> hold;  // null when no lock was taken
  std::string notTaken;            // why the file system took none (for a line); empty when held or when none is asked
};

class BoardFiles : public DirectoryHost {
 public:
  /// The process's working directory as an absolute host path; empty when the host cannot tell.
  virtual std::string workingDirectory() const = 0;
  /// The host file that the command path `commandPath` names, found as the
  /// host's interpreter finds it, relative to workingDirectory; its host path
  /// is absolute. Here by the resolver: drive C: is the root, a name matches
  /// the one entry equal to it ignoring letter case.
  virtual HostPath resolve(std::string_view commandPath) const {
    return resolveHostPath(commandPath, workingDirectory(), *this);
  }
  /// The facts of the entry `path` itself (a symbolic link is not followed); kind kNone when there is none.
  virtual FileFacts entryFacts(const std::string& path) const = 0;
  /// The facts of what `path` names, symbolic links followed; kind kNone when it names nothing.
  virtual FileFacts targetFacts(const std::string& path) const = 0;
  /// Whether the regular files `a` and `b` hold the same bytes, each opened
  /// without following a last link and found to be still the file of its
  /// facts (`aFacts`, `bFacts`), unchanged; false when either cannot be read
  /// whole or is another file by then.
  virtual bool sameBytes(const std::string& a, const FileFacts& aFacts, const std::string& b,
                         const FileFacts& bFacts) const = 0;
  /// The user the program runs as (the owner its new files get).
  virtual std::uint32_t runningUser() const = 0;
  /// Whether a process holds the regular file `path` open for writing.
  virtual Writers writersOf(const std::string& path) const = 0;
  /// The right without which the host takes no lease on another user's file
  /// (kNoLeaseRights), as the remedy names it; empty where no right helps. Here empty.
  virtual std::string leaseRight() const { return {}; }
  /// Writes the regular file `path`, then the directory that holds it, through to the disk; false when the host refuses.
  virtual bool syncFileAndDirectory(const std::string& path) const = 0;

  /// The network or FUSE file system that holds what `path` names, by name
  /// for messages ("nfs", "cifs", "fuse"): there the host cannot tell the
  /// writers of other machines, and what it knows of a file may be cached.
  /// Empty on a local file system; here always.
  virtual std::string sharedFileSystemOf(const std::string& path) const {
    (void)path;
    return {};
  }
  /// The facts of the entry `path` itself as its file system has them now,
  /// not as this machine may have cached them. Here entryFacts.
  virtual FileFacts freshFacts(const std::string& path) const { return entryFacts(path); }
  /// The time now, by the clock that a file's times are compared with.
  virtual Timestamp now() const {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    return {seconds.count(), std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count()};
  }

  /// Opens the regular file `path`, still the file of `facts` unchanged, and
  /// holds it against writers while the hold lives: no program can open it
  /// for writing (or remove it), or one that does breaks the hold and it
  /// tells so; `refused` says why not (a program holds it open for writing,
  /// it is another file by now), `unheld` why no lease could be had. Here no
  /// hold is taken and nothing is refused.
  virtual HoldOutcome holdAgainstWriters(const std::string& path, const FileFacts& facts) const {
    (void)path;
    (void)facts;
    return {};
  }
  /// The exclusive lock of one run on its board, taken on the regular file
  /// `path` (sort.dat), held until the hold goes; while another run holds
  /// it, calls `wait.waiting` once and waits, calling `wait.interrupted`
  /// whenever a signal or a key may have cut the wait short. No lock, and nothing
  /// said, when `path` names no regular file. Here none is taken.
  virtual BoardLock lockBoard(const std::string& path, const LockWait& wait) const {
    (void)path;
    (void)wait;
    return {};
  }
  /// A watch on the directory `path` that tells every entry removed from it
  /// or moved out of it while the watch lives; null where the host keeps
  /// none (here), or cannot.
  virtual std::unique_ptr<DirectoryWatch> watchDirectory(const std::string& path) const {
    (void)path;
    return nullptr;
  }
  /// Why a user other than the one darvelo runs as (or the superuser) could
  /// put another file at `path`, an entry of a directory: a directory on
  /// the way to it, as the system follows the path, that such a user owns or
  /// may write (unless it is sticky and the entry in it is the running
  /// user's or the superuser's); none when no such user could. Here none.
  virtual Refusal othersMayReplace(const std::string& path) const {
    (void)path;
    return {};
  }
  /// The name under which the directory lists the entry `path`: its long
  /// name where the host gives entries a short alias too, and `path` may be
  /// written with the alias. Here the last component of `path`.
  virtual std::string listedNameOf(const std::string& path) const { return lastComponentOf(path); }
  /// The bytes that the host's interpreter reads in a command line as
  /// something else than part of a path (a switch, a separator, an escape);
  /// a move whose paths hold one runs no command. None here.
  virtual std::string_view bytesReadOtherwise() const { return {}; }
};

}  // namespace darvelo
