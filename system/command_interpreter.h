// Runs one command text through the command interpreter and waits for it.
#pragma once

#include <string>

#include "system/process_host.h"
#include "system/run_failure.h"
#include "text/text_value.h"

namespace darvelo {

class Console;
class KeyboardHost;

class CommandInterpreter {
 public:
  static constexpr std::size_t kMaxCommandLength = 124;

  CommandInterpreter(ProcessHost& processes, Console& console, KeyboardHost& keyboard)
      : processes_(processes), console_(console), keyboard_(keyboard) {}

  /// Runs `command` as `interpreter /C command` and returns the command's exit
  /// status. Raises 5 at once (nothing runs) above 124 bytes; after the screen
  /// and keys are taken back, 7 when the interpreter could not start for lack
  /// of memory and 5 when it could not start for any other reason.
  int run(Bytes command, CallPlace where = CallPlace::current());

  /// The interpreter: the first environment entry beginning exactly with
  /// "COMSPEC=" (in any letter case where the host's names ignore it), else
  /// the companion interpreter.
  std::string interpreterPath() const;

 private:
  ProcessHost& processes_;
  Console& console_;
  KeyboardHost& keyboard_;
};

}  // namespace darvelo
