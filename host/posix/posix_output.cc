/*
 * Carries bytes to a descriptor in two ways. Standard output piles up in pending_ and leaves
 * through writeAll, where a failure is kept as a number and never raised. Printer bytes go
 * straight to the device, and trouble there is raised at the caller's place, after
 * printerFailureFor has turned errno into a failure number.
 */
#include "host/posix/posix_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace darvelo {

namespace {

// Compared after the new bytes are appended, so one large write goes out whole within the same
// call.
constexpr std::size_t kSendThreshold = std::size_t{64} * 1024;

// Keeps SIGPIPE from ending the process while it lives; one raised by a
// write to a pipe without reader is taken away before the mask is put back.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    // While blocked, a SIGPIPE stays pending for this thread and the write returns EPIPE instead.
    pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
  }
  ~SigpipeHold() {
    if (raised_) {
      // A zero timeout makes sigtimedwait a poll: it takes what is pending and fails at once when
      // nothing is left.
      const timespec now{};
      while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
      }
    }
    // Must come after the draining: unblocking with a SIGPIPE still pending would deliver it.
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;
  void noteRaised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t saved_;
  bool raised_ = false;
};

}  // namespace

int writeAll(int fd, Bytes bytes) {
  SigpipeHold hold;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A write of nothing at all would be tried for ever.
      const int failure = n < 0 ? errno : EIO;
      if (failure == EPIPE) hold.noteRaised();
      return failure;
    }
  }
  return 0;
}

void writeAllQuietly(int fd, Bytes bytes) { writeAll(fd, bytes); }

std::string writeErrorLine(int errorCode) { return std::string("write error: ") + std::strerror(errorCode); }

// The descriptor is not owned by the sink, so it must still be open here.
StandardOutputSink::~StandardOutputSink() { flush(); }

void StandardOutputSink::write(Bytes bytes, CallPlace) {
  pending_ += bytes;
  if (pending_.size() >= kSendThreshold) flush();
}

void StandardOutputSink::flush() {
  if (pending_.empty()) return;
  const int failure = writeAll(fd_, pending_);
  // A success gives 0 and changes nothing; after EPIPE, a later ENOSPC does not replace it.
  if (writeError_ == 0) writeError_ = failure;
  // Cleared after a failure too, so the same bytes are not sent again and a dead output cannot
  // make the buffer grow.
  pending_.clear();
}

int printerFailureFor(int errorCode) {
  switch (errorCode) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return error::kDeviceUnavailable;
    case ENOSPC:
      return error::kOutOfPaper;
    case EIO:
      return error::kDeviceFault;
    case EAGAIN:
    case ETIMEDOUT:
      return error::kDeviceTimeout;
    default:
      return error::kDeviceIoError;
  }
}

void PrinterSink::write(Bytes bytes, CallPlace where) {
  if (bytes.empty()) return;
  // Opened once and kept for later writes; after a failed open the descriptor stays invalid, so
  // the next write tries again.
  if (!printer_.valid()) {
    // Non-blocking, so that a printer that is not ready cannot hold the run
    // for longer than the timeout.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) fail(errno, where);
    printer_ = OwnedDescriptor(fd);
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(printer_.get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      raiseNamedFailure(error::kDeviceUnavailable, "printer " + path_, "it takes no byte", where);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Each wait has the full timeout, so the limit is on one pause of the printer, not on the
      // whole write.
      waitUntilReady(where);
    } else if (errno != EINTR) {
      fail(errno, where);
    }
  }
}

void PrinterSink::waitUntilReady(CallPlace where) {
  pollfd ready{printer_.get(), POLLOUT, 0};
  for (;;) {
    const int n = ::poll(&ready, 1, readyTimeoutMs_);
    // An error or hang-up also counts as ready; the write that follows then reports its errno.
    if (n > 0) return;
    if (n == 0) {
      raiseNamedFailure(error::kDeviceTimeout, "printer " + path_,
                        "not ready within " + std::to_string(readyTimeoutMs_) + " ms", where);
    }
    if (errno != EINTR) fail(errno, where);
  }
}

void PrinterSink::fail(int errorCode, CallPlace where) const {
  raiseNamedFailure(printerFailureFor(errorCode), "printer " + path_, std::strerror(errorCode), where);
}

}  // namespace darvelo
