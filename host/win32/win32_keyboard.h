// The Windows keyboard: key events of the console input, and the console's
// control events (Ctrl+C, Ctrl+Break, close, log-off, shut-down).
#pragma once

#include <memory>
#include <string>

#include "control/keyboard.h"

namespace darvelo {

// One key event of the console input, as the program reads it.
struct KeyPress {
  bool down = true;
  char16_t character = 0;         // the UTF-16 unit the key types; 0 for none
  unsigned short virtualKey = 0;  // the system's virtual-key code
  unsigned short repeat = 1;      // how many times the key was struck
};

/// The bytes a key event gives the program's keyboard buffer: a key typing a
/// character gives that character in code page 437 ('?' when it has no PC
/// glyph), once per strike; a key typing none (a cursor key, a function key)
/// gives byte 0, as the PC's extended keys begin; the Pause key gives Ctrl+S
/// (the pause key); key releases and the shift, lock and Windows keys give nothing.
std::string bytesOfKeyPress(const KeyPress& key);

/// Sets up the keyboard for a run: when standard input is a console its input
/// mode loses line input, echo, mouse, window and terminal-sequence input and
/// keeps processed input, so Ctrl+C and Ctrl+Break stay the system's control
/// events and reach a command as well; a watcher thread records the arrival of
/// input, and a console control handler records the break and the end of the
/// run. Everything is put back by restore() or when the object goes.
std::unique_ptr<KeyboardHost> startWin32Keyboard();

}  // namespace darvelo
