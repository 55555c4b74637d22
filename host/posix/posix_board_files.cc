#include "host/posix/posix_board_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "host/posix/posix_output.h"

namespace darvelo {

namespace {

EntryFacts factsOf(const struct stat& info) {
  EntryFacts facts;
  facts.kind = S_ISREG(info.st_mode)   ? EntryKind::kRegularFile
               : S_ISDIR(info.st_mode) ? EntryKind::kDirectory
                                       : EntryKind::kOther;
  facts.device = static_cast<std::uint64_t>(info.st_dev);
  facts.inode = static_cast<std::uint64_t>(info.st_ino);
  facts.size = static_cast<std::uint64_t>(info.st_size);
  return facts;
}

bool usable(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

// Reads up to `buffer.size()` bytes, again after EINTR and short reads; the count, or -1.
ssize_t readFull(int fd, std::vector<char>& buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

EntryFacts PosixBoardFiles::entryFacts(const std::string& path) const {
  struct stat info {};
  if (!usable(path) || ::lstat(path.c_str(), &info) != 0) return {};
  return factsOf(info);
}

EntryFacts PosixBoardFiles::targetFacts(const std::string& path) const {
  struct stat info {};
  if (!usable(path) || ::stat(path.c_str(), &info) != 0) return {};
  return factsOf(info);
}

bool PosixBoardFiles::sameBytes(const std::string& a, const std::string& b) const {
  if (!usable(a) || !usable(b)) return false;
  // O_NONBLOCK: a pipe put in a file's place must not hold the check.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  const OwnedDescriptor first(::open(a.c_str(), kFlags));
  const OwnedDescriptor second(::open(b.c_str(), kFlags));
  struct stat infoA {}, infoB {};
  if (!first.valid() || !second.valid() || ::fstat(first.get(), &infoA) != 0 || ::fstat(second.get(), &infoB) != 0 ||
      !S_ISREG(infoA.st_mode) || !S_ISREG(infoB.st_mode) || infoA.st_size != infoB.st_size) {
    return false;
  }
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<char> bytesA(kChunk), bytesB(kChunk);
  for (;;) {
    const ssize_t gotA = readFull(first.get(), bytesA);
    const ssize_t gotB = readFull(second.get(), bytesB);
    if (gotA < 0 || gotA != gotB) return false;
    if (gotA == 0) return true;
    if (!std::equal(bytesA.begin(), bytesA.begin() + gotA, bytesB.begin())) return false;
  }
}

}  // namespace darvelo
