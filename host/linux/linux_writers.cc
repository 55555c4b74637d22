#include "host/linux/linux_writers.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>

namespace darvelo {

Writers writersOf(int fd) {
  // The break of the lease, should a writer come in the moment it stands,
  // is signalled by SIGURG, which the program leaves at its default (ignored).
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return Writers::kUnknown;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return errno == EAGAIN ? Writers::kSome : Writers::kUnknown;
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  return Writers::kNone;
}

}  // namespace darvelo
