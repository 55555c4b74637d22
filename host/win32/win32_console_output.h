// Byte sinks on Windows: standard output, buffered, and the printer.
#pragma once

#include <string>
#include <string_view>

#include "console/display.h"
#include "host/win32/win32_console.h"
#include "text/text_value.h"

namespace darvelo {

/// Writes all of `bytes` to `handle`, again after short writes; 0 when all
/// went out, else the Windows error of the write that failed (a full disk,
/// ERROR_NO_DATA or ERROR_BROKEN_PIPE when the reader has gone), the rest
/// dropped. No handle is no failure: the program was started without one.
unsigned long writeAll(ConsoleHandle handle, Bytes bytes);

/// writeAll, its failure left untold.
void writeAllQuietly(ConsoleHandle handle, Bytes bytes);

/// The line that tells a failed write to standard output or standard error:
/// "write error: REASON" for Windows error `errorCode`, in the system's words.
std::string win32WriteErrorLine(unsigned long errorCode);

// Standard output in stream mode, and the plain output of the failure report
// on the console: bytes kept until flush, or until 64 KB pile up, then
// written unchanged (a console shows them in its own code page).
class Win32StandardOutputSink final : public ByteSink {
 public:
  explicit Win32StandardOutputSink(ConsoleHandle out = standardOutputHandle()) : out_(out) {}
  /// Sends what is still kept.
  ~Win32StandardOutputSink() override;
  Win32StandardOutputSink(const Win32StandardOutputSink&) = delete;
  Win32StandardOutputSink& operator=(const Win32StandardOutputSink&) = delete;

  /// Keeps `bytes`; never raises (a reader that has gone takes them, and the failure is kept).
  void write(Bytes bytes, CallPlace where) override;
  /// Sends everything kept.
  void flush() override;
  /// The Windows error of the first write that failed; 0 while none has.
  unsigned long writeError() const { return writeError_; }

 private:
  ConsoleHandle out_;
  std::string pending_;
  unsigned long writeError_ = 0;
};

// The first printer, PRN, opened at the first byte echoed to it.
class Win32PrinterSink final : public ByteSink {
 public:
  /// `path`: the device (or, in tests, a file) to open; `readyTimeoutMs`: how
  /// long one write may wait for the printer before it counts as not ready.
  explicit Win32PrinterSink(std::wstring path = L"PRN", int readyTimeoutMs = 20000)
      : path_(std::move(path)), readyTimeoutMs_(readyTimeoutMs) {}
  /// Closes the printer.
  ~Win32PrinterSink() override;
  Win32PrinterSink(const Win32PrinterSink&) = delete;
  Win32PrinterSink& operator=(const Win32PrinterSink&) = delete;

  /// Sends `bytes` at once; raises at `where` 68 (no printer, or it takes no
  /// byte), 27 (out of paper), 25 (device fault), 24 (not ready, or a write
  /// not done within the timeout) or 57 (any other trouble), each naming the
  /// printer and the reason.
  void write(Bytes bytes, CallPlace where) override;
  /// Nothing is kept, so nothing to send.
  void flush() override {}

 private:
  /// Raises failure `errorNumber` at `where`, naming the printer, for `reason`.
  [[noreturn]] void raiseNamed(int errorNumber, std::string_view reason, CallPlace where) const;
  /// Raises the failure for Windows error `errorCode`, naming the printer and the system's reason.
  [[noreturn]] void fail(unsigned long errorCode, CallPlace where) const;

  std::wstring path_;
  int readyTimeoutMs_;
  ConsoleHandle printer_ = nullptr;
  ConsoleHandle done_ = nullptr;   // the event a write signals when it is done
  unsigned long long offset_ = 0;  // where the next write goes in a file; a device ignores it
};

/// The failure number for a printer error `errorCode` (a Windows error code).
int printerFailureForWindowsError(unsigned long errorCode);

}  // namespace darvelo
