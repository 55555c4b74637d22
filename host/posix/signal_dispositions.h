// Signal dispositions on a POSIX host: changed for a while, put back as found.
#pragma once

#include <signal.h>

#include <cstddef>
#include <span>

namespace darvelo {

/// An action that runs `handler` (or is SIG_IGN, SIG_DFL) with `flags` and
/// with `blocked` held back while it runs.
struct sigaction signalAction(void (*handler)(int), int flags = 0, std::span<const int> blocked = {});

// Whether a signal that the process was started ignoring gets the new action.
enum class FoundIgnored { kStaysIgnored, kChanged };

// The dispositions of a few signals, changed while the object lives.
class SignalDispositions {
 public:
  /// Gives each of `signals` (four at most) `action`, saving what it had; a
  /// signal found ignored keeps being ignored with kStaysIgnored.
  SignalDispositions(std::span<const int> signals, const struct sigaction& action, FoundIgnored ignored);
  /// Puts each disposition back as found, the last changed first.
  ~SignalDispositions();
  SignalDispositions(const SignalDispositions&) = delete;
  SignalDispositions& operator=(const SignalDispositions&) = delete;

 private:
  static constexpr std::size_t kMost = 4;
  int signals_[kMost] = {};
  struct sigaction saved_[kMost] = {};
  std::size_t count_ = 0;
};

}  // namespace darvelo
