// A handle of the system, closed when it goes by the call that closes its kind.
#pragma once

#include <windows.h>

namespace darvelo {

template <BOOL(WINAPI* Close)(HANDLE)>
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() {
    if (valid()) Close(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

using OwnedHandle = ScopedHandle<::CloseHandle>;  // files, processes, threads
using FindHandle = ScopedHandle<::FindClose>;     // a directory listing

}  // namespace darvelo
