#include "host/linux/linux_writers.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>

#include "host/linux/linux_file_systems.h"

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

}  // namespace darvelo
