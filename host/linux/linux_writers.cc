#include "host/linux/linux_writers.h"

#include <sys/stat.h>

#include <memory>
#include <utility>

#include "host/linux/linux_file_systems.h"
#include "host/linux/linux_read_lease.h"
#include "host/posix/posix_file_facts.h"

namespace darvelo {

Writers writersOfLeaseRefusal(int error) {
  switch (leaseRefusalOf(error)) {
    case LeaseRefusal::kWriterHasIt:
      return Writers::kSome;
    case LeaseRefusal::kNotOwner:
      return Writers::kNoLeaseRights;
    default:
      return Writers::kNoLeases;
  }
}

Writers writersOf(int fd) {
  // A lease there would say "none" of another machine's writer, or "some" of the server's delegation.
  if (!leasesSeeEveryOpener(fd)) return Writers::kSharedFileSystem;
  // Taken and given up at once.
  ReadLease lease;
  if (const int error = lease.take(fd); error != 0) {
    return lease.refusal() == LeaseRefusal::kSetUp ? Writers::kUnknown : writersOfLeaseRefusal(error);
  }
  return Writers::kNone;
}

namespace {

class LeaseHold final : public FileHold {
 public:
  /// Takes the lease on `fd`; 0, or the errno of the refusal.
  int take(OwnedDescriptor fd) {
    fd_ = std::move(fd);
    return lease_.take(fd_.get());
  }
  int fd() const { return fd_.get(); }
  bool setUpFailed() const { return lease_.refusal() == LeaseRefusal::kSetUp; }

  bool writerCame() const override { return lease_.broke(); }
  bool keepsRemovalOut() const override { return false; }

 private:
  OwnedDescriptor fd_;
  ReadLease lease_;  // given up before its descriptor goes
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
    return {nullptr, {}, hold->setUpFailed() ? Writers::kUnknown : writers};
  }
  // A writer that came and went before the lease stood left its mark on the facts.
  struct stat info {};
  if (::fstat(hold->fd(), &info) != 0 || !sameFileUnchanged(facts, factsOfStat(info))) {
    return {nullptr, "it changed before its copy"};
  }
  return {std::move(hold), {}};
}

}  // namespace darvelo
