#include "host/linux/linux_file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "cmd/copy_record.h"
#include "cmd/hidden_name.h"
#include "host/linux/linux_file_access.h"
#include "host/linux/linux_file_systems.h"
#include "host/linux/linux_read_lease.h"
#include "host/posix/owned_descriptor.h"
#include "host/posix/posix_directories.h"
#include "host/posix/posix_file_facts.h"
#include "host/posix/signal_dispositions.h"

namespace darvelo {

namespace {

// Bytes moved by one copy_file_range or read: large enough to be fast, small
// enough that a copy touches its new file (and so its change time) often.
constexpr std::size_t kChunkBytes = std::size_t{8} << 20;
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
// The most of a record that is read; a real one is about a hundred bytes and its path.
constexpr std::size_t kMaxRecordBytes = std::size_t{64} << 10;

// Refusals that the host layer finds itself, in the host's manner.
constexpr std::string_view kIsSymbolicLink = "Is a symbolic link";
constexpr std::string_view kNotRegular = "Not a regular file";
constexpr std::string_view kOpenForWriting = "Open for writing by another process";
constexpr std::string_view kNoLease = "Cannot take a lease to tell whether it is being written: ";
constexpr std::string_view kNoLeaseRights = " (run darvelo-cmd as the file's owner or with CAP_LEASE)";
constexpr std::string_view kNoLeasesHere = " (the file system gives no leases)";
constexpr std::string_view kReplaced = "Replaced while it was being removed";
constexpr std::string_view kOpenedWhileRemoved = "Opened for writing while it was being removed";
constexpr std::string_view kNotDeleted = ": not deleted";
constexpr std::string_view kOpenedAsRemoved =
    "Removed, but a process opened it for writing as its name went: what it writes is in no copy";
constexpr std::string_view kNotPrivate = "Not a directory of this user's own that no one else may write";
constexpr std::string_view kNoHome =
    "No home directory to keep the records of copies in: set STATE_DIRECTORY to a directory of this user's own "
    "(as systemd's StateDirectory= does), give the user a home, or run darvelo-cmd as root";
constexpr std::string_view kCannotMake =
    " (make it a directory of this user's own, as root with install -d -m 0700 -o USER, or set STATE_DIRECTORY "
    "to one)";
// Where no lock can be taken on a draft of a record, one older than this
// was left by a cut: no write of one takes so long.
constexpr time_t kStaleDraftSeconds = 3600;

std::string hostReason(int error) { return std::strerror(error); }

bool refuse(std::string* reason, int error) {
  *reason = hostReason(error);
  return false;
}

bool refuse(std::string* reason, std::string_view text) {
  *reason = text;
  return false;
}

OwnedDescriptor openDirectory(const std::string& path) {
  return OwnedDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FileFacts factsOf(const struct stat& st) { return factsOfStat(st); }

bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// ---------------------------------------------------------------------------
// Read leases: the host's own test that no other process has a file open for
// writing. Taking one fails while a writer has the file open; a process that
// opens it for writing later breaks it, and the handler gives it up at once,
// so the writer is not held up (linux_read_lease.h). A lease that broke tells
// that a writer came.

// Takes a read lease on `fd`, opened for reading only, in `*lease`; false and the reason otherwise.
bool takeReadLease(int fd, ReadLease* lease, std::string* reason) {
  const int error = lease->take(fd);
  switch (lease->refusal()) {
    case LeaseRefusal::kNone:
      return true;
    case LeaseRefusal::kSetUp:
      return refuse(reason, error);
    case LeaseRefusal::kWriterHasIt:
      return refuse(reason, kOpenForWriting);
    default:
      break;
  }
  // Without the lease (a file of another user without CAP_LEASE, a file
  // system without leases) nothing tells a writer apart: refused, with the
  // remedy that fits the cause.
  const bool rights = lease->refusal() == LeaseRefusal::kNotOwner;
  *reason = std::string(kNoLease) + hostReason(error) + std::string(rights ? kNoLeaseRights : kNoLeasesHere);
  return false;
}

// Opens entry `name` of directory `directory` (AT_FDCWD: `name` is a path)
// for reading, not through a link as its last component, as a regular file
// under a read lease where leases see every opener (`*lease`); its facts in
// `*facts`; an invalid descriptor and the reason otherwise. On a share a
// lease sees only this machine's openers, or follows the server's
// delegations: none is taken there, and what the file's facts tell decides.
OwnedDescriptor openLeased(int directory, const std::string& name, FileFacts* facts, ReadLease* lease,
                           std::string* reason) {
  // O_NONBLOCK: a FIFO put in the file's place must not hold the command up.
  OwnedDescriptor fd(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid()) {
    const int error = errno;
    const bool link =
        error == ELOOP && ::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    link ? refuse(reason, kIsSymbolicLink) : refuse(reason, error);
    return OwnedDescriptor();
  }
  if (::fstat(fd.get(), &st) != 0) {
    refuse(reason, errno);
    return OwnedDescriptor();
  }
  if (!S_ISREG(st.st_mode)) {
    S_ISDIR(st.st_mode) ? refuse(reason, EISDIR) : refuse(reason, kNotRegular);
    return OwnedDescriptor();
  }
  if (leasesSeeEveryOpener(fd.get()) && !takeReadLease(fd.get(), lease, reason)) return OwnedDescriptor();
  *facts = factsOf(st);
  return fd;
}

// ---------------------------------------------------------------------------
// Removal of a new file's hidden name when a signal ends the process.
//
// The one piece of process-wide mutable state: the new file that is being
// written, so that the handler of SIGINT, SIGTERM and SIGHUP can remove its
// hidden name (when it has one) before it ends the process with status 1. It
// is changed only while those signals are blocked, and the handler only reads it.
struct PendingFile {
  volatile sig_atomic_t armed = 0;  // 1 while a new file is being written
  volatile sig_atomic_t named = 0;  // 1 while it has the hidden name `name` in `directory`
  int directory = -1;
  dev_t device = 0;  // the new file's own, so that no other file of its name is removed
  ino_t inode = 0;
  char name[NAME_MAX + 1] = {};
};
PendingFile gPending;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Removes entry `name` of `directory` only while it is still the file with
// `device` and `inode`. Only calls that a signal handler may make.
void removeIfStill(int directory, const char* name, dev_t device, ino_t inode) {
  struct stat st {};
  if (::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device && st.st_ino == inode) {
    ::unlinkat(directory, name, 0);
  }
}

extern "C" void removePendingAndExit(int signal) {
  if (gPending.armed && gPending.named) {
    removeIfStill(gPending.directory, gPending.name, gPending.device, gPending.inode);
  }
  static constexpr char kLine[] = "darvelo-cmd: copy: interrupted\n";
  if (::write(STDERR_FILENO, kLine, sizeof kLine - 1) < 0) {
    // Nothing more can be done about a lost line while the process ends.
  }
  if (signal == SIGINT) {
    // Ended by the break, as a shell's own command would be, so that the
    // program that started this one sees the break and stops too.
    struct sigaction fallBack {};
    fallBack.sa_handler = SIG_DFL;
    sigemptyset(&fallBack.sa_mask);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGINT);
    ::sigaction(SIGINT, &fallBack, nullptr);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(SIGINT);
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

// ---------------------------------------------------------------------------

class PosixSourceFile final : public SourceFile {
 public:
  PosixSourceFile(OwnedDescriptor fd, const FileFacts& facts, ReadLease lease)
      : fd_(std::move(fd)), facts_(facts), lease_(std::move(lease)) {}

  const FileFacts& facts() const override { return facts_; }

  bool factsNow(FileFacts* facts, std::string* reason) const override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return refuse(reason, errno);
    *facts = factsOf(st);
    return true;
  }

  // Unleased (on a share), a writer shows only in the facts, which the copy compares.
  bool unopenedForWriting() const override { return !lease_.broke(); }

  int fd() const { return fd_.get(); }

 private:
  OwnedDescriptor fd_;
  FileFacts facts_;
  ReadLease lease_;  // given up before its descriptor goes; none on a share
};

int sourceDescriptor(const SourceFile& source) {
  const auto* posixSource = dynamic_cast<const PosixSourceFile*>(&source);
  return posixSource == nullptr ? -1 : posixSource->fd();
}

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

// Reads up to `size` bytes at `offset` of `fd`, fewer only at its end; the
// count, or -1 with errno.
ssize_t readFully(int fd, char* data, std::size_t size, off_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t part = ::pread(fd, data + got, size - got, offset + static_cast<off_t>(got));
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) return -1;
    if (part == 0) break;
    got += static_cast<std::size_t>(part);
  }
  return static_cast<ssize_t>(got);
}

// Errors of copy_file_range that mean "not here", not a failed copy.
bool cannotCopyInKernel(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
         error == EPERM || error == ETXTBSY;
}

// Bytes of a copy left to the page cache before their writeback is started:
// a big copy writes to the disk while it copies, so that its sync at the end
// has little left to do, and it dirties no more memory than two such spans.
constexpr off_t kWritebackBytes = off_t{8} << 20;

// Copies ranges of one file into the same places of another: in the kernel
// while it can, else by reads and writes.
class RangeCopier {
 public:
  RangeCopier(int in, int out) : in_(in), out_(out) {}

  /// Copies bytes `offset` to `end` (or to the end of the input, when that
  /// comes first); 0 or the error number.
  int copy(off_t offset, off_t end) {
    while (offset < end) {
      const std::size_t want = static_cast<std::size_t>(std::min<off_t>(end - offset, kChunkBytes));
      if (inKernel_) {
        loff_t inOffset = offset;
        loff_t outOffset = offset;
        const ssize_t copied = ::copy_file_range(in_, &inOffset, out_, &outOffset, want, 0);
        if (copied > 0) {
          wrote(offset, copied);
          offset += copied;
          continue;
        }
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0 && !cannotCopyInKernel(errno)) return errno;
        // The end, or no kernel copy here: reads and writes finish the job
        // (some file systems also report an early end to copy_file_range).
        inKernel_ = false;
        continue;
      }
      // Left unfilled: after a kernel copy this read only finds the end, and a
      // zero-filled buffer would cost a megabyte of memory and its filling every copy.
      if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
      const ssize_t got = readFully(in_, buffer_.get(), std::min(want, kBufferBytes), offset);
      if (got < 0) return errno;
      if (got == 0) return 0;
      if (const int error = writeAll(out_, buffer_.get(), static_cast<std::size_t>(got), offset)) return error;
      wrote(offset, got);
      offset += got;
    }
    return 0;
  }

 private:
  // Starts the writeback of each full span written, after waiting for that
  // of the span before it. Only a hint: the sync at the end is what counts,
  // so its errors (a file system without it) are left to that sync.
  void wrote(off_t offset, off_t count) {
    if (!started_) {
      spanStart_ = offset;
      started_ = true;
    }
    const off_t end = offset + count;
    if (end - spanStart_ < kWritebackBytes) return;
    if (previousEnd_ > previousStart_) {
      ::sync_file_range(out_, previousStart_, previousEnd_ - previousStart_,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    ::sync_file_range(out_, spanStart_, end - spanStart_, SYNC_FILE_RANGE_WRITE);
    previousStart_ = spanStart_;
    previousEnd_ = end;
    spanStart_ = end;
  }

  int in_;
  int out_;
  bool inKernel_ = true;
  std::unique_ptr<char[]> buffer_;
  bool started_ = false;
  off_t spanStart_ = 0;  // the first byte written since the last writeback was started
  off_t previousStart_ = 0;
  off_t previousEnd_ = 0;
};

// Copies all of `in` into the empty `out`: a reflink when the file system
// shares blocks, else the data between the holes, which stay holes. 0 or the
// error number.
int copyContents(int in, int out) {
  if (::ioctl(out, FICLONE, in) == 0) return 0;
  RangeCopier copier(in, out);
  off_t offset = 0;
  for (;;) {
    const off_t data = ::lseek(in, offset, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // nothing but a hole from here to the end
    if (data < 0) return errno;
    const off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) return errno;
    if (const int error = copier.copy(data, hole)) return error;
    offset = hole;
  }
  // A hole at the end has no data to write: the size makes it, and only then
  // is the size set. A share that keeps no holes may refuse to set it (EIO):
  // a zero as the last byte makes the size there.
  struct stat whole {};
  struct stat made {};
  if (::fstat(in, &whole) != 0 || ::fstat(out, &made) != 0) return errno;
  if (made.st_size == whole.st_size || ::ftruncate(out, whole.st_size) == 0) return 0;
  const int refused = errno;
  if (made.st_size > whole.st_size) return refused;
  return writeAll(out, "", 1, whole.st_size - 1);
}

// A hidden name of sixteen random hexadecimal digits: one no caller can guess.
bool hiddenName(std::string* name, std::string* reason) {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return refuse(reason, errno);
  *name = hiddenNewFileName(random);
  return true;
}

// An entry of a directory as its listing gives it.
struct Listed {
  std::string name;
  ino_t inode;
};

// The entries of the directory open as `directory`.
std::vector<Listed> entriesOf(int directory) {
  std::vector<Listed> entries;
  const int copy = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
  if (listing == nullptr) {
    if (copy >= 0) ::close(copy);
    return entries;
  }
  while (const struct dirent* entry = ::readdir(listing)) entries.push_back({entry->d_name, entry->d_ino});
  ::closedir(listing);
  return entries;
}

// Whether the file `entry` of `directory` has, among `entries`, a name that
// is no hidden name: it is a published copy, and its hidden name only a second link of it.
bool publishedUnderAnotherName(int directory, const struct stat& entry, const std::vector<Listed>& entries) {
  for (const Listed& other : entries) {
    struct stat st {};
    if (other.inode == entry.st_ino && !isHiddenNewFileName(other.name) &&
        ::fstatat(directory, other.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && sameInode(st, entry)) {
      return true;
    }
  }
  return false;
}

// Removes entry `name` of `directory` (whose entries are `entries`) when it
// is a hidden new file that a copy of this user left behind (a kill or a
// power cut ended it before it could): a regular file, not a link, of this
// user's own, and either a second link of a published copy (a cut between
// the link and the removal of the hidden name: only the name goes), or one
// that no process holds open, which the host tells by granting a write
// lease. Anything else stays, and so does all but a second link where the
// host grants no lease (a share).
void removeLeftover(int directory, const std::string& name, const std::vector<Listed>& entries) {
  struct stat entry {};
  if (::fstatat(directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode) ||
      entry.st_uid != ::geteuid()) {
    return;
  }
  if (entry.st_nlink >= 2) {
    if (publishedUnderAnotherName(directory, entry, entries)) {
      removeIfStill(directory, name.c_str(), entry.st_dev, entry.st_ino);
    }
    return;
  }
  const LeaseBreakSignal breaks;  // outlives the lease, which a break gives up at once
  const OwnedDescriptor file(
      ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !sameInode(entry, opened) ||
      !leasesSeeEveryOpener(file.get()) || LeaseBreakSignal::route(file.get()) != 0 ||
      ::fcntl(file.get(), F_SETLEASE, F_WRLCK) != 0) {
    return;
  }
  // A process that opens it from now on breaks the lease first.
  if (::fcntl(file.get(), F_GETLEASE) == F_WRLCK) removeIfStill(directory, name.c_str(), opened.st_dev, opened.st_ino);
  ::fcntl(file.get(), F_SETLEASE, F_UNLCK);
}

// The path through which an unnamed file of descriptor `fd` is given a name.
std::string procPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

class PosixNewFile final : public NewFile {
 public:
  explicit PosixNewFile(OwnedDescriptor directory) : directory_(std::move(directory)) {}

  /// Creates the file, unnamed where the file system can, under the ending signals' guard; false and the reason otherwise.
  bool create(std::string* reason) {
    const EndingSignalsBlocked blocked;
    if (gPending.armed) return refuse(reason, EBUSY);  // one copy at a time
    file_ = OwnedDescriptor(::openat(directory_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    struct stat st {};
    if (file_.valid() && ::stat(procPathOf(file_.get()).c_str(), &st) != 0) {
      file_.reset();  // without /proc an unnamed file could not be given its name
    } else if (!file_.valid() && errno != EOPNOTSUPP && errno != EISDIR) {
      return refuse(reason, errno);  // EISDIR: a kernel without unnamed files
    }
    if (!file_.valid() && !createHidden(reason)) return false;
    if (::fstat(file_.get(), &st) != 0) {
      const int error = errno;
      // Without its identity the hidden name cannot be told from another file's: it stays.
      hidden_.clear();
      return refuse(reason, error);
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    gPending.directory = directory_.get();
    gPending.device = st.st_dev;
    gPending.inode = st.st_ino;
    std::memcpy(gPending.name, hidden_.c_str(), hidden_.size() + 1);
    gPending.named = hidden_.empty() ? 0 : 1;
    gPending.armed = 1;
    // A signal that the process was started ignoring stays ignored.
    handled_.emplace(kEndingSignals, signalAction(removePendingAndExit, 0, kEndingSignals),
                     FoundIgnored::kStaysIgnored);
    return true;
  }

  PosixNewFile(const PosixNewFile&) = delete;
  PosixNewFile& operator=(const PosixNewFile&) = delete;

  ~PosixNewFile() override {
    if (!handled_) return;
    const EndingSignalsBlocked blocked;
    if (gPending.armed) removeHidden();
    gPending.armed = 0;
    gPending.named = 0;
    handled_.reset();
  }

  bool fillFrom(const SourceFile& source, std::string* reason) override {
    const int in = sourceDescriptor(source);
    if (in < 0) return refuse(reason, EXDEV);
    if (const int error = copyContents(in, file_.get())) return refuse(reason, error);
    return true;
  }

  bool seal(const SourceFile& source, std::string* reason) override {
    const int in = sourceDescriptor(source);
    if (in < 0) return refuse(reason, EXDEV);
    const FileFacts& facts = source.facts();
    const int fd = file_.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(reason, errno);
    // The source's owner and group where the host lets this user give them
    // (root always; others only their own and their groups). The change comes
    // before the mode, which it would otherwise strip of the two bits.
    bool ownerKept = st.st_uid == facts.owner;
    bool groupKept = st.st_gid == facts.group;
    if (!ownerKept || !groupKept) {
      if (::fchown(fd, facts.owner, facts.group) == 0) {
        ownerKept = groupKept = true;
      } else if (!groupKept && ::fchown(fd, static_cast<uid_t>(-1), facts.group) == 0) {
        groupKept = true;
      }
    }
    // Who else may use it, as for the source; a change of owner would drop
    // file capabilities, so they come after it.
    if (!copyAccess(in, fd, ownerKept && groupKept, reason)) return false;
    // A set-user-ID or set-group-ID program must not change hands with its bits.
    mode_t mode = static_cast<mode_t>(facts.permissions);
    if (!ownerKept || !groupKept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {facts.modified.seconds, facts.modified.nanoseconds}};
    if (::fchmod(fd, mode) != 0 || ::futimens(fd, times) != 0 || ::fsync(fd) != 0) return refuse(reason, errno);
    return true;
  }

  bool factsNow(FileFacts* facts, std::string* reason) const override {
    struct stat st {};
    if (::fstat(file_.get(), &st) != 0) return refuse(reason, errno);
    *facts = factsOf(st);
    return true;
  }

  // What makes a copy last a power cut under its final name, on every file
  // system a board lives on: the file synced (in seal) before it has a name,
  // then the name, then the directory synced. An unnamed file is synced once
  // more after its link: btrfs logs the link of an O_TMPFILE file without
  // the data that the first sync wrote, and its log replay after a power cut
  // leaves the name on an empty file. A share (NFS, SMB) writes back and
  // commits on the sync, and a named new file is closed before its rename on
  // a share, as SMB renames no file that is open. On a local file system it
  // stays open until it has its name, so that no later copy into the
  // directory takes it for one left behind (its write lease is refused).
  bool publish(const std::string& finalName, std::string* reason) override {
    const bool unnamed = hidden_.empty();
    if (!unnamed && !leasesSeeEveryOpener(file_.get())) {
      if (const int error = file_.close()) return refuse(reason, error);
    }
    {
      const EndingSignalsBlocked blocked;
      if (!giveFinalName(finalName, reason)) return false;
      gPending.armed = 0;
      gPending.named = 0;
    }
    // The new name gave the file a new change time, which the copy's record
    // is about to hold: synced too, since a file system that keeps it only
    // with the file's own sync (btrfs after a link, a FUSE server) would give
    // back after a cut the file's older one, and the record would match no
    // copy. A share's closed file is opened again by that name for it.
    if (const int error = syncNamed(finalName)) return refuse(reason, error);
    if (const int error = syncDirectoryEntries(directory_.get())) return refuse(reason, error);
    if (const int error = file_.valid() ? file_.close() : 0) return refuse(reason, error);
    return true;
  }

 private:
  // Creates the file under a hidden random name, never an existing entry
  // (those that copies ended by a kill or a power cut left were removed
  // before: FileOps::removeLeftovers).
  bool createHidden(std::string* reason) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      if (!hiddenName(&hidden_, reason)) return false;
      file_ = OwnedDescriptor(
          ::openat(directory_.get(), hidden_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (file_.valid()) return true;
      if (errno != EEXIST) break;
    }
    const int error = errno;
    hidden_.clear();
    return refuse(reason, error);
  }

  // Removes the hidden name while it still holds this file (closed first: SMB removes no open file).
  void removeHidden() {
    if (hidden_.empty()) return;
    file_.reset();
    removeIfStill(directory_.get(), hidden_.c_str(), device_, inode_);
    hidden_.clear();
  }

  // Syncs the file, published as `finalName`; 0 or the error number.
  int syncNamed(const std::string& finalName) const {
    if (file_.valid()) return ::fsync(file_.get()) == 0 ? 0 : errno;
    const OwnedDescriptor named(
        ::openat(directory_.get(), finalName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!named.valid() || ::fsync(named.get()) != 0) return errno;
    return 0;
  }

  // Names the file `finalName` without replacing an entry: a link to the
  // unnamed file; for a hidden name, a rename that never replaces or, where
  // the file system cannot rename so, a second link and the removal of the hidden one.
  bool giveFinalName(const std::string& finalName, std::string* reason) {
    const int dir = directory_.get();
    if (hidden_.empty()) {
      if (::linkat(AT_FDCWD, procPathOf(file_.get()).c_str(), dir, finalName.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
      }
      if (errno != ENOENT || ::linkat(file_.get(), "", dir, finalName.c_str(), AT_EMPTY_PATH) != 0) {
        return refuse(reason, errno);
      }
      return true;
    }
    if (::renameat2(dir, hidden_.c_str(), dir, finalName.c_str(), RENAME_NOREPLACE) == 0) {
      hidden_.clear();
      return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return refuse(reason, errno);
    if (::linkat(dir, hidden_.c_str(), dir, finalName.c_str(), 0) != 0) return refuse(reason, errno);
    removeHidden();
    return true;
  }

  OwnedDescriptor directory_;
  OwnedDescriptor file_;
  dev_t device_ = 0;  // the new file's identity, which its hidden name is removed by
  ino_t inode_ = 0;
  std::string hidden_;                         // empty while the file has no name, or only its final one
  std::optional<SignalDispositions> handled_;  // the ending signals' handler, while the file is being written
};

// Whether `now` is still of the size and modification time of `before`.
bool sameSizeAndTime(const struct stat& before, const struct stat& now) {
  return before.st_size == now.st_size && before.st_mtim.tv_sec == now.st_mtim.tv_sec &&
         before.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

class PosixRemovableFile final : public RemovableFile {
 public:
  PosixRemovableFile(std::string directoryPath, OwnedDescriptor directory, std::string name, OwnedDescriptor file,
                     const FileFacts& facts, ReadLease lease)
      : directoryPath_(std::move(directoryPath)),
        directory_(std::move(directory)),
        name_(std::move(name)),
        file_(std::move(file)),
        facts_(facts),
        lease_(std::move(lease)) {}

  const FileFacts& facts() const override { return facts_; }

  bool remove(std::string* reason) override {
    struct stat entry {};
    struct stat opened {};
    if (::fstatat(directory_.get(), name_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return refuse(reason, errno);
    if (::fstat(file_.get(), &opened) != 0) return refuse(reason, errno);
    if (!sameInode(entry, opened)) return refuse(reason, kReplaced);
    if (lease_.broke()) return refuse(reason, kOpenForWriting);
    if (lease_.taken()) return removeHeld(opened, reason);
    // A share removes no file that is open (SMB): unleased, it is closed first.
    file_.reset();
    return unlinkName(name_, reason);
  }

 private:
  // Removes entry `name` and syncs the directory; false and the reason otherwise.
  bool unlinkName(const std::string& name, std::string* reason) {
    if (::unlinkat(directory_.get(), name.c_str(), 0) != 0) return refuse(reason, errno);
    if (const int error = syncDirectoryEntries(directory_.get())) return refuse(reason, error);
    return true;
  }

  // Removes the leased file so that no writer's bytes go with it: its name
  // is taken away first (a rename to a held upload's hidden name,
  // textio/held_upload_name.h), so that no opener of the upload's name finds
  // it from then on, and the lease is looked at only then. A writer whose open
  // found the name before has broken it by then (the handler gave it up at
  // once), or holds the file open for writing, which a lease taken again is
  // refused for: the upload then takes its name back, with what the writer
  // wrote, and is not deleted. The lease is looked at once more after the
  // removal, for an open that found the name in the kernel just before the
  // rename and reached the file only after the look, or one that found the
  // hidden name in a listing. SIGINT, SIGTERM and SIGHUP wait until the file
  // has its name back or is gone; a kill or a power cut in between leaves it
  // under the hidden name, for the next del in its directory, or copy from it,
  // to finish that del or give the upload its name back.
  bool removeHeld(const struct stat& opened, std::string* reason) {
    const EndingSignalsBlocked blocked;
    std::string held;
    const int error = holdUnderHiddenName(&held);
    // A file system that cannot rename without replacing: removed as it is.
    if (error == EINVAL || error == ENOSYS) return unlinkName(name_, reason);
    if (error != 0) return refuse(reason, error);
    struct stat now {};
    const bool untouched =
        !lease_.broke() && lease_.takeAgain() == 0 && ::fstat(file_.get(), &now) == 0 && sameSizeAndTime(opened, now);
    if (!untouched) return giveNameBack(held, reason);
    if (!unlinkName(held, reason)) {
      std::string ignored;
      giveNameBack(held, &ignored);
      return false;
    }
    // An open that reached the file only after the lease was looked at: what it writes is in no copy.
    if (lease_.broke()) return refuse(reason, kOpenedAsRemoved);
    return true;
  }

  // Renames the file to a hidden name of a held upload's shape that no entry
  // has, never replacing one, in `*held`; 0 or the error number.
  int holdUnderHiddenName(std::string* held) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::uint64_t random = 0;
      if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return errno;
      *held = heldUploadName(random);
      if (::renameat2(directory_.get(), name_.c_str(), directory_.get(), held->c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  // Gives the held file its name back (never replacing the entry that took
  // the name meanwhile: then it stays under `held`, and the reason says
  // where), syncs the directory, and refuses: it is not deleted.
  bool giveNameBack(const std::string& held, std::string* reason) {
    const int dir = directory_.get();
    const bool back = ::renameat2(dir, held.c_str(), dir, name_.c_str(), RENAME_NOREPLACE) == 0;
    const int error = back ? 0 : errno;
    syncDirectoryEntries(dir);
    *reason = std::string(kOpenedWhileRemoved);
    if (!back) *reason += ", and its name was taken meanwhile (" + hostReason(error) + ")";
    *reason += kNotDeleted;
    if (!back) *reason += ", kept as " + joinHostPath(directoryPath_, held);
    return false;
  }

  std::string directoryPath_;
  OwnedDescriptor directory_;
  std::string name_;
  OwnedDescriptor file_;
  FileFacts facts_;
  ReadLease lease_;  // given up before its file goes; none on a share
};

// 64 random bits: a number no other process draws.
bool randomNumber(std::uint64_t* random, std::string* reason) {
  if (::getrandom(random, sizeof *random, 0) != static_cast<ssize_t>(sizeof *random)) return refuse(reason, errno);
  return true;
}

// Whether `name` is of the shape of a record's draft: a record's name, a dot,
// 16 hexadecimal digits and ".new" (its last 33 characters before ".new" are
// of a record's name's shape too).
bool isRecordDraftName(std::string_view name) {
  constexpr std::string_view kDraftEnd = ".new";
  constexpr std::size_t kRecordLength = 33;  // 16 digits, a dot, 16 digits
  if (name.size() != kRecordLength + 17 + kDraftEnd.size() || !name.ends_with(kDraftEnd)) return false;
  return isRecordName(name.substr(0, kRecordLength)) && isRecordName(name.substr(17, kRecordLength));
}

class PosixCopyRecords final : public CopyRecords {
 public:
  explicit PosixCopyRecords(OwnedDescriptor directory) : directory_(std::move(directory)) {
    removeDraftsOfGoneWriters();
  }

  bool create(const std::string& key, const std::string& bytes, std::string* name, std::string* reason) override {
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::uint64_t random = 0;
      if (!randomNumber(&random, reason)) return false;
      *name = uniqueRecordName(key, random);
      bool taken = false;
      if (put(*name, bytes, /*replacing=*/false, &taken, reason)) return true;
      if (!taken) return false;
    }
    return refuse(reason, EEXIST);
  }

  bool write(const std::string& name, const std::string& bytes, std::string* reason) override {
    bool taken = false;
    return put(name, bytes, /*replacing=*/true, &taken, reason);
  }

  bool read(const std::string& name, std::optional<std::string>* bytes, std::string* reason) const override {
    OwnedDescriptor fd(::openat(directory_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() && errno == ENOENT) {
      bytes->reset();
      return true;
    }
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return refuse(reason, errno);
    if (!S_ISREG(st.st_mode)) return refuse(reason, kNotRegular);
    // Records are replaced whole, never written in place: the size tells how much to read.
    std::string text(std::min(static_cast<std::size_t>(st.st_size), kMaxRecordBytes), '\0');
    const ssize_t got = readFully(fd.get(), text.data(), text.size(), 0);
    if (got < 0) return refuse(reason, errno);
    text.resize(static_cast<std::size_t>(got));
    *bytes = std::move(text);
    return true;
  }

  std::vector<std::string> names() const override {
    std::vector<std::string> found;
    for (Listed& entry : entriesOf(directory_.get())) {
      if (isRecordName(entry.name)) found.push_back(std::move(entry.name));
    }
    return found;
  }

  // Synced: a record that came back after a power cut would name a copy
  // whose source is gone, and keep it until a later run's tidying.
  void forget(const std::string& name) override {
    if (::unlinkat(directory_.get(), name.c_str(), 0) == 0) syncDirectoryEntries(directory_.get());
  }

 private:
  // Writes `bytes` to a draft of a name of its own, syncs it, renames it to
  // `name` (over an earlier record only when `replacing`; otherwise an
  // existing one is left, `*taken`), and syncs the directory.
  bool put(const std::string& name, const std::string& bytes, bool replacing, bool* taken, std::string* reason) {
    std::uint64_t random = 0;
    if (!randomNumber(&random, reason)) return false;
    const std::string draft = uniqueRecordName(name, random) + ".new";
    const int dir = directory_.get();
    OwnedDescriptor fd;
    if (!openDraft(draft, &fd, reason)) return false;
    // Locked until it has its name (closed only then): a draft that no one
    // holds locked is one whose writer is gone.
    int error = writeAll(fd.get(), bytes.data(), bytes.size(), 0);
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    if (error == 0) error = renameDraft(draft, name, replacing);
    if (error == EBUSY) {
      // A share renames no open file: closed first there, its lock with it.
      error = fd.close();
      if (error == 0) error = renameDraft(draft, name, replacing);
    }
    if (error == 0) error = syncDirectoryEntries(dir);
    if (error != 0) ::unlinkat(dir, draft.c_str(), 0);
    if (const int closeError = fd.valid() ? fd.close() : 0; error == 0) error = closeError;
    if (error == 0) return true;
    *taken = error == EEXIST;
    return refuse(reason, error);
  }

  // Makes the draft `draft` in `*fd`, locked against a tidier (an
  // open-file-description lock, which ends with the last descriptor of it,
  // whatever ends the process). One that a tidier removed between its making
  // and its lock is made again under another name.
  bool openDraft(std::string draft, OwnedDescriptor* fd, std::string* reason) const {
    const int dir = directory_.get();
    for (int attempt = 0; attempt < 8; ++attempt) {
      *fd = OwnedDescriptor(::openat(dir, draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd->valid()) return refuse(reason, errno);
      struct stat st {};
      if (!lockDraft(fd->get(), F_OFD_SETLKW) || (::fstat(fd->get(), &st) == 0 && st.st_nlink > 0)) return true;
      std::uint64_t random = 0;
      if (!randomNumber(&random, reason)) return false;
      draft.replace(draft.size() - 20, 16, uniqueRecordName("", random).substr(1));
    }
    return refuse(reason, EEXIST);
  }

  // Takes the whole-file write lock of a draft by `command`; false when it is
  // held elsewhere or the file system gives no such locks.
  static bool lockDraft(int fd, int command) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    while (::fcntl(fd, command, &range) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

  // Renames the draft; 0 or the error number.
  int renameDraft(const std::string& draft, const std::string& name, bool replacing) const {
    const int dir = directory_.get();
    if (replacing) return ::renameat(dir, draft.c_str(), dir, name.c_str()) == 0 ? 0 : errno;
    if (::renameat2(dir, draft.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot rename so: a link never replaces either.
    if (::linkat(dir, draft.c_str(), dir, name.c_str(), 0) != 0) return errno;
    ::unlinkat(dir, draft.c_str(), 0);
    return 0;
  }

  // Removes the drafts whose writers are gone (a kill or a cut ended them):
  // of the drafts' shape, a regular file whose lock this process can take,
  // so no writer holds it, still under its name while locked here; where the
  // file system gives no such locks, one older than any write of one.
  void removeDraftsOfGoneWriters() const {
    const int dir = directory_.get();
    const time_t now = ::time(nullptr);
    bool removed = false;
    for (const Listed& entry : entriesOf(dir)) {
      if (!isRecordDraftName(entry.name)) continue;
      const OwnedDescriptor draft(::openat(dir, entry.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat opened {};
      struct stat named {};
      if (!draft.valid() || ::fstat(draft.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
      bool gone = lockDraft(draft.get(), F_OFD_SETLK);
      if (!gone && errno != EAGAIN && errno != EACCES) gone = now - opened.st_mtim.tv_sec > kStaleDraftSeconds;
      if (gone && ::fstatat(dir, entry.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameInode(named, opened) &&
          ::unlinkat(dir, entry.name.c_str(), 0) == 0) {
        removed = true;
      }
    }
    if (removed) syncDirectoryEntries(dir);
  }

  OwnedDescriptor directory_;
};

// The state directory and how it was found.
struct StatePlace {
  std::string path;
  std::string madeFrom;  // the directory below which missing ones are made, none above it ("/": any)
  bool noHome = false;   // a user's place without a home to make it in
};

std::string absoluteVariable(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] == '/' ? value : "";
}

// The running user's home: $HOME, else the user database's; empty when neither names an absolute path.
std::string homeDirectory() {
  std::string home = absoluteVariable("HOME");
  if (!home.empty()) return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    home = found->pw_dir;
  }
  return home;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

StatePlace statePlace() {
  // systemd's StateDirectory= gives one (or, for several, a colon-separated list).
  if (std::string given = absoluteVariable("STATE_DIRECTORY"); !given.empty()) {
    given = given.substr(0, given.find(':'));
    return {given, parentOfHostPath(given), false};
  }
  if (::geteuid() == 0) return {"/var/lib/darvelo-cmd", "/var/lib", false};
  if (const std::string state = absoluteVariable("XDG_STATE_HOME"); !state.empty()) {
    return {state + "/darvelo-cmd", "/", false};
  }
  const std::string home = homeDirectory();
  const std::string shownHome = home.empty() ? "~" : home;
  const std::string path = (shownHome.back() == '/' ? shownHome : shownHome + "/") + ".local/state/darvelo-cmd";
  // A system user's home (/nonexistent) is never made: it is no place of the user's.
  return {path, home, home.empty() || !isDirectory(home)};
}

}  // namespace

EntryKind LinuxFileOps::kindOf(const std::string& path) const { return directories_.kindOf(path); }

std::vector<std::string> LinuxFileOps::namesIn(const std::string& path) const { return directories_.namesIn(path); }

std::string LinuxFileOps::workingDirectory() const { return posixWorkingDirectory(); }

bool LinuxFileOps::entryFacts(const std::string& path, FileFacts* facts, std::string* reason) const {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return refuse(reason, errno);
  // As the server has them, where this machine may cache them (FUSE, NFS):
  // a copy is recorded, and later known, by its change time, which a cached
  // answer may not have caught up with (the removal of a hidden second name).
  const FileFacts fresh = freshEntryFacts(path);
  *facts = fresh.exists() ? fresh : factsOf(st);
  return true;
}

std::unique_ptr<SourceFile> LinuxFileOps::openSource(const std::string& path, std::string* reason) {
  FileFacts facts;
  ReadLease lease;
  OwnedDescriptor fd = openLeased(AT_FDCWD, path, &facts, &lease, reason);
  if (!fd.valid()) return nullptr;
  return std::make_unique<PosixSourceFile>(std::move(fd), facts, std::move(lease));
}

bool LinuxFileOps::holdsSameBytes(const std::string& path, const SourceFile& source, bool* same, std::string* reason) {
  *same = false;
  const int in = sourceDescriptor(source);
  if (in < 0) return refuse(reason, EXDEV);
  OwnedDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return errno == ELOOP || refuse(reason, errno);  // a link holds no bytes of its own
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return refuse(reason, errno);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != source.facts().size) return true;
  if (const int error = compareDataRanges(in, fd.get(), source.facts().size, same)) return refuse(reason, error);
  return true;
}

bool LinuxFileOps::inodeNumbersLast(const std::string& directory) const { return inodeNumbersLastAt(directory); }

bool LinuxFileOps::syncFile(const std::string& path, std::string* reason) {
  const OwnedDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) return refuse(reason, errno);
  return true;
}

std::unique_ptr<NewFile> LinuxFileOps::createNewFile(const std::string& directory, std::string* reason) {
  OwnedDescriptor dir = openDirectory(directory);
  if (!dir.valid()) {
    refuse(reason, errno);
    return nullptr;
  }
  auto file = std::make_unique<PosixNewFile>(std::move(dir));
  if (!file->create(reason)) return nullptr;
  return file;
}

std::unique_ptr<RemovableFile> LinuxFileOps::openForRemoval(const std::string& directory, const std::string& name,
                                                            std::string* reason) {
  // The directory's own path may pass through links (the operator's layout);
  // the entry itself is never followed, and it is removed from the very
  // directory in which it was checked.
  OwnedDescriptor dir = openDirectory(directory);
  if (!dir.valid()) {
    refuse(reason, errno);
    return nullptr;
  }
  FileFacts facts;
  ReadLease lease;
  OwnedDescriptor file = openLeased(dir.get(), name, &facts, &lease, reason);
  if (!file.valid()) return nullptr;
  return std::make_unique<PosixRemovableFile>(directory, std::move(dir), name, std::move(file), facts,
                                              std::move(lease));
}

bool LinuxFileOps::syncDirectory(const std::string& directory, std::string* reason) {
  const OwnedDescriptor dir = openDirectory(directory);
  if (!dir.valid()) return refuse(reason, errno);
  if (const int error = syncDirectoryEntries(dir.get())) return refuse(reason, error);
  return true;
}

void LinuxFileOps::removeLeftovers(const std::string& directory) {
  const OwnedDescriptor dir = openDirectory(directory);
  if (!dir.valid()) return;
  const std::vector<Listed> entries = entriesOf(dir.get());
  for (const Listed& entry : entries) {
    if (isHiddenNewFileName(entry.name)) removeLeftover(dir.get(), entry.name, entries);
  }
}

bool LinuxFileOps::putBack(const std::string& directory, const std::string& held, const std::string& name,
                           std::string* reason) {
  if (!isHeldUploadName(held)) return refuse(reason, EINVAL);
  const OwnedDescriptor dir = openDirectory(directory);
  if (!dir.valid() || ::renameat2(dir.get(), held.c_str(), dir.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
    return refuse(reason, errno);
  }
  if (const int error = syncDirectoryEntries(dir.get())) return refuse(reason, error);
  return true;
}

std::string LinuxFileOps::recordsLocation() const { return statePlace().path; }

std::unique_ptr<CopyRecords> LinuxFileOps::openRecords(std::string* reason) {
  const StatePlace place = statePlace();
  if (place.noHome) {
    refuse(reason, kNoHome);
    return nullptr;
  }
  const std::string& location = place.path;
  // Missing directories below the place they are made from are made for this
  // user alone, as those of a user's state are; existing ones are left as they are.
  const std::size_t from = place.madeFrom == "/" ? 1 : place.madeFrom.size() + 1;
  for (std::size_t slash = location.find('/', from); slash != std::string::npos;
       slash = location.find('/', slash + 1)) {
    if (::mkdir(location.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) break;  // the last mkdir says why
  }
  if (::mkdir(location.c_str(), 0700) != 0 && errno != EEXIST) {
    // What to do about it, on the same line: make it as root, or name another place.
    *reason = hostReason(errno) + std::string(kCannotMake);
    return nullptr;
  }
  OwnedDescriptor dir(::open(location.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!dir.valid() && errno != ELOOP && errno != ENOTDIR) {
    refuse(reason, errno);
    return nullptr;
  }
  // systemd makes a StateDirectory= of mode 0755: no one else may write in it, which is what counts.
  if (!dir.valid() || ::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 022) != 0) {
    refuse(reason, kNotPrivate);
    return nullptr;
  }
  return std::make_unique<PosixCopyRecords>(std::move(dir));
}

}  // namespace darvelo
