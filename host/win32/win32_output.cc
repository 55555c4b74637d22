/*
 * Both sinks push their bytes through WriteFile in bounded pieces and go on from wherever a short
 * write stopped. They part on failure: standard output drops what it could not send and carries
 * on, while the printer turns the Windows error into a failure number and raises it at the
 * caller's place. Standard output gathers small writes before sending, whereas the printer opens
 * its device on the first non-empty write and keeps that handle until it is destroyed.
 */
#include "host/win32/win32_output.h"

#include <windows.h>

#include <algorithm>

namespace darvelo {

namespace {

constexpr std::size_t kSendThreshold = 64 * 1024;

// WriteFile takes its count as a DWORD, so the size is cut to 1 MiB before the cast.
DWORD chunkOf(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20)); }

}  // namespace

Win32StandardOutput::~Win32StandardOutput() { flush(); }

void Win32StandardOutput::write(Bytes bytes, CallPlace) {
  pending_ += bytes;
  if (pending_.size() >= kSendThreshold) flush();
}

void Win32StandardOutput::flush() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  // This view points into pending_, which therefore must stay untouched until the loop ends.
  Bytes rest = pending_;
  while (!rest.empty() && out != nullptr && out != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    // A reader that has gone, or any other failure: the rest is dropped.
    if (!::WriteFile(out, rest.data(), chunkOf(rest.size()), &written, nullptr) || written == 0) break;
    rest.remove_prefix(written);
  }
  pending_.clear();
}

int win32PrinterFailure(unsigned long errorCode) {
  switch (errorCode) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
      return error::kDeviceUnavailable;
    case ERROR_OUT_OF_PAPER:
      return error::kOutOfPaper;
    case ERROR_GEN_FAILURE:
    case ERROR_WRITE_FAULT:
      return error::kDeviceFault;
    case ERROR_NOT_READY:
    case ERROR_SEM_TIMEOUT:
      return error::kDeviceTimeout;
    default:
      return error::kDeviceIoError;
  }
}

Win32Printer::~Win32Printer() {
  if (printer_ != nullptr) ::CloseHandle(printer_);
}

void Win32Printer::write(Bytes bytes, CallPlace where) {
  if (bytes.empty()) return;
  if (printer_ == nullptr) {
    const HANDLE handle =
        ::CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // printer_ is still null here, so a later write tries the open again.
    if (handle == INVALID_HANDLE_VALUE) raiseFailure(win32PrinterFailure(::GetLastError()), where);
    printer_ = handle;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(printer_, bytes.data(), chunkOf(bytes.size()), &written, nullptr)) {
      raiseFailure(win32PrinterFailure(::GetLastError()), where);
    }
    if (written == 0) raiseFailure(error::kDeviceUnavailable, where);  // it takes no byte
    bytes.remove_prefix(written);
  }
}

}  // namespace darvelo
