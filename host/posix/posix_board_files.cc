#include "host/posix/posix_board_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/posix/owned_descriptor.h"
#include "host/posix/posix_board_lock.h"
#include "host/posix/posix_file_facts.h"

namespace darvelo {

namespace {

bool usable(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

// O_NONBLOCK: a pipe put in a file's place must not hold the check.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;

// `path` opened for reading when it is still the regular file of `facts`, unchanged.
OwnedDescriptor openSame(const std::string& path, const FileFacts& facts) {
  if (!usable(path)) return OwnedDescriptor();
  OwnedDescriptor fd(::open(path.c_str(), kReadFlags));
  struct stat info {};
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

bool PosixBoardFiles::syncFileAndDirectory(const std::string& path) const {
  if (!usable(path)) return false;
  const OwnedDescriptor file(::open(path.c_str(), kReadFlags));
  if (!file.valid() || ::fsync(file.get()) != 0) return false;
  const OwnedDescriptor directory(::open(parentOfHostPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return directory.valid() && ::fsync(directory.get()) == 0;
}

BoardLock PosixBoardFiles::lockBoard(const std::string& path, const LockWait& wait) const {
  return lockBoardFile(path, wait);
}

}  // namespace darvelo
