// A byte sink that keeps what it was given, for tests: standard output in
// stream mode, or a printer that can be told to fail.
#pragma once

#include <string>

#include "console/display.h"

namespace darvelo {

class RecordingSink final : public ByteSink {
 public:
  /// Keeps `bytes`; raises the failure set by failWith (nothing kept) when there is one.
  void write(Bytes bytes, CallPlace where) override {
    if (failure_ != 0) raiseFailure(failure_, where);
    bytes_ += bytes;
    ++writes_;
  }
  void flush() override { ++flushes_; }

  /// Every later write raises `errorNumber` (0: writes succeed again).
  void failWith(int errorNumber) { failure_ = errorNumber; }

  const std::string& bytes() const { return bytes_; }
  int writes() const { return writes_; }
  int flushes() const { return flushes_; }

 private:
  std::string bytes_;
  int writes_ = 0;
  int flushes_ = 0;
  int failure_ = 0;
};

}  // namespace darvelo
