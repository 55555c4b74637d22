// What the host says about one entry of the board's files, as both darvelo's
// move checks and the companion's commands see it, and what makes two sets of
// facts one file, unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "textio/host_path.h"

namespace darvelo {

// A point in time since the epoch, to the nanosecond.
struct Timestamp {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

struct FileFacts {
  EntryKind kind = EntryKind::kNone;  // kOther for a symbolic link, a device, a pipe
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t permissions = 0;  // the mode's permission bits, 07777 at most
  std::uint64_t links = 0;        // the names the file has; 0 when the host does not tell
  std::uint64_t size = 0;
  Timestamp modified;
  Timestamp changed;  // last change of the entry itself; only the host sets it

  bool exists() const { return kind != EntryKind::kNone; }
  /// Whether both are one existing file (the same device and inode).
  bool sameFileAs(const FileFacts& other) const {
    return exists() && other.exists() && device == other.device && inode == other.inode;
  }
};

/// Whether `now` is the file of `before`, unchanged since: the same device
/// and inode, size, modification and change times.
bool sameFileUnchanged(const FileFacts& before, const FileFacts& now);

// Whether any process holds a file open for writing. All but the first two
// say that the host cannot tell, and why.
enum class Writers {
  kNone,
  kSome,
  kUnknown,           // the file cannot be opened or looked at
  kNoLeaseRights,     // a lease is refused for want of rights: another user's file, without CAP_LEASE
  kNoLeases,          // the file system gives no leases
  kSharedFileSystem,  // a network or FUSE file system, where a lease sees only this machine's openers: none is taken
};

/// Whether `writers` says that the host cannot tell.
inline bool cannotTell(Writers writers) { return writers != Writers::kNone && writers != Writers::kSome; }

/// Whether a user other than the file's owner may write to it: the group's or
/// everyone's write permission.
inline bool othersMayWrite(const FileFacts& facts) { return (facts.permissions & 022) != 0; }

/// The entries of `names` equal to `name` ignoring ASCII letter case, the exact one among them.
std::vector<std::string> namesakesOf(std::string_view name, const std::vector<std::string>& names);

/// The entries of a directory that `name` finds in any letter case, as the
/// resolver and both programs' checks find them: those of its listing
/// `listed` equal to `name` ignoring ASCII letter case, in their order; where
/// the listing holds none, `name` itself when `exactEntry()` finds that
/// entry (a directory that may be passed through but not listed still has its
/// exact entry); none otherwise.
std::vector<std::string> namesakesOf(std::string_view name, const std::vector<std::string>& listed,
                                     const std::function<bool()>& exactEntry);

}  // namespace darvelo
