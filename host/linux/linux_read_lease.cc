#include "host/linux/linux_read_lease.h"

#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "host/posix/signal_dispositions.h"

namespace darvelo {

namespace {

constexpr std::size_t kSlots = 8;

// What the handler of a lease's break reads and writes: the descriptor of
// each lease that stands, whether a writer broke it, and whether its break
// is given up at once.
struct LeaseBreaks {
  std::atomic<int> fd[kSlots] = {-1, -1, -1, -1, -1, -1, -1, -1};
  std::atomic<bool> broken[kSlots] = {};
  std::atomic<bool> holdsWriter[kSlots] = {};
};
LeaseBreaks gBreaks;

// The handler's users, and the dispositions it put aside while it has any;
// never touched by the handler.
struct BreakHandler {
  std::mutex lock;
  int users = 0;
  std::optional<SignalDispositions> set;
};
BreakHandler gHandler;

// The signal that tells of a lease's break: a real-time one, which no other
// part of the programs uses, and which queues one notice per break.
int breakSignal() { return SIGRTMIN + 1; }

// Notes the break of the lease on the descriptor the kernel names, and gives
// it up at once unless its holder keeps the writer waiting. A lease that no
// row names (a write lease taken for a moment) is given up at once.
extern "C" void onLeaseBreak(int, siginfo_t* info, void*) {
  if (info->si_code != POLL_MSG) return;  // not a lease's break: no descriptor is named
  const int saved = errno;
  bool giveUp = true;
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (gBreaks.fd[i].load() != info->si_fd) continue;
    gBreaks.broken[i].store(true);
    if (gBreaks.holdsWriter[i].load()) giveUp = false;
  }
  if (giveUp) ::fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
  errno = saved;
}

// Sets the handler for one more user.
void useHandler() {
  const std::lock_guard<std::mutex> held(gHandler.lock);
  if (gHandler.users == 0) {
    struct sigaction action {};
    action.sa_sigaction = onLeaseBreak;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    const int signal[] = {breakSignal()};
    gHandler.set.emplace(std::span<const int>(signal), action, FoundIgnored::kChanged);
  }
  ++gHandler.users;
}

// Puts the signal's disposition back once its last user is gone; only after
// that user's lease is given up, so that no break comes to no handler.
void leaveHandler() {
  const std::lock_guard<std::mutex> held(gHandler.lock);
  if (--gHandler.users == 0) gHandler.set.reset();
}

}  // namespace

LeaseRefusal leaseRefusalOf(int error) {
  if (error == 0) return LeaseRefusal::kNone;
  if (error == EAGAIN) return LeaseRefusal::kWriterHasIt;
  return error == EACCES || error == EPERM ? LeaseRefusal::kNotOwner : LeaseRefusal::kNoLeasesHere;
}

ReadLease::ReadLease(ReadLease&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      slot_(std::exchange(other.slot_, -1)),
      refusal_(std::exchange(other.refusal_, LeaseRefusal::kNone)) {}

ReadLease& ReadLease::operator=(ReadLease&& other) noexcept {
  if (this != &other) {
    free();
    fd_ = std::exchange(other.fd_, -1);
    slot_ = std::exchange(other.slot_, -1);
    refusal_ = std::exchange(other.refusal_, LeaseRefusal::kNone);
  }
  return *this;
}

ReadLease::~ReadLease() { free(); }

void ReadLease::free() {
  if (slot_ < 0) return;
  // The lease first, then its row, then the handler.
  ::fcntl(fd_, F_SETLEASE, F_UNLCK);
  gBreaks.broken[slot_].store(false);
  gBreaks.holdsWriter[slot_].store(false);
  gBreaks.fd[slot_].store(-1);
  slot_ = -1;
  fd_ = -1;
  leaveHandler();
}

int ReadLease::take(int fd, OnBreak onBreak) {
  free();
  refusal_ = LeaseRefusal::kSetUp;
  useHandler();
  int slot = -1;
  for (std::size_t i = 0; i < kSlots && slot < 0; ++i) {
    int unused = -1;
    if (gBreaks.fd[i].compare_exchange_strong(unused, fd)) slot = static_cast<int>(i);
  }
  if (slot < 0) {
    leaveHandler();
    return ENOLCK;
  }
  gBreaks.broken[slot].store(false);
  gBreaks.holdsWriter[slot].store(onBreak == OnBreak::kHoldTheWriter);
  fd_ = fd;
  slot_ = slot;
  int error = LeaseBreakSignal::route(fd);
  if (error == 0) {
    error = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 0 : errno;
    refusal_ = leaseRefusalOf(error);
  }
  if (error != 0) {
    free();
    errno = error;
  }
  return error;
}

int ReadLease::takeAgain() {
  if (slot_ < 0) return EBADF;
  const int error = ::fcntl(fd_, F_SETLEASE, F_RDLCK) == 0 ? 0 : errno;
  // The row stays: what a break noted is kept, and a refusal leaves no lease.
  return error;
}

void ReadLease::giveUp() {
  if (slot_ >= 0) ::fcntl(fd_, F_SETLEASE, F_UNLCK);
}

bool ReadLease::broke() const {
  if (slot_ < 0) return false;
  return gBreaks.broken[slot_].load() || ::fcntl(fd_, F_GETLEASE) != F_RDLCK;
}

LeaseBreakSignal::LeaseBreakSignal() { useHandler(); }

LeaseBreakSignal::~LeaseBreakSignal() { leaveHandler(); }

int LeaseBreakSignal::route(int fd) { return ::fcntl(fd, F_SETSIG, breakSignal()) == 0 ? 0 : errno; }

}  // namespace darvelo
