#include "host/posix/posix_board_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "host/posix/owned_descriptor.h"
#include "host/posix/posix_board_lock.h"
#include "host/posix/posix_file_facts.h"

namespace darvelo {

namespace {

// An embedded NUL would cut the path short in c_str(): "a\0b" would open "a".
bool usable(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

// O_NONBLOCK: a pipe put in a file's place must not hold the check.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;

// `path` opened for reading when it is still the regular file of `facts`, unchanged.
OwnedDescriptor openSame(const std::string& path, const FileFacts& facts) {
  if (!usable(path)) return OwnedDescriptor();
  OwnedDescriptor fd(::open(path.c_str(), kReadFlags));
  struct stat info {};
  // The facts come from the open descriptor, so a rename of the path after the open cannot swap
  // the file being checked and read.
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0) return OwnedDescriptor();
  const FileFacts now = factsOfStat(info);
  if (now.kind != EntryKind::kRegularFile || !sameFileUnchanged(facts, now)) return OwnedDescriptor();
  return fd;
}

}  // namespace

FileFacts PosixBoardFiles::entryFacts(const std::string& path) const {
  struct stat info {};
  if (!usable(path) || ::lstat(path.c_str(), &info) != 0) return {};
  return factsOfStat(info);
}

FileFacts PosixBoardFiles::targetFacts(const std::string& path) const {
  struct stat info {};
  if (!usable(path) || ::stat(path.c_str(), &info) != 0) return {};
  return factsOfStat(info);
}

bool PosixBoardFiles::sameBytes(const std::string& a, const FileFacts& aFacts, const std::string& b,
                                const FileFacts& bFacts) const {
  // Settles unequal files before any open; compareDataRanges() also needs one size that holds for
  // both.
  if (aFacts.size != bFacts.size) return false;
  const OwnedDescriptor first = openSame(a, aFacts);
  const OwnedDescriptor second = openSame(b, bFacts);
  if (!first.valid() || !second.valid()) return false;
  bool same = false;
  return compareDataRanges(first.get(), second.get(), aFacts.size, &same) == 0 && same;
}

std::uint32_t PosixBoardFiles::runningUser() const { return ::geteuid(); }

Writers PosixBoardFiles::writersOf(const std::string& path) const {
  if (!usable(path)) return Writers::kUnknown;
  const OwnedDescriptor fd(::open(path.c_str(), kReadFlags));
  return fd.valid() && ways_.writersOfOpenFile != nullptr ? ways_.writersOfOpenFile(fd.get()) : Writers::kUnknown;
}

std::string PosixBoardFiles::sharedFileSystemOf(const std::string& path) const {
  if (ways_.sharedFileSystemAt == nullptr) return {};
  const char* name = ways_.sharedFileSystemAt(path);
  return name == nullptr ? std::string() : std::string(name);
}

FileFacts PosixBoardFiles::freshFacts(const std::string& path) const {
  if (ways_.freshEntryFacts == nullptr || !usable(path)) return entryFacts(path);
  return ways_.freshEntryFacts(path);
}

HoldOutcome PosixBoardFiles::holdAgainstWriters(const std::string& path, const FileFacts& facts) const {
  if (ways_.holdOpenFile == nullptr) return {};
  if (!usable(path)) return {nullptr, "it cannot be opened to hold it against writers"};
  OwnedDescriptor fd(::open(path.c_str(), kReadFlags));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0) return {nullptr, "it cannot be opened to hold it against writers"};
  const FileFacts now = factsOfStat(info);
  if (now.kind != EntryKind::kRegularFile || !sameFileUnchanged(facts, now))
    return {nullptr, "it changed before its copy"};
  return ways_.holdOpenFile(std::move(fd), facts);
}

std::unique_ptr<DirectoryWatch> PosixBoardFiles::watchDirectory(const std::string& path) const {
  return ways_.watchDirectory == nullptr || !usable(path) ? nullptr : ways_.watchDirectory(path);
}

namespace {

// The user darvelo runs as, or the superuser: no other user's doing.
bool trusted(uid_t user) { return user == ::geteuid() || user == 0; }

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why another user could put another entry in place of `entry` in directory
// `directory` (facts `info`); empty when none could.
std::string openToOthers(const std::string& directory, const struct stat& info, const struct stat* entry) {
  if (!trusted(info.st_uid)) return directory + " belongs to user " + std::to_string(info.st_uid);
  if ((info.st_mode & 022) == 0) return {};
  // In a sticky directory only an entry's owner, the directory's and the superuser may rename or remove it.
  if ((info.st_mode & S_ISVTX) != 0 && (entry == nullptr || trusted(entry->st_uid))) return {};
  return directory + " may be written by " + ((info.st_mode & 002) != 0 ? "every user" : "the users of its group") +
         " (mode " + modeText(info.st_mode) + ")";
}

// The components of the host path `path`, in order, without empty ones.
std::vector<std::string> partsOf(const std::string& path) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace

Refusal PosixBoardFiles::othersMayReplace(const std::string& path) const {
  if (!usable(path) || path.front() != '/') return "its path " + path + " cannot be followed from the root";
  // The components still to follow, the next last; a link's target goes before the rest.
  std::vector<std::string> rest = partsOf(path);
  std::reverse(rest.begin(), rest.end());
  std::string here = "/";
  int links = 0;
  while (!rest.empty()) {
    const std::string name = rest.back();
    rest.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      here = parentOfHostPath(here);
      continue;
    }
    struct stat directory {};
    if (::stat(here.c_str(), &directory) != 0) return here + " cannot be looked at";
    const std::string next = joinHostPath(here, name);
    struct stat entry {};
    const bool exists = ::lstat(next.c_str(), &entry) == 0;
    if (std::string open = openToOthers(here, directory, exists ? &entry : nullptr); !open.empty()) return open;
    if (!exists) return {};
    if (!S_ISLNK(entry.st_mode)) {
      here = next;
      continue;
    }
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
    if (length <= 0 || ++links > 40) return next + " is a link that cannot be followed";
    target.resize(static_cast<std::size_t>(length));
    if (target.front() == '/') here = "/";
    const std::vector<std::string> parts = partsOf(target);
    rest.insert(rest.end(), parts.rbegin(), parts.rend());
  }
  return {};
}

bool PosixBoardFiles::syncFileAndDirectory(const std::string& path) const {
  if (!usable(path)) return false;
  const OwnedDescriptor file(::open(path.c_str(), kReadFlags));
  if (!file.valid() || ::fsync(file.get()) != 0) return false;
  const OwnedDescriptor directory(::open(parentOfHostPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return false;
  return ways_.syncDirectory != nullptr ? ways_.syncDirectory(directory.get()) == 0 : ::fsync(directory.get()) == 0;
}

BoardLock PosixBoardFiles::lockBoard(const std::string& path, const LockWait& wait) const {
  return lockBoardFile(path, wait);
}

}  // namespace darvelo
