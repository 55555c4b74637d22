// The keys and signals that reach the program, as the statement check sees them.
#pragma once

#include <string>

namespace darvelo {

// What arrived since the last look: key bytes in the order typed, and signals.
struct KeyArrivals {
  std::string bytes;       // bytes typed at the terminal
  int interrupts = 0;      // SIGINT: the break key
  bool terminate = false;  // SIGTERM or SIGHUP: a break that ends the run even while paused
};

// The suspend key (SIGTSTP) and a continue (SIGCONT) since the last look.
struct StopArrivals {
  bool stopAsked = false;  // the program is to give the terminal back and stop
  bool continued = false;  // the process went on after a stop: others may have used the terminal
};

// The keyboard and the signals of the host. The POSIX one records signals and
// the arrival of key bytes in flags that the statement check tests cheaply.
class KeyboardHost {
 public:
  virtual ~KeyboardHost() = default;

  /// True when a key byte or a signal may have arrived since the last collect().
  virtual bool eventsWaiting() const noexcept = 0;
  /// Takes what has arrived, without waiting.
  virtual KeyArrivals collect() = 0;
  /// Sleeps until a key byte or a signal arrives (the pause), using no processor time.
  virtual void waitForInput() = 0;
  /// Whether standard input and standard output are both the terminal (the key prompt's test).
  virtual bool consoleBothWays() const = 0;
  /// Empties the terminal's input queue.
  virtual void emptyInput() = 0;
  /// Waits for one key; returns at once
  /// when there is no terminal to wait on (hung up) or a terminating signal comes.
  virtual void waitForOneKey() = 0;
  /// Before a command: the terminal back in the modes it was found in, the break
  /// and quit keys left to the command.
  virtual void suspendForCommand() = 0;
  /// After a command: the program's terminal modes and key watching again.
  virtual void resumeAfterCommand() = 0;
  /// After resumeAfterCommand: whether the break key came while the command
  /// ran, on a host whose interpreter may take it and end as if it had not
  /// (cmd.exe's copy ends with status 0). False here: a command that the
  /// break ended says so by how it ended.
  virtual bool breakCameDuringCommand() const { return false; }
  /// The end of the run: terminal modes and signal handling put back as found.
  virtual void restore() = 0;

  /// Takes the stop and continue that arrived (eventsWaiting() tells of them
  /// too). After a continue the keyboard's own terminal modes are set again.
  virtual StopArrivals takeStops() { return {}; }
  /// The stop asked for: the terminal's modes as found, the process stopped
  /// as the suspend key stops it, and once it is continued the program's modes again.
  virtual void stopUntilContinued() {}
  /// After resumeAfterCommand: whether the process was stopped and continued
  /// while the command ran (the command had the terminal; others may have written on it).
  virtual bool stoppedDuringCommand() const { return false; }
};

}  // namespace darvelo
