#include "host/win32/win32_console_output.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "host/win32/win32_names.h"

namespace darvelo {

namespace {

constexpr std::size_t kSendThreshold = 64 * 1024;
constexpr DWORD kLargestWrite = 1 << 20;  // one WriteFile at a time takes at most this much

HANDLE handleOf(ConsoleHandle handle) { return static_cast<HANDLE>(handle); }

// The smaller value is chosen in size_t before the cast, so a length beyond 32 bits cannot wrap to
// a small or zero DWORD.
DWORD chunkSize(Bytes bytes) { return static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kLargestWrite)); }

}  // namespace

unsigned long writeAll(ConsoleHandle handle, Bytes bytes) {
  if (handle == nullptr) return 0;
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handleOf(handle), bytes.data(), chunkSize(bytes), &written, nullptr)) return ::GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;  // a handle that takes no byte would take none ever
    bytes.remove_prefix(written);
  }
  return 0;
}

void writeAllQuietly(ConsoleHandle handle, Bytes bytes) { writeAll(handle, bytes); }

std::string win32WriteErrorLine(unsigned long errorCode) { return "write error: " + win32ErrorText(errorCode); }

Win32StandardOutputSink::~Win32StandardOutputSink() { flush(); }

void Win32StandardOutputSink::write(Bytes bytes, CallPlace) {
  pending_ += bytes;
  if (pending_.size() >= kSendThreshold) flush();
}

void Win32StandardOutputSink::flush() {
  if (pending_.empty()) return;
  const unsigned long failure = writeAll(out_, pending_);
  if (writeError_ == 0) writeError_ = failure;
  pending_.clear();
}

int printerFailureForWindowsError(unsigned long errorCode) {
  switch (errorCode) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return error::kDeviceUnavailable;
    case ERROR_OUT_OF_PAPER:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return error::kOutOfPaper;
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return error::kDeviceFault;
    case ERROR_NOT_READY:
    case ERROR_SEM_TIMEOUT:
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT:
      return error::kDeviceTimeout;
    default:
      return error::kDeviceIoError;
  }
}

void Win32PrinterSink::raiseNamed(int errorNumber, std::string_view reason, CallPlace where) const {
  raiseNamedFailure(errorNumber, "printer " + bytesOrMarks(path_), reason, where);
}

void Win32PrinterSink::fail(unsigned long errorCode, CallPlace where) const {
  raiseNamed(printerFailureForWindowsError(errorCode), win32ErrorText(errorCode), where);
}

Win32PrinterSink::~Win32PrinterSink() {
  if (printer_ != nullptr) ::CloseHandle(handleOf(printer_));
  if (done_ != nullptr) ::CloseHandle(handleOf(done_));
}

void Win32PrinterSink::write(Bytes bytes, CallPlace where) {
  if (bytes.empty()) return;
  if (printer_ == nullptr) {
    // Overlapped, so that a printer that is not ready cannot hold the run
    // for longer than the timeout.
    const HANDLE printer = ::CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    // Raised before printer_ is set, so after a failed open the next write tries to open again.
    if (printer == INVALID_HANDLE_VALUE) fail(::GetLastError(), where);
    printer_ = printer;
    done_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done_ == nullptr) raiseNamed(error::kDeviceIoError, win32ErrorText(::GetLastError()), where);
  }
  while (!bytes.empty()) {
    OVERLAPPED overlapped{};
    // An overlapped write uses this position instead of a file pointer; without it each piece
    // would land at byte 0 of a file.
    overlapped.Offset = static_cast<DWORD>(offset_);
    overlapped.OffsetHigh = static_cast<DWORD>(offset_ >> 32);
    overlapped.hEvent = handleOf(done_);
    DWORD written = 0;
    if (!::WriteFile(handleOf(printer_), bytes.data(), chunkSize(bytes), nullptr, &overlapped)) {
      const DWORD started = ::GetLastError();
      if (started != ERROR_IO_PENDING) fail(started, where);
      // The wait starts afresh for each piece. On a timeout the write is cancelled and waited out
      // before the raise, because until it ends the system still uses this frame's `overlapped`
      // and the caller's bytes.
      if (::WaitForSingleObject(handleOf(done_), static_cast<DWORD>(readyTimeoutMs_)) != WAIT_OBJECT_0) {
        ::CancelIoEx(handleOf(printer_), &overlapped);
        ::GetOverlappedResult(handleOf(printer_), &overlapped, &written, TRUE);  // the cancelled write is over
        raiseNamed(error::kDeviceTimeout, "not ready within " + std::to_string(readyTimeoutMs_) + " ms", where);
      }
    }
    if (!::GetOverlappedResult(handleOf(printer_), &overlapped, &written, TRUE)) {
      fail(::GetLastError(), where);
    }
    if (written == 0) raiseNamed(error::kDeviceUnavailable, "it takes no byte", where);
    bytes.remove_prefix(written);
    offset_ += written;
  }
}

}  // namespace darvelo
