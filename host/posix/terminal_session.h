// The terminal session: everything a run changes about its terminal and its
// process's signals, set up at once and put back at once, even after a crash.
#pragma once

#include <termios.h>

#include <atomic>
#include <optional>

#include "control/keyboard.h"
#include "host/posix/owned_descriptor.h"
#include "host/posix/signal_dispositions.h"

namespace darvelo {

// The modes of one terminal, changed for as long as the hold lives and put
// back as found when it goes. Should the run die of SIGQUIT or SIGABRT
// meanwhile, the session's crash handler puts them back.
class TerminalModeHold {
 public:
  /// Reads the modes of terminal `fd` and sets them as `adjust` changes them.
  TerminalModeHold(int fd, void (*adjust)(termios&));
  /// Puts the modes found back at once.
  ~TerminalModeHold();
  TerminalModeHold(const TerminalModeHold&) = delete;
  TerminalModeHold& operator=(const TerminalModeHold&) = delete;

  /// Whether the terminal's modes could be read (false: `fd` is no terminal).
  bool found() const { return found_; }
  /// Whether the changed modes stand.
  bool active() const { return active_; }
  /// The modes found, once the output written so far has gone out.
  void giveBack();
  /// The changed modes again, as they were made from the modes first found.
  void takeAgain();
  /// The modes found, without output flow control, for a command, once the
  /// output written so far has gone out (a crash still puts back those found).
  void giveToCommand();
  const termios& foundModes() const { return foundModes_; }
  const termios& commandModes() const { return forCommand_; }

 private:
  void set(int when, const termios& modes, bool changed);

  int fd_;
  int slot_ = -1;  // its place in the crash handler's record; -1 when that is full
  bool found_ = false;
  bool active_ = false;
  termios foundModes_{};
  termios changed_{};
  termios forCommand_{};
};

// What the watched signals brought since the last look.
struct SignalsArrived {
  int interrupts = 0;      // SIGINT: the break key
  bool terminate = false;  // SIGTERM or SIGHUP; it stays recorded
};

// The session of one run, for its keyboard. While it stands, SIGINT, SIGTERM,
// SIGHUP and SIGIO are recorded, SIGQUIT and SIGABRT put the terminal back
// before they end the run, SIGPIPE is ignored, and a terminal on standard
// input is in the program's modes. SIGTSTP (the suspend key) and SIGCONT are
// recorded for the keyboard to obey; while a command has the terminal, the
// suspend key stops the program at once, with the scrolling region given back.
class TerminalSession {
 public:
  /// Sets up, in this order: the wake pipe, the watched signals, SIGTSTP
  /// (unless found ignored) and SIGCONT, the fatal ones (unless found
  /// ignored), SIGPIPE ignored; then, when standard input is a
  /// terminal, its modes (non-canonical, no echo, no flow control, the break
  /// and suspend keys still SIGINT and SIGTSTP) and a SIGIO for each key byte.
  TerminalSession();
  /// restore().
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  /// Puts back all the constructor set up, in the mirror-image order; once.
  void restore();
  /// The terminal in the modes found but without output flow control (the
  /// pause key typed meanwhile is read once the command has ended), SIGINT and
  /// SIGQUIT ignored: the command gets the break and quit keys.
  void suspendForCommand();
  /// The dispositions of SIGINT and SIGQUIT and the program's terminal modes again.
  void resumeAfterCommand();
  /// After resumeAfterCommand: whether the process was continued after a stop while the command ran.
  bool stoppedDuringCommand() const { return stoppedDuringCommand_; }

  /// Takes the stop asked for and the continue that came; after a continue
  /// alone, the program's terminal modes are set again.
  StopArrivals takeStops();
  /// Whether a stop or a continue waits to be taken.
  bool stopsWaiting() const;
  /// The terminal's modes as found, the process stopped as the suspend key
  /// stops it; once continued, the program's modes again.
  void stopUntilContinued();

  bool inputIsTerminal() const { return inputIsTerminal_; }
  bool outputIsTerminal() const { return outputIsTerminal_; }
  /// Whether standard input is a terminal whose modes the session holds.
  bool inputHeld() const { return input_ && input_->found(); }
  /// Whether key bytes raise SIGIO now; when not, every look must read the terminal.
  bool keyBytesSignalled() const { return keyBytesSignalled_; }

  /// Whether a signal or a key byte may have come since the last takeSignals();
  /// only a flag is read, here in the header, since every statement check asks.
  bool eventsWaiting() const noexcept { return waiting_.load(std::memory_order_relaxed); }
  /// Makes eventsWaiting() true until the next takeSignals().
  void noteEventsWaiting();
  /// Empties the wake pipe and takes the break keys counted so far.
  SignalsArrived takeSignals();
  /// Empties the wake pipe and forgets the break keys counted so far.
  void forgetInterrupts();
  /// Whether a break key or a terminating signal has come since they were last taken or forgotten.
  bool breakOrEnd() const;
  /// Readable while a recorded signal or key byte waits.
  int wakeDescriptor() const { return wakeRead_.get(); }
  /// Empties the wake pipe.
  void drainWake();

 private:
  void takeTerminal();
  void giveTerminalBack();

  const std::atomic<bool>& waiting_;  // the signal handlers' flag

  bool inputIsTerminal_ = false;
  bool outputIsTerminal_ = false;
  bool keyBytesSignalled_ = true;
  bool terminalTaken_ = false;
  bool restored_ = false;
  bool stoppedDuringCommand_ = false;
  int foundFlags_ = -1;  // standard input's status flags as found
  OwnedDescriptor wakeRead_;
  OwnedDescriptor wakeWrite_;
  std::optional<SignalDispositions> watched_;
  std::optional<SignalDispositions> stop_;
  std::optional<SignalDispositions> continue_;
  std::optional<SignalDispositions> fatal_;
  std::optional<SignalDispositions> pipe_;
  std::optional<TerminalModeHold> input_;
  std::optional<SignalDispositions> duringCommand_;
};

/// The wake descriptor of the session that stands, for a host call that
/// waits and must end early when a signal or key byte comes; -1 when none stands.
int signalWakeDescriptor();

}  // namespace darvelo
