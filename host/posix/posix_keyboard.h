// The POSIX keyboard: the terminal on standard input in the program's modes,
// and the break, terminate and hang-up signals.
#pragma once

#include <memory>

#include "control/keyboard.h"

namespace darvelo {

/// Sets up the keyboard for a run: when standard input is a terminal it goes
/// into non-canonical mode without echo and without flow control (signals
/// stay on) and reports each key byte by SIGIO; SIGINT, SIGTERM and SIGHUP are
/// recorded. Everything is put back by restore() or when the object goes.
std::unique_ptr<KeyboardHost> startPosixKeyboard();

/// A descriptor that is readable while a recorded signal or key byte waits to
/// be collected, for a host call that waits and must end early then; -1 when
/// no keyboard is started.
int signalWakeDescriptor();

}  // namespace darvelo
