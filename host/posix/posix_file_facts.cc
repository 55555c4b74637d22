#include "host/posix/posix_file_facts.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace darvelo {

namespace {

// Bytes of each side held at once when two files are compared.
constexpr std::size_t kCompareBytes = std::size_t{1} << 20;

// Reads `size` bytes at `offset` of `fd`; 0, or the error number (EIO for a file cut short meanwhile).
int readExactly(int fd, char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t part = ::pread(fd, data, size, offset);
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) return errno;
    if (part == 0) return EIO;
    data += part;
    size -= static_cast<std::size_t>(part);
    offset += part;
  }
  return 0;
}

// Where the next data of `fd` at or after `at` begins: `end` when only a hole
// follows; -1 with errno on a failure. A host that knows no holes says `at`.
off_t nextData(int fd, off_t at, off_t end) {
  const off_t data = ::lseek(fd, at, SEEK_DATA);
  if (data < 0) return errno == ENXIO ? end : -1;
  return std::min(data, end);
}

off_t nextHole(int fd, off_t at, off_t end) {
  const off_t hole = ::lseek(fd, at, SEEK_HOLE);
  if (hole < 0) return errno == ENXIO ? end : -1;
  return std::min(hole, end);
}

bool allZero(const char* data, std::size_t size) {
  return size == 0 || (data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
}

}  // namespace

FileFacts factsOfStat(const struct stat& info) {
  FileFacts facts;
  facts.kind = S_ISREG(info.st_mode)   ? EntryKind::kRegularFile
               : S_ISDIR(info.st_mode) ? EntryKind::kDirectory
                                       : EntryKind::kOther;
  facts.device = static_cast<std::uint64_t>(info.st_dev);
  facts.inode = static_cast<std::uint64_t>(info.st_ino);
  facts.owner = info.st_uid;
  facts.group = info.st_gid;
  facts.permissions = info.st_mode & 07777;
  facts.links = static_cast<std::uint64_t>(info.st_nlink);
  facts.size = static_cast<std::uint64_t>(info.st_size);
  facts.modified = {info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
  facts.changed = {info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
  return facts;
}

int compareDataRanges(int a, int b, std::uint64_t size, bool* same) {
  *same = false;
  const off_t end = static_cast<off_t>(size);
  // No more room than the files need: an upload of a few KiB costs no fresh mapping of memory.
  const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(size, kCompareBytes));
  std::unique_ptr<char[]> bytesA, bytesB;
  off_t at = 0;
  while (at < end) {
    // [at, start) is a hole in both; from start one of them, at least, has data.
    const off_t dataA = nextData(a, at, end);
    const off_t dataB = nextData(b, at, end);
    if (dataA < 0 || dataB < 0) return errno;
    const off_t start = std::min(dataA, dataB);
    if (start >= end) break;
    // Up to `stop` each side is all data or all hole.
    const off_t stopA = dataA == start ? nextHole(a, start, end) : dataA;
    const off_t stopB = dataB == start ? nextHole(b, start, end) : dataB;
    if (stopA < 0 || stopB < 0) return errno;
    const off_t stop = std::max(std::min(stopA, stopB), start + 1);
    if (!bytesA) {
      bytesA = std::make_unique_for_overwrite<char[]>(room);
      bytesB = std::make_unique_for_overwrite<char[]>(room);
    }
    for (off_t offset = start; offset < stop;) {
      const std::size_t want = static_cast<std::size_t>(std::min<off_t>(stop - offset, static_cast<off_t>(room)));
      const bool readA = dataA == start;
      const bool readB = dataB == start;
      if (readA) {
        if (const int error = readExactly(a, bytesA.get(), want, offset)) return error;
      }
      if (readB) {
        if (const int error = readExactly(b, bytesB.get(), want, offset)) return error;
      }
      const bool equal = readA && readB ? std::memcmp(bytesA.get(), bytesB.get(), want) == 0
                                        : allZero(readA ? bytesA.get() : bytesB.get(), want);
      if (!equal) return 0;
      offset += static_cast<off_t>(want);
    }
    at = stop;
  }
  *same = true;
  return 0;
}

}  // namespace darvelo
