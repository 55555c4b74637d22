// What the console needs of a display, of standard output and of a printer.
#pragma once

#include <optional>

#include "base/run_failure.h"
#include "text/text_value.h"

namespace darvelo {

// A place on the screen; rows and columns count from 1.
struct CellPlace {
  int row = 1;
  int column = 1;
  friend bool operator==(const CellPlace&, const CellPlace&) = default;
};

// The screen the console draws on. Every cell written carries attribute 7.
// Backends: the terminal (control sequences), nothing at all (stream output)
// and a cell grid for tests.
class Display {
 public:
  virtual ~Display() = default;

  /// Writes `bytes` as cells from (row, column) rightwards; the console never
  /// lets a run pass the last column. Every byte is a character, none a control.
  virtual void writeCells(CellPlace from, Bytes bytes) = 0;
  /// Moves rows top+1..bottom up one row and blanks row bottom; other rows stay.
  virtual void scrollUp(int top, int bottom) = 0;
  /// Blanks rows first..last over the whole width.
  virtual void blankRows(int first, int last) = 0;
  /// Moves the cursor mark to `place` (it stays hidden while the program runs).
  virtual void placeCursor(CellPlace place) = 0;
  /// Sounds the bell.
  virtual void bell() = 0;
  /// Hands the screen to a child program: whole-screen scrolling, auto-wrap on,
  /// the cursor mark shown at `cursor`; everything written so far is flushed.
  virtual void handOver(CellPlace cursor) = 0;
  /// Takes the screen back after a child: the cursor place the display reports
  /// (std::nullopt when it cannot tell), the cursor mark hidden, the console's modes again.
  virtual std::optional<CellPlace> takeBack() = 0;
  /// Makes ready for bytes written straight to standard output at `cursor`
  /// (the failure report): whole-screen scrolling, auto-wrap on, all flushed.
  virtual void beginPlainOutput(CellPlace cursor) = 0;
  /// Puts the display back as it was found, with the cursor mark shown at
  /// `cursor`, or, when plain output came after the last drawing and may have
  /// scrolled the screen, where that output left it.
  virtual void restore(CellPlace cursor) = 0;
  /// Sends whatever is buffered.
  virtual void flush() = 0;

  /// After beginPlainOutput: `bytes` were written straight to standard output
  /// (auto-wrap on, rows 1 to H scrolling), for a display that keeps its cells.
  virtual void plainWritten(Bytes bytes) { static_cast<void>(bytes); }
  /// Before the process stops (the suspend key): the terminal as restore
  /// leaves it, the cursor mark shown at `cursor` (or where plain output left it).
  virtual void giveBackForStop(CellPlace cursor) { static_cast<void>(cursor); }
  /// After the process was continued, when the terminal may show anything:
  /// the modes of the state it was in again (a screen handed over is taken
  /// back, the cursor at `cursor`), and every cell drawn again from its own.
  virtual void drawAgain(CellPlace cursor) { static_cast<void>(cursor); }
  /// After restore, before `rows` rows of lines written straight to the
  /// terminal: the cursor to column 1 of a row from which they cover no cell
  /// the run wrote, below all the run wrote in the window (scrolling the terminal when it must).
  virtual void makeRoomBelowWritten(int rows) { static_cast<void>(rows); }
};

// A byte stream: standard output in stream mode, or the printer.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  /// Writes `bytes`; a printer raises 24, 25, 27, 57 or 68 (at `where`) when it
  /// cannot take them.
  virtual void write(Bytes bytes, CallPlace where) = 0;
  /// Sends whatever is buffered.
  virtual void flush() = 0;
};

}  // namespace darvelo
