// The POSIX keyboard: the terminal on standard input in the program's modes,
// and the break, terminate and hang-up signals.
#pragma once

#include <memory>

#include "control/keyboard.h"

namespace darvelo {

/// Sets up the keyboard for a run in a TerminalSession: when standard input is
/// a terminal it goes into non-canonical mode without echo and without flow
/// control (signals stay on) and reports each key byte by SIGIO; SIGINT,
/// SIGTERM and SIGHUP are recorded. Everything is put back by restore() or
/// when the object goes.
std::unique_ptr<KeyboardHost> startPosixKeyboard();

}  // namespace darvelo
