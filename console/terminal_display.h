// The display on a terminal: ECMA-48 control sequences written through a
// TerminalPort. Rows 1 to B scroll inside the terminal's scrolling region, so
// row H never moves; auto-wrap is off because the console wraps by its own
// rules; the cursor mark is hidden while the program draws. A terminal larger
// than W x H is used from its top-left corner. It keeps the cells it drew
// (W x H bytes), so that it can draw the screen again when the terminal was
// used by others meanwhile (the process stopped and continued), and so that
// lines written after the run never cover them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/display.h"
#include "console/terminal_port.h"

namespace darvelo {

class TerminalDisplay final : public Display {
 public:
  /// Sets the terminal up for the console (sent with the first flush). `utf8`:
  /// the terminal shows UTF-8, so bytes appear as their PC glyphs; otherwise
  /// bytes 1 to 31 and 127 to 255 appear as '?'.
  TerminalDisplay(TerminalPort& port, int width, int height, bool utf8);
  /// Puts the terminal back, at the last cursor mark place, unless restore ran.
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  void writeCells(CellPlace from, Bytes bytes) override;
  void scrollUp(int top, int bottom) override;
  void blankRows(int first, int last) override;
  void placeCursor(CellPlace place) override { mark_ = place; }
  void bell() override;
  void handOver(CellPlace cursor) override;
  /// Asks the terminal for its cursor (250 ms at most); a place outside W x H
  /// comes back on row H.
  std::optional<CellPlace> takeBack() override;
  void beginPlainOutput(CellPlace cursor) override;
  /// After plain output, the cursor stays where that output left it, not at `cursor`.
  void restore(CellPlace cursor) override;
  void flush() override;
  void plainWritten(Bytes bytes) override;
  void giveBackForStop(CellPlace cursor) override;
  /// The console's cursor needs no drawing: its mark is hidden while the console draws.
  void drawAgain(CellPlace cursor) override;
  /// Lines that fit between the last window row written and row H, with a
  /// row for what comes after them, go there; others begin on the row below
  /// the last row written (row H, as a rule).
  void makeRoomBelowWritten(int rows) override;

  /// The cells of row `row` (from 1) as the display drew them, W bytes.
  const std::string& cellsOf(int row) const { return cells_.at(static_cast<std::size_t>(row - 1)); }

  /// How long take back waits for the terminal's answer.
  static constexpr int kCursorReportTimeoutMs = 250;

 private:
  // kRowsOneToH for a child program and the failure report; kWholeTerminal
  // at the end, as the terminal was found.
  enum class Scrolling { kRowsOneToH, kWholeTerminal };
  // Who has the terminal: the console's drawing, a child program, the plain
  // output of the run's end, or nobody any more.
  enum class State { kDrawing, kHandedOver, kPlain, kRestored };
  void enterConsoleModes();
  void leaveConsoleModes(CellPlace cursor, Scrolling scrolling, bool showCursor);
  void setScrollingRegion(int top, int bottom);
  void moveTo(CellPlace place);
  void sendIfLarge();
  void appendGlyphs(Bytes bytes);
  void plainNextRow();
  /// The last row (1 to `last`) holding a cell that is not a blank; 0 when none does.
  int lastRowWritten(int last) const;

  TerminalPort& port_;
  int width_;
  int height_;
  bool utf8_;
  std::string pending_;
  CellPlace mark_{1, 1};
  std::optional<CellPlace> at_;  // where the terminal's cursor stands after the last run of cells
  int regionTop_ = 0;            // the scrolling region last set; 0 when not known
  int regionBottom_ = 0;
  bool restored_ = false;
  bool plainLast_ = false;  // plain output began after the last drawing: the cursor is where it left it
  State state_ = State::kDrawing;
  std::vector<std::string> cells_;  // rows 1 to H, W bytes each, as drawn
  CellPlace plainAt_{1, 1};         // where plain output goes on
  bool plainWrapPending_ = false;   // plain output filled the last column: the next byte wraps
};

}  // namespace darvelo
