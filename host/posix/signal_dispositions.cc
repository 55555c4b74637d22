/*
 * Saves each signal's disposition before changing it, and uses the saved entries as a stack that
 * the destructor unwinds.
 */
#include "host/posix/signal_dispositions.h"

namespace darvelo {

struct sigaction signalAction(void (*handler)(int), int flags, std::span<const int> blocked) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  for (const int signal : blocked) sigaddset(&action.sa_mask, signal);
  return action;
}

SignalDispositions::SignalDispositions(std::span<const int> signals, const struct sigaction& action,
                                       FoundIgnored ignored) {
  for (const int signal : signals) {
    if (count_ == kMost) break;
    struct sigaction& saved = saved_[count_];
    // A signal the system refuses takes no entry: count_ stays, and the next signal reuses the
    // slot.
    if (::sigaction(signal, nullptr, &saved) != 0) continue;
    signals_[count_++] = signal;
    if (ignored == FoundIgnored::kStaysIgnored && saved.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

SignalDispositions::~SignalDispositions() {
  // Backwards matters for a signal listed twice: its second entry holds the new action, its first
  // the original.
  while (count_ > 0) {
    --count_;
    ::sigaction(signals_[count_], &saved_[count_], nullptr);
  }
}

}  // namespace darvelo
