// The fixed screen that both console demos draw (the terminal one on Linux
// and the console one on Windows), so that their tests compare real cells
// with one drawing.
#pragma once

#include <functional>
#include <string>

#include "console/console.h"

namespace darvelo::testing {

/// Draws the demo's screen: the banner row kept while 30 lines and a long one
/// scroll rows 1 to 24, some CP437 glyphs, then a hand-over in which `child`
/// writes as a child program would at the cursor, the take-back, and the end
/// of the run.
inline void drawDemoScreen(Console& console, const std::function<void()>& child) {
  console.clearScreen();
  console.setCursor(25, 11);
  console.printText("BANNER ROW STAYS", Ending::kNone);
  console.setCursor(1, 1);
  for (int i = 1; i <= 30; ++i) console.printText("line " + std::to_string(i), Ending::kEndLine);
  console.printText(std::string(80, 'a') + std::string(5, 'b'), Ending::kEndLine);
  console.printText("\x01\x03\x7f\xb0\xdb", Ending::kNone);
  console.handOverScreen();
  child();
  console.takeBackScreen();
  console.printText("+back", Ending::kEndLine);
  console.endOfRun();
}

}  // namespace darvelo::testing
