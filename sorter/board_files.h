// The board's files as darvelo's own checks around a move see them: the
// entries that the move's command lines name, resolved as the commands
// resolve them, whether two files hold the same bytes, and what makes a copy
// durable.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "textio/file_facts.h"
#include "textio/host_path.h"
#include "textio/refusal.h"

namespace darvelo {

// A hold on a file that keeps every new writer out, and its removal, while it lives.
class FileHold {
 public:
  virtual ~FileHold() = default;
  /// Lets a removal of the file in from now on while every writer is still
  /// kept out, so that the hold may last through the del; false when this
  /// hold cannot, and then it ends before the del. Here false.
  virtual bool letRemovalIn() { return false; }
};

struct HoldOutcome {
  std::unique_ptr<FileHold> hold;  // null where the host takes none, or when refused
  Refusal refused;                 // why the file cannot be held; none when it is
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

  /// Opens the regular file `path`, still the file of `facts` unchanged, so
  /// that no program can open it for writing or remove it while the hold
  /// lives; `refused` says why not (a program holds it open for writing, it
  /// is another file by now). Here no hold is taken and nothing is refused.
  virtual HoldOutcome holdAgainstWriters(const std::string& path, const FileFacts& facts) const {
    (void)path;
    (void)facts;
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
