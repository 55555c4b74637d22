// The Windows console as the display: cells written through the console's
// cell API with wide characters, each byte shown as its PC glyph (code page
// 437) in attribute 7. Rows 1 to B scroll by ScrollConsoleScreenBuffer with
// row H outside the moved rectangle, so it never moves; the cursor mark is
// hidden while the program draws. Every place counts from the top-left cell
// of the console's window, not of its screen buffer: a console keeps lines
// scrolled out of its window above it. A window larger than W x H is used
// from its top-left corner.
#pragma once

#include <memory>
#include <optional>

#include "console/console.h"
#include "console/display.h"

namespace darvelo {

// A console handle as the system hands it out (HANDLE), kept free of the
// system's headers here.
using ConsoleHandle = void*;

// What start-up learns of standard output and the console behind it.
struct ConsoleFacts {
  bool standardOutputIsConsole = false;
  int windowColumns = 0;  // the console window's size in cells; 0 when unknown
  int windowRows = 0;
};

/// Display mode when standard output is a console whose window has at least
/// 80 columns and 25 rows: then 80 x 25, or 80 x 43 and 80 x 50 on exactly
/// that many rows. Stream output otherwise.
Geometry chooseConsoleGeometry(const ConsoleFacts& facts);
/// The facts of this process's standard output.
ConsoleFacts learnConsoleFacts();
/// chooseConsoleGeometry for this process's standard output.
Geometry learnConsoleGeometry();

/// This process's standard output handle (null when it has none).
ConsoleHandle standardOutputHandle();
/// This process's standard error handle (null when it has none).
ConsoleHandle standardErrorHandle();
/// Whether standard error and standard output are both the console (the one
/// that shows the screen, or the plain lines of a small window).
bool standardErrorIsTheOutputConsole();

class Win32ConsoleDisplay final : public Display {
 public:
  /// Takes the console screen buffer `screen` for a W x H console: learns its
  /// window's top-left, its output mode and its cursor's look, and hides the cursor mark.
  Win32ConsoleDisplay(ConsoleHandle screen, int width, int height);
  /// Puts the console back, at the last cursor mark place, unless restore ran.
  ~Win32ConsoleDisplay() override;
  Win32ConsoleDisplay(const Win32ConsoleDisplay&) = delete;
  Win32ConsoleDisplay& operator=(const Win32ConsoleDisplay&) = delete;

  void writeCells(CellPlace from, Bytes bytes) override;
  void scrollUp(int top, int bottom) override;
  void blankRows(int first, int last) override;
  void placeCursor(CellPlace place) override { mark_ = place; }
  /// The bell through the console's own output (BEL), or a beep when the
  /// console does not act on control characters.
  void bell() override;
  void handOver(CellPlace cursor) override;
  /// The console's cursor read back, counted from the window's top-left as it
  /// now stands (a child's output may have moved the window down the buffer);
  /// a place outside W x H comes back on row H; std::nullopt when the console cannot tell.
  std::optional<CellPlace> takeBack() override;
  void beginPlainOutput(CellPlace cursor) override;
  void restore(CellPlace cursor) override;
  /// Nothing is kept: every call above reaches the console at once.
  void flush() override {}

 private:
  void learnWindow();
  void moveConsoleCursor(CellPlace place);
  void showCursorMark(bool shown);

  ConsoleHandle screen_;
  int width_;
  int height_;
  // The window's top-left cell in the screen buffer, and its size.
  int originColumn_ = 0;
  int originRow_ = 0;
  int windowColumns_ = 0;
  int windowRows_ = 0;
  unsigned long foundOutputMode_ = 0;
  bool haveFoundOutputMode_ = false;
  unsigned long foundCursorSize_ = 25;
  CellPlace mark_{1, 1};
  bool restored_ = false;
  bool plainLast_ = false;  // plain output began after the last drawing: the cursor is where it left it
};

/// The display for `geometry` on this process's standard output: the console
/// display, or no display at all for stream output.
std::unique_ptr<Display> makeWin32Display(const Geometry& geometry);

}  // namespace darvelo
