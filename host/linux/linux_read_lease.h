// A read lease on an open descriptor: Linux's own test that no other process
// has a file open for writing. The kernel grants one only while no process
// has the file open for writing; a process that opens it for writing (or
// truncates it) later breaks it, which the kernel tells by a signal. Every
// lease of either program breaks by the one signal of this file (a real-time
// one that no other part uses: the terminal session has SIGIO), and its one
// handler notes the break, so that the lease tells that it broke from then
// on, and gives the lease up at once (or leaves the writer waiting until the
// lease is given up, for a holder that asks so).
//
// The handler can reach nothing but process-wide state: it finds the lease
// that broke by the descriptor the kernel names (siginfo's si_fd), in one
// table of the leases that stand and whether a writer broke each. That table
// and the handler's count of users are the only globals here.
#pragma once

#include <string>

namespace darvelo {

/// Why the kernel refused a lease, by the errno of F_SETLEASE; kSetUp when
/// no lease was asked for (no room in the table, the break signal not routed).
enum class LeaseRefusal { kNone, kWriterHasIt, kNotOwner, kNoLeasesHere, kSetUp };

/// The refusal that errno `error` of F_SETLEASE tells: EAGAIN a writer has the
/// file open; EACCES and EPERM a file of another user without CAP_LEASE; any
/// other (EINVAL) a file system without leases.
LeaseRefusal leaseRefusalOf(int error);

class ReadLease {
 public:
  /// What a writer's open waits for: nothing (the handler gives the lease up
  /// at once), or until the holder gives the lease up (or the kernel's
  /// lease-break-time passes), as a holder that must finish first asks.
  enum class OnBreak { kGiveUp, kHoldTheWriter };

  /// No lease; take() takes one.
  ReadLease() = default;
  ReadLease(ReadLease&& other) noexcept;
  ReadLease& operator=(ReadLease&& other) noexcept;
  ReadLease(const ReadLease&) = delete;
  ReadLease& operator=(const ReadLease&) = delete;
  /// Gives the lease up. The descriptor stays open: it is the caller's.
  ~ReadLease();

  /// Takes a lease on `fd`, opened for reading only, given up before this
  /// object takes another; 0, or the errno of the refusal (refusal() says why).
  int take(int fd, OnBreak onBreak = OnBreak::kGiveUp);
  /// Takes the lease on the same descriptor again, as after giveUp() or a
  /// break: refused (EAGAIN) while a writer has the file open. What broke()
  /// says stays: a writer that came and went in between is still told.
  int takeAgain();
  /// Gives the lease up: a writer that waits for it goes on.
  void giveUp();

  /// Whether a lease was taken (and not refused) on a descriptor.
  bool taken() const { return slot_ >= 0; }
  /// Why the last take was refused; kNone when it was not.
  LeaseRefusal refusal() const { return refusal_; }
  /// Whether a writer broke the lease since it was first taken, or it stands
  /// no longer. False when none was taken.
  bool broke() const;

 private:
  void free();

  int fd_ = -1;
  int slot_ = -1;  // the lease's row of the handler's table, -1 when none
  LeaseRefusal refusal_ = LeaseRefusal::kNone;
};

/// While one lives, the break signal of leases has its handler; route() sends
/// the break of a lease on a descriptor to it. For a lease that is no read
/// lease (a write lease taken for a moment): its break is given up at once.
class LeaseBreakSignal {
 public:
  LeaseBreakSignal();
  ~LeaseBreakSignal();
  LeaseBreakSignal(const LeaseBreakSignal&) = delete;
  LeaseBreakSignal& operator=(const LeaseBreakSignal&) = delete;

  /// Makes the break of a lease on `fd` raise the signal; 0 or the errno.
  static int route(int fd);
};

}  // namespace darvelo
