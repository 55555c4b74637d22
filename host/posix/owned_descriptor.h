// The host's one owner of an open file descriptor.
#pragma once

namespace darvelo {

// An open file descriptor, closed when it goes.
class OwnedDescriptor {
 public:
  OwnedDescriptor() = default;
  explicit OwnedDescriptor(int fd) : fd_(fd) {}
  ~OwnedDescriptor() { reset(); }
  OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd_(other.release()) {}
  OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept;
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  /// Hands the descriptor over, open; this object holds none after.
  int release() noexcept;
  /// Closes the descriptor, if any, ignoring what close reports.
  void reset() noexcept;
  /// Closes the descriptor; the error number close reports, 0 for none.
  int close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace darvelo
