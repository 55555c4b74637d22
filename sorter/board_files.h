// The board's files as darvelo's own checks around a move see them: the
// entries that the move's command lines name, resolved as the commands
// resolve them, and whether two files hold the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "textio/host_path.h"

namespace darvelo {

// What the host says about one entry.
struct EntryFacts {
  EntryKind kind = EntryKind::kNone;  // kOther for a symbolic link, a device, a pipe
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;

  bool exists() const { return kind != EntryKind::kNone; }
  /// Whether both are one existing file (the same device and inode).
  bool sameFileAs(const EntryFacts& other) const {
    return exists() && other.exists() && device == other.device && inode == other.inode;
  }
};

class BoardFiles : public DirectoryHost {
 public:
  /// The process's working directory as an absolute host path; empty when the host cannot tell.
  virtual std::string workingDirectory() const = 0;
  /// The host file that the command path `commandPath` names, found as the
  /// host's interpreter finds it, relative to workingDirectory; its host path
  /// is absolute. Here by the resolver: drive C: is the root, names match
  /// exactly or in the one other letter case.
  virtual HostPath resolve(std::string_view commandPath) const {
    return resolveHostPath(commandPath, workingDirectory(), *this);
  }
  /// The facts of the entry `path` itself (a symbolic link is not followed); kind kNone when there is none.
  virtual EntryFacts entryFacts(const std::string& path) const = 0;
  /// The facts of what `path` names, symbolic links followed; kind kNone when it names nothing.
  virtual EntryFacts targetFacts(const std::string& path) const = 0;
  /// Whether the regular files `a` and `b` hold the same bytes; false when either cannot be read whole.
  virtual bool sameBytes(const std::string& a, const std::string& b) const = 0;
};

}  // namespace darvelo
