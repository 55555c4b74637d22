// The console: a text screen of W columns and H rows with its own cursor,
// rows 1 to B = H - 1 scrolling, row H outside the window. A pure model: it
// draws through a Display and, in stream mode, writes to a ByteSink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/run_failure.h"
#include "console/display.h"
#include "text/text_value.h"

namespace darvelo {

struct Geometry {
  int width = 80;       // W: 80, or 40
  int height = 25;      // H: 25, 43 or 50
  bool stream = false;  // standard output is not the console
};

enum class Ending { kNone, kEndLine };

class Console {
 public:
  /// `printer` receives the echo while printer echo is on (display mode only).
  Console(Geometry geometry, Display& display, ByteSink& standardOutput, ByteSink& printer);

  /// Start with the display's cursor at `displayCursor` (rows 1 to H, columns 1
  /// to W): on row H the cursor starts on row B and the window scrolls once.
  /// Without this call the cursor starts at row 1, column 1.
  void start(CellPlace displayCursor);

  /// Blanks rows 1 to H; cursor to row 1, column 1. Writes nothing in stream mode.
  void clearScreen();
  /// Cursor to (row, column); raises 5 (cursor unchanged) outside rows 1 to B
  /// and H, columns 1 to W, or values outside 0 to 255.
  void setCursor(int row, int column, CallPlace where = CallPlace::current());
  /// Prints a text item by the fit rule, then the ending. Raises only printer failures.
  void printText(Bytes item, Ending ending, CallPlace where = CallPlace::current());
  /// Prints a whole number: sign or blank, digits, one blank.
  void printNumber(std::int32_t value, Ending ending, CallPlace where = CallPlace::current());
  /// The same as printing the empty text with the ending end of line.
  void endLine(CallPlace where = CallPlace::current());
  /// Blanks up to column n (a new row first when the cursor is past it); never fails.
  void tabToColumn(int n, CallPlace where = CallPlace::current());

  /// Before a child program: the cursor mark shown at the cursor.
  void handOverScreen();
  /// After a child program: the cursor read back from the display; a line end
  /// when it stands below the window. After a child during which the process
  /// was stopped and continued, the terminal shows what others wrote: the
  /// screen is drawn again from the display's cells and the cursor stays as handed over.
  void takeBackScreen(bool stoppedMeanwhile = false);

  /// Before the process stops (the suspend key): the terminal as at the end of a run.
  void giveBackForStop();
  /// After the process was continued: the screen taken and drawn again.
  void drawAgainAfterStop();

  /// Switches printer echo on or off (the printer-echo key).
  void setPrinterEcho(bool on) { printerEcho_ = on; }
  bool printerEcho() const { return printerEcho_; }

  /// Before the failure report is written straight to standard output.
  void beginPlainOutput();
  /// After each line end of the failure report: the cursor moves along without
  /// drawing, to column 1 of the next row; from row H to row B; on row B it stays.
  void plainLineEnd();
  /// The bytes of the failure report and the prompt written straight to
  /// standard output, told to the display that keeps its cells.
  void plainWritten(Bytes bytes) { display_.plainWritten(bytes); }
  /// After endOfRun, before `rows` rows of lines written straight to the
  /// terminal: the cursor where they cover nothing the run wrote.
  void makeRoomBelowWritten(int rows);
  /// The end of the run: the display put back with the cursor mark at the cursor.
  void endOfRun();
  /// Sends whatever the display and standard output hold buffered.
  void flush();

  Geometry geometry() const { return geometry_; }
  bool streamOutput() const { return geometry_.stream; }
  /// The cursor: row Y (1 to H) and column X (1 to W + 1; W + 1 is the pending wrap).
  CellPlace cursor() const { return cursor_; }
  /// The column of the next byte written to standard output in stream mode.
  int streamColumn() const { return streamColumn_; }

 private:
  int bottom() const { return geometry_.height - 1; }  // B, the window's last row
  bool fitsInRow(int column, std::size_t length) const;
  void nextRow();
  void scrollWindow();
  void putCharacter(unsigned char byte);
  void putOrdinary(char byte);
  void putBlanks(int count);
  void echo(Bytes bytes, CallPlace where);
  void streamPut(std::string& out, unsigned char byte);
  void streamPrint(Bytes item, Ending ending, CallPlace where);
  void streamTab(int target, CallPlace where);

  Geometry geometry_;
  Display& display_;
  ByteSink& out_;
  ByteSink& printer_;
  CellPlace cursor_{1, 1};
  int streamColumn_ = 1;
  bool printerEcho_ = false;
};

}  // namespace darvelo
