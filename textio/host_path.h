// How a DOS path (or a plain host path) finds its host file: drive C: is the
// host's root, `\` and `/` both separate, and each component matches the
// one directory entry equal to it ignoring ASCII letter case (two or more
// such entries are no match, even when one is exact). A path that starts in
// the current directory goes on from the real working directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace darvelo {

// The one drive of a POSIX host: its root directory, and the current drive.
inline constexpr char kCurrentDrive = 'C';

enum class EntryKind { kNone, kDirectory, kRegularFile, kOther };

// The host's directories as the resolver sees them.
class DirectoryHost {
 public:
  virtual ~DirectoryHost() = default;
  /// What the host path `path` names, following symbolic links; kNone when nothing.
  virtual EntryKind kindOf(const std::string& path) const = 0;
  /// The entry names of directory `path` (without "." and ".."); empty when unreadable.
  virtual std::vector<std::string> namesIn(const std::string& path) const = 0;
};

enum class Lookup {
  kFound,        // every component matched; `path` is the host file
  kLastMissing,  // all but the last matched; `path` is the parent's host path, "/" and the last component as written
  kDirectoryMissing,  // a component before the last is missing or no directory (or another drive than C:)
};

// Why a component found no entry.
enum class Miss {
  kNone,            // nothing was missing
  kNoEntry,         // no entry of that name in any letter case
  kSeveralEntries,  // two or more equal to it ignoring letter case
  kNotDirectory,    // an entry that is no directory, before the last component
  kOtherDrive,      // a drive other than C:
};

struct HostPath {
  Lookup lookup = Lookup::kDirectoryMissing;
  std::string path;
  // What explains a miss, for the log: why, the host directory the
  // component was looked for in, the component as written, and the whole
  // path as it was looked up (what was found, then the rest as written).
  // Where a host finds an entry under another name than written (a short
  // alias), a found path's `component` is its last one as written.
  Miss miss = Miss::kNone;
  std::string searched;
  std::string component;
  std::string lookedUpAs;
};

/// Resolves `path` (a DOS path such as C:\BBS\FILES.BBS or BBS\X, or a host
/// path such as /srv/bbs/files.bbs) against the host. A relative path starts
/// at `hostCurrentDirectory` (an absolute host path), and so does the rest of
/// an absolute one whose leading components are those of
/// `hostCurrentDirectory` in any letter case (its DOS form). A trailing
/// separator is allowed and names a directory.
HostPath resolveHostPath(std::string_view path, const std::string& hostCurrentDirectory,
                         const DirectoryHost& directories);

/// `name` inside the directory `directory`, a host path in POSIX form (/srv/bbs)
/// or Windows form (D:\BBS, \\SERVER\SHARE), with one separator between.
std::string joinHostPath(const std::string& directory, std::string_view name);

/// The directory that holds `hostPath`; a root keeps its separator (/ or D:\).
/// `hostPath` itself when it has no separator.
std::string parentOfHostPath(const std::string& hostPath);

/// The last component of `hostPath`.
std::string lastComponentOf(const std::string& hostPath);

/// The host path `hostPath` as a DOS path without its drive: `/` made `\`, a to z
/// made capital (/home/sysop/bbs is \HOME\SYSOP\BBS).
std::string dosPathOf(std::string_view hostPath);

}  // namespace darvelo
