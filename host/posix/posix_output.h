// Byte sinks on the POSIX host: standard output, buffered, and the printer.
#pragma once

#include <string>

#include "console/display.h"
#include "host/posix/owned_descriptor.h"
#include "text/text_value.h"

namespace darvelo {

/// Writes all of `bytes` to `fd`, again after EINTR and short writes; 0 when
/// all went out, else the errno value of the write that failed (EPIPE when
/// the reader has gone: the signal does not end the process), the rest dropped.
int writeAll(int fd, Bytes bytes);

/// writeAll, its failure left untold.
void writeAllQuietly(int fd, Bytes bytes);

/// The line that tells a failed write to standard output: "write error:
/// REASON" for errno value `errorCode`.
std::string writeErrorLine(int errorCode);

// Standard output in stream mode: bytes kept until flush, or until 64 KB pile up.
class StandardOutputSink final : public ByteSink {
 public:
  explicit StandardOutputSink(int fd = 1) : fd_(fd) {}
  /// Sends what is still kept.
  ~StandardOutputSink() override;
  StandardOutputSink(const StandardOutputSink&) = delete;
  StandardOutputSink& operator=(const StandardOutputSink&) = delete;

  /// Keeps `bytes`; never raises (a reader that has gone takes them, and the failure is kept).
  void write(Bytes bytes, CallPlace where) override;
  /// Sends everything kept.
  void flush() override;
  /// The errno value of the first write that failed; 0 while none has.
  int writeError() const { return writeError_; }

 private:
  int fd_;
  std::string pending_;
  int writeError_ = 0;
};

// The first printer, opened at the first byte echoed to it.
class PrinterSink final : public ByteSink {
 public:
  /// `readyTimeoutMs`: how long a printer may stay busy before it counts as not ready.
  explicit PrinterSink(std::string path = "/dev/lp0", int readyTimeoutMs = 20000)
      : path_(std::move(path)), readyTimeoutMs_(readyTimeoutMs) {}

  /// Sends `bytes` at once; raises at `where` 68 (no printer, or it takes no
  /// byte), 27 (out of paper, ENOSPC), 25 (fault, EIO), 24 (not ready: EAGAIN
  /// past the timeout, ETIMEDOUT) or 57 (any other trouble).
  void write(Bytes bytes, CallPlace where) override;
  /// Nothing is kept, so nothing to send.
  void flush() override {}

 private:
  void waitUntilReady(CallPlace where);
  /// Raises the failure for errno value `errorCode`, naming the printer and the host's reason.
  [[noreturn]] void fail(int errorCode, CallPlace where) const;

  std::string path_;
  int readyTimeoutMs_;
  OwnedDescriptor printer_;
};

/// The failure number for a printer error `errorCode` (an errno value).
int printerFailureFor(int errorCode);

}  // namespace darvelo
