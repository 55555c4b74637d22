/*
 * Moves and closes a descriptor, leaving -1 behind so that a later reset() closes nothing twice.
 */
#include "host/posix/owned_descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace darvelo {

OwnedDescriptor& OwnedDescriptor::operator=(OwnedDescriptor&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int OwnedDescriptor::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void OwnedDescriptor::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int OwnedDescriptor::close() noexcept {
  // With no descriptor held, close(-1) fails and this returns EBADF.
  const int result = ::close(fd_);
  fd_ = -1;
  return result == 0 ? 0 : errno;
}

}  // namespace darvelo
