// Draws a fixed screen on the real terminal through the console, for the
// terminal test: run it in an 80 x 25 terminal and compare what is shown.
// It writes "display" (or why it did not draw) to the file named by its one
// argument when it is done, then waits for standard input to end.
#include <fstream>
#include <iostream>
#include <string>

#include "console/console.h"
#include "console/terminal_display.h"
#include "host/posix/posix_output.h"
#include "host/posix/posix_terminal.h"
#include "testing/demo_screen.h"

using namespace darvelo;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: console_demo DONE-FILE\n";
    return 2;
  }
  const Geometry geometry = learnGeometry();
  const bool utf8 = localeIsUtf8();
  if (geometry.stream || geometry.height != 25) {
    std::ofstream(argv[1]) << "not an 80 x 25 display";
    return 1;
  }
  {
    PosixTerminal terminal;
    StandardOutputSink out;
    PrinterSink printer;
    TerminalDisplay display(terminal, geometry.width, geometry.height, utf8);
    Console console(geometry, display, out, printer);
    // What a child program would print at the cursor.
    testing::drawDemoScreen(console, [&] { terminal.write("child"); });
  }
  std::ofstream(argv[1]) << (utf8 ? "display" : "display without UTF-8");
  std::cin.get();
  return 0;
}
