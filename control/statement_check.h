// The check made before every statement of the program's logic: it acts on
// the break, pause and printer-echo keys recorded since the last check, so a
// key never cuts an operation in half.
#pragma once

#include <string>

#include "control/keyboard.h"

namespace darvelo {

class Console;

// Thrown by the statement check when a break is pending; caught, like every
// run failure, only by the run's one ending place.
struct BreakStop {};

class StatementCheck {
 public:
  static constexpr char kPauseKey = 19;        // Ctrl+S
  static constexpr char kPrinterEchoKey = 16;  // Ctrl+P

  StatementCheck(KeyboardHost& keyboard, Console& console) : keyboard_(keyboard), console_(console) {}

  /// Before a statement: returns at once when nothing arrived; otherwise takes
  /// the key events, waits out a pause, and throws BreakStop when a break is pending.
  void operator()() {
    if (keyboard_.eventsWaiting()) [[unlikely]]
      actOnEvents();
  }

  /// After a host wait that a signal or a key byte cut short (a pipe with no
  /// writer): acts on the key events as a statement check does, looking even
  /// when nothing is flagged, so the wait's wake-up is used up.
  void afterInterruptedWait() { actOnEvents(); }

  /// A break that the program takes as its own (a command it ran ended by
  /// the break key): the break stop, at once.
  [[noreturn]] void takeBreak() {
    breakPending_ = true;
    actOnEvents();
    throw BreakStop{};
  }

  /// Obeys a stop asked for (the suspend key) and a continue: the terminal
  /// given back as at the end of a run, the process stopped, and once it
  /// goes on the screen taken and drawn again. Whether either came.
  bool followStops();

  /// The program's own keyboard buffer: bytes typed that no key took.
  const std::string& typeAhead() const { return typeAhead_; }
  /// Empties the program's keyboard buffer (the break stop and the key prompt).
  void emptyTypeAhead() { typeAhead_.clear(); }
  bool paused() const { return paused_; }
  /// Whether a terminating signal (SIGTERM, SIGHUP) ended the run.
  bool terminated() const { return terminated_; }

 private:
  void actOnEvents();
  void take(const KeyArrivals& arrivals);

  KeyboardHost& keyboard_;
  Console& console_;
  std::string typeAhead_;
  bool paused_ = false;
  bool breakPending_ = false;
  bool terminated_ = false;
};

}  // namespace darvelo
