#include "host/posix/posix_board_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/posix/owned_descriptor.h"
#include "host/posix/terminal_session.h"

namespace darvelo {

namespace {

constexpr int kPollMilliseconds = 200;

// The lock lives as long as its descriptor, which no child inherits.
class DescriptorHold final : public FileHold {
 public:
  explicit DescriptorHold(OwnedDescriptor fd) : fd_(std::move(fd)) {}

 private:
  OwnedDescriptor fd_;
};

enum class Attempt { kHeld, kBusy, kNotTaken };

bool busy(int error) { return error == EAGAIN || error == EACCES || error == EWOULDBLOCK; }

// The byte-range lock: exclusive on a descriptor open for writing, shared on one for reading only.
Attempt lockRange(int fd, bool writable, int* error) {
  struct flock range {};
  range.l_type = static_cast<short>(writable ? F_WRLCK : F_RDLCK);
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(kBoardLockOffset);
  range.l_len = 1;
#ifdef F_OFD_SETLK
  const int command = F_OFD_SETLK;
#else
  // Without descriptor locks, the process's own: it must then open sort.dat nowhere else.
  const int command = F_SETLK;
#endif
  for (;;) {
    if (::fcntl(fd, command, &range) == 0) return Attempt::kHeld;
    if (errno == EINTR) continue;
    *error = errno;
    return busy(errno) ? Attempt::kBusy : Attempt::kNotTaken;
  }
}

// The lock that keeps out the other runs that may only read the table, here.
Attempt lockWhole(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Attempt::kHeld;
    if (errno == EINTR) continue;
    // NFS gives flock as a byte-range write lock, which a read-only
    // descriptor cannot take: the shared lock is then all there is.
    return errno == EWOULDBLOCK ? Attempt::kBusy : Attempt::kHeld;
  }
}

// Until a signal or a key comes, or the time to try again.
void pause(const LockWait& wait) {
  pollfd wake{signalWakeDescriptor(), POLLIN, 0};
  const int ready = ::poll(&wake, wake.fd >= 0 ? 1 : 0, kPollMilliseconds);
  if ((ready < 0 && errno == EINTR) || (ready > 0 && wake.revents != 0)) {
    if (wait.interrupted) wait.interrupted();
  }
}

}  // namespace

BoardLock lockBoardFile(const std::string& path, const LockWait& wait) {
  constexpr int kFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  struct stat info {};
  // A table that is no file (a pipe that a program fills for each run) has
  // no lock to share; a pipe is not even opened here, since an open would
  // let its writer start before the run reads it.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  bool writable = true;
  OwnedDescriptor fd(::open(path.c_str(), O_RDWR | kFlags));
  if (!fd.valid() && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
    writable = false;
    fd = OwnedDescriptor(::open(path.c_str(), O_RDONLY | kFlags));
  }
  // A table that cannot be opened is the load's to report.
  if (!fd.valid()) return {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  bool told = false;
  auto waitOnce = [&] {
    if (!told && wait.waiting) wait.waiting();
    told = true;
    pause(wait);
  };
  for (;;) {
    int error = 0;
    const Attempt range = lockRange(fd.get(), writable, &error);
    if (range == Attempt::kNotTaken) return {nullptr, std::strerror(error)};
    if (range == Attempt::kBusy) {
      waitOnce();
      continue;
    }
    break;
  }
  while (!writable && lockWhole(fd.get()) == Attempt::kBusy) waitOnce();
  return {std::make_unique<DescriptorHold>(std::move(fd)), {}};
}

}  // namespace darvelo
