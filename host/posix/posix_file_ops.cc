#include "host/posix/posix_file_ops.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

namespace darvelo {

namespace {

// Bytes moved by one copy_file_range or read: large enough to be fast, small
// enough that a copy touches its temporary (and so its change time) often.
constexpr std::size_t kChunkBytes = std::size_t{8} << 20;
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

std::string hostReason(int error) { return std::strerror(error); }

bool refuse(std::string* reason, int error) {
  *reason = hostReason(error);
  return false;
}

// An open file descriptor, closed when dropped.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  /// Closes the descriptor; the error number close reports, 0 for none.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

Descriptor openDirectory(const std::string& path) {
  return Descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

EntryKind kindOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISREG(mode)) return EntryKind::kRegularFile;
  return EntryKind::kOther;
}

FileFacts factsOf(const struct stat& st) {
  FileFacts facts;
  facts.kind = kindOfMode(st.st_mode);
  facts.device = st.st_dev;
  facts.inode = st.st_ino;
  facts.permissions = st.st_mode & 07777;
  facts.size = static_cast<std::uint64_t>(st.st_size);
  facts.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  facts.changed = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  return facts;
}

// ---------------------------------------------------------------------------
// Removal of the temporary when a signal ends the process.
//
// The one piece of process-wide mutable state: the temporary that is being
// written, so that the handler of SIGINT, SIGTERM and SIGHUP can remove it
// before it ends the process with status 1. It is changed only while those
// signals are blocked, and the handler only reads it.
struct PendingTemporary {
  volatile sig_atomic_t armed = 0;  // 1 while `name` in `directory` is ours to remove
  int directory = -1;
  char name[NAME_MAX + 1] = {};
};
PendingTemporary gPending;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removePendingAndExit(int) {
  if (gPending.armed) ::unlinkat(gPending.directory, gPending.name, 0);
  static constexpr char kLine[] = "darvelo-cmd: copy: interrupted\n";
  if (::write(STDERR_FILENO, kLine, sizeof kLine - 1) < 0) {
    // Nothing more can be done about a lost line while the process ends.
  }
  ::_exit(1);
}

// SIGINT, SIGTERM and SIGHUP held back for the lifetime of the object.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kEndingSignals) sigaddset(&set, signal);
    ::sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;
  ~EndingSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

// The handler installed for the ending signals while a copy runs; a signal
// that the process was started ignoring stays ignored.
class EndingSignalsHandled {
 public:
  EndingSignalsHandled() {
    struct sigaction action {};
    action.sa_handler = removePendingAndExit;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], nullptr, &saved_[i]);
      if (saved_[i].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &action, nullptr);
    }
  }
  EndingSignalsHandled(const EndingSignalsHandled&) = delete;
  EndingSignalsHandled& operator=(const EndingSignalsHandled&) = delete;
  ~EndingSignalsHandled() {
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &saved_[i], nullptr);
    }
  }

 private:
  struct sigaction saved_[std::size(kEndingSignals)] = {};
};

// ---------------------------------------------------------------------------

class PosixSourceFile final : public SourceFile {
 public:
  PosixSourceFile(Descriptor fd, const FileFacts& facts) : fd_(std::move(fd)), facts_(facts) {}

  const FileFacts& facts() const override { return facts_; }

  bool factsNow(FileFacts* facts, std::string* reason) const override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return refuse(reason, errno);
    *facts = factsOf(st);
    return true;
  }

  int fd() const { return fd_.get(); }

 private:
  Descriptor fd_;
  FileFacts facts_;
};

// Writes `size` bytes of `data` at `offset` of `fd`; 0 or the error number.
int writeAll(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, size, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
  return 0;
}

// Copies from `offset` to the end of `in` with reads and writes; 0 or the error number.
int copyByReading(int in, int out, off_t offset) {
  // Left unfilled: after a kernel copy this read only finds the end, and a
  // zero-filled buffer would cost a megabyte of memory and its filling every copy.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
  for (;;) {
    const ssize_t got = ::pread(in, buffer.get(), kBufferBytes, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    if (const int error = writeAll(out, buffer.get(), static_cast<std::size_t>(got), offset)) return error;
    offset += got;
  }
}

// Errors of copy_file_range that mean "not here", not a failed copy.
bool cannotCopyInKernel(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
         error == EBADF || error == EPERM || error == ETXTBSY;
}

// Copies all of `in` into the empty `out`: a reflink when the filesystem
// shares blocks, else copy_file_range, else reads and writes. 0 or the error number.
int copyContents(int in, int out) {
  if (::ioctl(out, FICLONE, in) == 0) return 0;
  loff_t offset = 0;
  for (;;) {
    loff_t inOffset = offset;
    loff_t outOffset = offset;
    const ssize_t copied = ::copy_file_range(in, &inOffset, out, &outOffset, kChunkBytes, 0);
    if (copied > 0) {
      offset += copied;
      continue;
    }
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && !cannotCopyInKernel(errno)) return errno;
    // The end, or no kernel copy here: reads and writes finish the job (some
    // filesystems also report an early end to copy_file_range).
    return copyByReading(in, out, offset);
  }
}

class PosixTemporaryFile final : public TemporaryFile {
 public:
  PosixTemporaryFile(Descriptor directory, std::string name)
      : directory_(std::move(directory)), name_(std::move(name)) {}

  /// Creates the file under the ending signals' guard; false and the reason otherwise.
  bool create(std::string* reason) {
    if (name_.size() > NAME_MAX) return refuse(reason, ENAMETOOLONG);
    const EndingSignalsBlocked blocked;
    if (gPending.armed) return refuse(reason, EBUSY);  // one copy at a time
    file_ = Descriptor(::openat(directory_.get(), name_.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file_.valid()) return refuse(reason, errno);
    gPending.directory = directory_.get();
    std::memcpy(gPending.name, name_.c_str(), name_.size() + 1);
    gPending.armed = 1;
    handled_ = std::make_unique<EndingSignalsHandled>();
    return true;
  }

  PosixTemporaryFile(const PosixTemporaryFile&) = delete;
  PosixTemporaryFile& operator=(const PosixTemporaryFile&) = delete;

  ~PosixTemporaryFile() override {
    if (!handled_) return;
    const EndingSignalsBlocked blocked;
    if (gPending.armed) ::unlinkat(directory_.get(), name_.c_str(), 0);
    gPending.armed = 0;
    handled_.reset();
  }

  bool fillFrom(const SourceFile& source, std::string* reason) override {
    const auto* posixSource = dynamic_cast<const PosixSourceFile*>(&source);
    if (posixSource == nullptr) return refuse(reason, EXDEV);
    if (const int error = copyContents(posixSource->fd(), file_.get())) return refuse(reason, error);
    return true;
  }

  bool seal(const FileFacts& facts, std::string* reason) override {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {facts.modified.seconds, facts.modified.nanoseconds}};
    if (::fchmod(file_.get(), static_cast<mode_t>(facts.permissions)) != 0 ||
        ::futimens(file_.get(), times) != 0 || ::fsync(file_.get()) != 0) {
      return refuse(reason, errno);
    }
    if (const int error = file_.close()) return refuse(reason, error);
    return true;
  }

  bool publish(const std::string& finalName, std::string* reason) override {
    {
      const EndingSignalsBlocked blocked;
      if (!giveFinalName(finalName, reason)) return false;
      gPending.armed = 0;
    }
    if (::fsync(directory_.get()) != 0) return refuse(reason, errno);
    return true;
  }

 private:
  // Renames the temporary to `finalName` without replacing an entry; where the
  // filesystem cannot rename so, a second link and the removal of the first.
  bool giveFinalName(const std::string& finalName, std::string* reason) {
    const int dir = directory_.get();
    if (::renameat2(dir, name_.c_str(), dir, finalName.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return refuse(reason, errno);
    if (::linkat(dir, name_.c_str(), dir, finalName.c_str(), 0) != 0) return refuse(reason, errno);
    // The copy now stands under its final name; a temporary name left behind
    // is only a second link, removed by the next copy's clean-up.
    ::unlinkat(dir, name_.c_str(), 0);
    return true;
  }

  Descriptor directory_;
  Descriptor file_;
  std::string name_;
  std::unique_ptr<EndingSignalsHandled> handled_;
};

// When process `pid` started, from /proc: its start in clock ticks after the
// boot, and the boot's time.
std::optional<Timestamp> processStart(int pid) {
  std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(statFile, line)) return std::nullopt;
  const std::size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(nameEnd + 1));
  std::string field;
  // After the command name: state is field 3, the start time field 22.
  for (int number = 3; number < 22; ++number) fields >> field;
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return std::nullopt;

  std::ifstream systemStat("/proc/stat");
  std::string key;
  long long bootSeconds = -1;
  while (systemStat >> key) {
    if (key == "btime") {
      systemStat >> bootSeconds;
      break;
    }
    std::getline(systemStat, line);
  }
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (bootSeconds < 0 || ticksPerSecond <= 0) return std::nullopt;
  const auto perSecond = static_cast<unsigned long long>(ticksPerSecond);
  return Timestamp{bootSeconds + static_cast<std::int64_t>(ticks / perSecond),
                   static_cast<std::int64_t>((ticks % perSecond) * 1'000'000'000ULL / perSecond)};
}

}  // namespace

EntryKind PosixFileOps::kindOf(const std::string& path) const { return directories_.kindOf(path); }

std::vector<std::string> PosixFileOps::namesIn(const std::string& path) const {
  return directories_.namesIn(path);
}

std::string PosixFileOps::workingDirectory() const {
  std::string buffer(PATH_MAX, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

bool PosixFileOps::entryFacts(const std::string& path, FileFacts* facts, std::string* reason) const {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return refuse(reason, errno);
  *facts = factsOf(st);
  return true;
}

int PosixFileOps::processId() const { return ::getpid(); }

ProcessFacts PosixFileOps::process(int pid) const {
  ProcessFacts facts;
  facts.exists = pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
  if (facts.exists) facts.started = processStart(pid);
  return facts;
}

std::unique_ptr<SourceFile> PosixFileOps::openSource(const std::string& path, std::string* reason) {
  // O_NONBLOCK: a FIFO put in the file's place must not hold the copy up.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    refuse(reason, errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = S_ISDIR(st.st_mode) ? hostReason(EISDIR) : std::string("Not a regular file");
    return nullptr;
  }
  return std::make_unique<PosixSourceFile>(std::move(fd), factsOf(st));
}

std::unique_ptr<TemporaryFile> PosixFileOps::createTemporary(const std::string& directory,
                                                             const std::string& name, std::string* reason) {
  Descriptor dir = openDirectory(directory);
  if (!dir.valid()) {
    refuse(reason, errno);
    return nullptr;
  }
  auto file = std::make_unique<PosixTemporaryFile>(std::move(dir), name);
  if (!file->create(reason)) return nullptr;
  return file;
}

bool PosixFileOps::removeEntry(const std::string& directory, const std::string& name, std::string* reason) {
  const Descriptor dir = openDirectory(directory);
  if (!dir.valid() || ::unlinkat(dir.get(), name.c_str(), 0) != 0) return refuse(reason, errno);
  return true;
}

bool PosixFileOps::syncDirectory(const std::string& directory, std::string* reason) {
  const Descriptor dir = openDirectory(directory);
  if (!dir.valid() || ::fsync(dir.get()) != 0) return refuse(reason, errno);
  return true;
}

}  // namespace darvelo
