// Runs one command text through the command interpreter and waits for it.
#pragma once

#include <optional>
#include <string>

#include "base/run_failure.h"
#include "control/process_host.h"
#include "text/text_value.h"

namespace darvelo {

class ByteSink;
class Console;
class KeyboardHost;

class CommandInterpreter {
 public:
  static constexpr std::size_t kMaxCommandLength = 124;
  /// What run() returns for a command whose end could not be learnt.
  static constexpr int kNoStatus = -1;
  /// What run() returns for a command that ended because of the break key.
  static constexpr int kEndedByBreak = -2;

  /// `errors` (standard error) takes the line of a wait that failed.
  CommandInterpreter(ProcessHost& processes, Console& console, KeyboardHost& keyboard, ByteSink& errors)
      : processes_(processes), console_(console), keyboard_(keyboard), errors_(errors) {}

  /// Runs `command` as `interpreter /C command` and returns the command's exit
  /// status, or kNoStatus (with a line on standard error) when the wait for it
  /// failed, kEndedByBreak when the break key ended it (or, where the keyboard
  /// tells, came while it ran). Raises 5 at once (nothing runs) above 124 bytes; after the screen
  /// and keys are taken back, 7 when the interpreter could not start for lack
  /// of memory and 5 when it could not start for any other reason.
  int run(Bytes command, CallPlace where = CallPlace::current());

  /// The interpreter: the first environment entry beginning exactly with
  /// "COMSPEC=" (in any letter case where the host's names ignore it), else
  /// the companion interpreter.
  std::string interpreterPath() const;
  /// The companion interpreter beside the program; empty when the host has none.
  std::string companionPath() const { return processes_.companionInterpreter(); }

 private:
  /// The COMSPEC entry's value; nullopt when there is none.
  std::optional<std::string> comspec() const;
  /// How the log names the interpreter at `path`: the setting it came from.
  std::string interpreterNamed(const std::string& path) const;

  ProcessHost& processes_;
  Console& console_;
  KeyboardHost& keyboard_;
  ByteSink& errors_;
};

}  // namespace darvelo
