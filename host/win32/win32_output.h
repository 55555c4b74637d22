// Byte sinks on Windows: standard output, buffered, and the printer PRN.
#pragma once

#include <string>

#include "console/display.h"
#include "text/text_value.h"

namespace darvelo {

// Standard output in stream mode: bytes kept until flush, or until 64 KB pile
// up, then written unchanged (no line-end translation) with WriteFile.
class Win32StandardOutput final : public ByteSink {
 public:
  Win32StandardOutput() = default;
  /// Sends what is still kept.
  ~Win32StandardOutput() override;
  Win32StandardOutput(const Win32StandardOutput&) = delete;
  Win32StandardOutput& operator=(const Win32StandardOutput&) = delete;

  /// Keeps `bytes`; never raises (a reader that has gone takes them silently).
  void write(Bytes bytes, CallPlace where) override;
  /// Sends everything kept.
  void flush() override;

 private:
  std::string pending_;
};

/// The failure number for a printer error (a Windows error code): no printer
/// 68, out of paper 27, a device fault 25, not ready in time 24, else 57.
int win32PrinterFailure(unsigned long errorCode);

// The first printer, opened at the first byte echoed to it.
class Win32Printer final : public ByteSink {
 public:
  explicit Win32Printer(std::wstring path = L"PRN") : path_(std::move(path)) {}
  ~Win32Printer() override;
  Win32Printer(const Win32Printer&) = delete;
  Win32Printer& operator=(const Win32Printer&) = delete;

  /// Sends `bytes` at once; raises at `where` 68, 27, 25, 24 or 57 (win32PrinterFailure),
  /// and 68 when the printer takes no byte.
  void write(Bytes bytes, CallPlace where) override;
  /// Nothing is kept, so nothing to send.
  void flush() override {}

 private:
  std::wstring path_;
  void* printer_ = nullptr;  // the open handle, once opened
};

}  // namespace darvelo
