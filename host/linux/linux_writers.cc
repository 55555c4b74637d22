#include "host/linux/linux_writers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <optional>

#include "host/linux/linux_file_systems.h"
#include "host/posix/posix_file_facts.h"
#include "host/posix/signal_dispositions.h"

namespace darvelo {

Writers writersOfLeaseRefusal(int error) {
  if (error == EAGAIN) return Writers::kSome;
  return error == EACCES || error == EPERM ? Writers::kNoLeaseRights : Writers::kNoLeases;
}

Writers writersOf(int fd) {
  // A lease there would say "none" of another machine's writer, or "some" of the server's delegation.
  if (!leasesSeeEveryOpener(fd)) return Writers::kSharedFileSystem;
  // The break of the lease, should a writer come in the moment it stands,
  // is signalled by SIGURG, which the program leaves at its default (ignored).
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return Writers::kUnknown;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return writersOfLeaseRefusal(errno);
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  return Writers::kNone;
}

namespace {

constexpr std::size_t kHoldSlots = 4;

// What the handler of a held lease's break reads and writes: the descriptors
// of the leases that holds keep, and whether a writer broke each.
struct LeaseBreaks {
  std::atomic<int> fd[kHoldSlots] = {-1, -1, -1, -1};
  std::atomic<bool> broken[kHoldSlots] = {};
};
LeaseBreaks gBreaks;

// The signal that tells of a held lease's break: a real-time one, which no
// other part of the program uses, and which queues one notice per break.
int leaseBreakSignal() { return SIGRTMIN + 1; }

// Gives up at once the lease that a writer is breaking, on the descriptor
// the kernel names, and notes that a writer came.
extern "C" void onHeldLeaseBreak(int, siginfo_t* info, void*) {
  if (info->si_code != POLL_MSG) return;  // not a lease's break: no descriptor is named
  const int saved = errno;
  ::fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
  for (std::size_t i = 0; i < kHoldSlots; ++i) {
    if (gBreaks.fd[i].load() == info->si_fd) gBreaks.broken[i].store(true);
  }
  errno = saved;
}

struct sigaction breakAction() {
  struct sigaction action {};
  action.sa_sigaction = onHeldLeaseBreak;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  return action;
}

class LeaseHold final : public FileHold {
 public:
  LeaseHold()
      : signal_{leaseBreakSignal()},
        handler_(std::span<const int>(signal_, 1), breakAction(), FoundIgnored::kChanged) {}
  ~LeaseHold() override {
    // The lease goes with its descriptor; the handler only after both.
    if (fd_.valid()) ::fcntl(fd_.get(), F_SETLEASE, F_UNLCK);
    fd_.reset();
    if (slot_ >= 0) {
      gBreaks.fd[slot_].store(-1);
      gBreaks.broken[slot_].store(false);
    }
  }
  LeaseHold(const LeaseHold&) = delete;
  LeaseHold& operator=(const LeaseHold&) = delete;

  /// Takes the lease on `fd`; 0, or the errno of the refusal.
  int take(OwnedDescriptor fd) {
    fd_ = std::move(fd);
    for (std::size_t i = 0; i < kHoldSlots && slot_ < 0; ++i) {
      int free = -1;
      if (gBreaks.fd[i].compare_exchange_strong(free, fd_.get())) slot_ = static_cast<int>(i);
    }
    if (slot_ < 0) return ENOLCK;
    gBreaks.broken[slot_].store(false);
    if (::fcntl(fd_.get(), F_SETSIG, signal_[0]) != 0) return errno;
    if (::fcntl(fd_.get(), F_SETLEASE, F_RDLCK) != 0) return errno;
    return 0;
  }
  int fd() const { return fd_.get(); }

  bool writerCame() const override { return gBreaks.broken[slot_].load() || ::fcntl(fd_.get(), F_GETLEASE) != F_RDLCK; }
  bool keepsRemovalOut() const override { return false; }

 private:
  int signal_[1];
  SignalDispositions handler_;  // set before the lease is taken, put back after it is gone
  OwnedDescriptor fd_;
  int slot_ = -1;
};

}  // namespace

HoldOutcome holdByLease(OwnedDescriptor fd, const FileFacts& facts) {
  if (!fd.valid()) return {nullptr, "it cannot be opened to hold it against writers"};
  // There a lease would see only this machine's openers: the settle rule stands in for it.
  if (!leasesSeeEveryOpener(fd.get())) return {nullptr, {}, Writers::kSharedFileSystem};
  auto hold = std::make_unique<LeaseHold>();
  if (const int error = hold->take(std::move(fd)); error != 0) {
    const Writers writers = writersOfLeaseRefusal(error);
    if (writers == Writers::kSome) return {nullptr, "another process holds it open for writing", Writers::kSome};
    return {nullptr, {}, error == ENOLCK ? Writers::kUnknown : writers};
  }
  // A writer that came and went before the lease stood left its mark on the facts.
  struct stat info {};
  if (::fstat(hold->fd(), &info) != 0 || !sameFileUnchanged(facts, factsOfStat(info))) {
    return {nullptr, "it changed before its copy"};
  }
  return {std::move(hold), {}};
}

}  // namespace darvelo
