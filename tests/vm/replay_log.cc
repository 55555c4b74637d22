// replay-log: reads the log device of a device-mapper log-writes target and
// lists its entries or writes them again, in their order, onto another device
// or a file, so that a test sees the disk as it was at any point of the log
// (a power cut just after that entry).
//
//   replay-log LOG list
//   replay-log LOG replay TARGET LAST [FIRST]
//
// The log is a super block in its first sector (magic, version, the number
// of entries, the sector size), then for each entry one sector that begins
// with its header (sector, number of sectors, flags, data length; all
// little-endian 64-bit) followed by the entry's data, nr_sectors sectors of
// it (none for a discard). A mark's name is its data, in the header sector
// right after the header.
//
// `list` prints one line an entry: its index, sector, number of sectors and
// flags (FLUSH FUA DISCARD MARK METADATA joined by `|`, `-` for none), and a
// mark's name after them. `replay` writes entries FIRST (0 unless given) to
// LAST, both counted from 0 and included, onto TARGET: a write's sectors, a
// discard's range zeroed (a hole punched in a file, BLKZEROOUT on a device).
// Replaying onto a target that holds the entries before FIRST goes on where
// an earlier replay stopped. Exit status 0, or 1 with one line on standard
// error (a log that is not one, cut short, or a target that cannot be written).
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kMagic = 0x6a736677736872ULL;
constexpr std::uint64_t kVersion = 1;
constexpr std::uint64_t kFlush = 1;
constexpr std::uint64_t kFua = 2;
constexpr std::uint64_t kDiscard = 4;
constexpr std::uint64_t kMark = 8;
constexpr std::uint64_t kMetadata = 16;
constexpr std::size_t kHeaderBytes = 32;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string reason(const std::string& what) { return what + ": " + std::strerror(errno); }

std::uint64_t littleEndian64(const unsigned char* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Reads exactly `size` bytes at `offset`; a log that ends sooner is cut short.
void readExactly(int fd, void* into, std::size_t size, std::uint64_t offset, const std::string& what) {
  auto* at = static_cast<unsigned char*>(into);
  while (size > 0) {
    const ssize_t got = ::pread(fd, at, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Failure(reason("reading " + what));
    if (got == 0) throw Failure("the log ends inside " + what);
    at += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
}

void writeExactly(int fd, const unsigned char* bytes, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t put = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw Failure(reason("writing the target at byte " + std::to_string(offset)));
    bytes += put;
    size -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
}

struct Entry {
  std::uint64_t index = 0;
  std::uint64_t sector = 0;
  std::uint64_t sectors = 0;
  std::uint64_t flags = 0;
  std::string mark;
  std::uint64_t dataOffset = 0;  // where its data begins in the log
};

class Log {
 public:
  explicit Log(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw Failure(reason(path));
    unsigned char super[kHeaderBytes - 4] = {};
    readExactly(fd_, super, sizeof super, 0, "the super block");
    if (littleEndian64(super) != kMagic) throw Failure(path + " is no log-writes log (wrong magic)");
    if (littleEndian64(super + 8) != kVersion) {
      throw Failure(path + ": log version " + std::to_string(littleEndian64(super + 8)) + " is not 1");
    }
    entries_ = littleEndian64(super + 16);
    sectorSize_ = static_cast<std::uint32_t>(super[24]) | static_cast<std::uint32_t>(super[25]) << 8 |
                  static_cast<std::uint32_t>(super[26]) << 16 | static_cast<std::uint32_t>(super[27]) << 24;
    if (sectorSize_ < 512 || (sectorSize_ & (sectorSize_ - 1)) != 0) {
      throw Failure(path + ": sector size " + std::to_string(sectorSize_) + " is not a power of two of 512 or more");
    }
    next_ = sectorSize_;
  }
  ~Log() { ::close(fd_); }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  std::uint64_t entries() const { return entries_; }
  std::uint32_t sectorSize() const { return sectorSize_; }

  // The next entry, read from its header sector; false after the last one.
  bool next(Entry& entry) {
    if (read_ == entries_) return false;
    std::vector<unsigned char> header(sectorSize_);
    const std::string what = "the header of entry " + std::to_string(read_);
    readExactly(fd_, header.data(), header.size(), next_, what);
    entry = Entry{};
    entry.index = read_;
    entry.sector = littleEndian64(header.data());
    entry.sectors = littleEndian64(header.data() + 8);
    entry.flags = littleEndian64(header.data() + 16);
    const std::uint64_t dataLength = littleEndian64(header.data() + 24);
    if ((entry.flags & kMark) != 0) {
      if (dataLength > sectorSize_ - kHeaderBytes) throw Failure(what + ": a mark longer than its sector");
      entry.mark.assign(reinterpret_cast<const char*>(header.data() + kHeaderBytes), dataLength);
    }
    entry.dataOffset = next_ + sectorSize_;
    next_ = entry.dataOffset + ((entry.flags & kDiscard) != 0 ? 0 : entry.sectors * sectorSize_);
    ++read_;
    return true;
  }

  // Reads `size` bytes of the log at `offset` (an entry's data).
  void read(unsigned char* into, std::size_t size, std::uint64_t offset, const std::string& what) const {
    readExactly(fd_, into, size, offset, what);
  }

 private:
  int fd_;
  std::uint64_t entries_ = 0;
  std::uint32_t sectorSize_ = 512;
  std::uint64_t next_ = 0;  // where the next entry's header is
  std::uint64_t read_ = 0;  // entries read so far
};

std::string flagNames(std::uint64_t flags) {
  static const std::pair<std::uint64_t, const char*> kNames[] = {
      {kFlush, "FLUSH"}, {kFua, "FUA"}, {kDiscard, "DISCARD"}, {kMark, "MARK"}, {kMetadata, "METADATA"}};
  std::string names;
  for (const auto& [bit, name] : kNames) {
    if ((flags & bit) == 0) continue;
    if (!names.empty()) names += '|';
    names += name;
  }
  return names.empty() ? "-" : names;
}

int list(Log& log) {
  Entry entry;
  while (log.next(entry)) {
    std::cout << entry.index << ' ' << entry.sector << ' ' << entry.sectors << ' ' << flagNames(entry.flags);
    if ((entry.flags & kMark) != 0) std::cout << ' ' << entry.mark;
    std::cout << '\n';
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}

// Zeroes `length` bytes at `offset` of the target: a hole in a file, the
// device's own zeroing on a block device.
void zero(int fd, bool blockDevice, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return;
  if (blockDevice) {
    std::uint64_t range[2] = {offset, length};
    if (::ioctl(fd, BLKZEROOUT, range) == 0) return;
  } else if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                         static_cast<off_t>(length)) == 0) {
    return;
  }
  const std::vector<unsigned char> zeros(std::size_t{1} << 20, 0);
  while (length > 0) {
    const std::uint64_t part = std::min<std::uint64_t>(length, zeros.size());
    writeExactly(fd, zeros.data(), part, offset);
    offset += part;
    length -= part;
  }
}

int replay(Log& log, const std::string& target, std::uint64_t first, std::uint64_t last) {
  if (last >= log.entries()) {
    throw Failure("entry " + std::to_string(last) + " is past the log's last, " + std::to_string(log.entries() - 1));
  }
  if (first > last) return 0;
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw Failure(reason(target));
  struct stat facts {};
  ::fstat(fd, &facts);
  const bool blockDevice = S_ISBLK(facts.st_mode);
  std::vector<unsigned char> data;
  Entry entry;
  while (log.next(entry) && entry.index <= last) {
    if (entry.index < first || (entry.flags & kMark) != 0) continue;
    const std::uint64_t offset = entry.sector * log.sectorSize();
    const std::uint64_t length = entry.sectors * log.sectorSize();
    if ((entry.flags & kDiscard) != 0) {
      zero(fd, blockDevice, offset, length);
      continue;
    }
    data.resize(length);
    log.read(data.data(), length, entry.dataOffset, "the data of entry " + std::to_string(entry.index));
    writeExactly(fd, data.data(), length, offset);
  }
  // The target as the replay left it, on its disk (a copy of it is made next).
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  ::close(fd);
  if (!synced) throw Failure(reason("syncing " + target));
  return 0;
}

std::uint64_t number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno != 0 || *text == '-') throw Failure(std::string("not a number: ") + text);
  return value;
}

void usage() {
  std::cerr << "usage: replay-log LOG list\n"
               "       replay-log LOG replay TARGET LAST [FIRST]\n";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.size() == 2 && words[1] == "list") {
      Log log(words[0]);
      return list(log);
    }
    if ((words.size() == 4 || words.size() == 5) && words[1] == "replay") {
      Log log(words[0]);
      const std::uint64_t last = number(argv[4]);
      const std::uint64_t first = words.size() == 5 ? number(argv[5]) : 0;
      return replay(log, words[2], first, last);
    }
    usage();
    return 64;
  } catch (const Failure& failure) {
    std::cerr << "replay-log: " << failure.what() << '\n';
    return 1;
  }
}
