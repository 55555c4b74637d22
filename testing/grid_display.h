// A display of W x H byte cells in memory, for tests: it shows what the
// console drew, cell for cell, and logs the screen's hand-overs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/display.h"

namespace darvelo {

class GridDisplay final : public Display {
 public:
  /// A blank grid of `width` x `height` cells, the cursor mark hidden at row 1, column 1.
  explicit GridDisplay(int width = 80, int height = 25);

  /// Throws std::out_of_range when the run leaves the grid or passes the last column.
  void writeCells(CellPlace from, Bytes bytes) override;
  /// Throws std::out_of_range for rows outside the grid.
  void scrollUp(int top, int bottom) override;
  /// Throws std::out_of_range for rows outside the grid.
  void blankRows(int first, int last) override;
  void placeCursor(CellPlace place) override { mark_ = place; }
  void bell() override { ++bells_; }
  /// Logs "handOver R,C" and shows the cursor mark there.
  void handOver(CellPlace cursor) override;
  /// Logs "takeBack", hides the cursor mark and reports the place set by reportAtTakeBack.
  std::optional<CellPlace> takeBack() override;
  /// Logs "plainOutput R,C".
  void beginPlainOutput(CellPlace cursor) override;
  /// Logs "restore R,C" and shows the cursor mark there.
  void restore(CellPlace cursor) override;
  void flush() override { ++flushes_; }
  /// Logs "stop R,C".
  void giveBackForStop(CellPlace cursor) override;
  /// Logs "drawAgain R,C".
  void drawAgain(CellPlace cursor) override;
  /// Logs "room N".
  void makeRoomBelowWritten(int rows) override { log_.push_back("room " + std::to_string(rows)); }

  /// The W bytes of row `r` (1 to H); throws std::out_of_range for other rows.
  std::string row(int r) const;
  /// Row `r` without its trailing blanks.
  std::string trimmedRow(int r) const;
  /// Every row without its trailing blanks, each ended by '\n'.
  std::string dump() const;
  /// Puts `text` on row `r` from column 1, the rest of the row blank, as
  /// another program would have drawn it.
  void setRow(int r, Bytes text);

  /// What takeBack reports from now on (std::nullopt: the display cannot tell).
  void reportAtTakeBack(std::optional<CellPlace> place) { report_ = place; }

  int width() const { return width_; }
  int height() const { return height_; }
  CellPlace cursorMark() const { return mark_; }
  bool cursorShown() const { return shown_; }
  int bells() const { return bells_; }
  int flushes() const { return flushes_; }
  /// How many writeCells calls there were, and how many scrollUp calls.
  int writeCalls() const { return writeCalls_; }
  int scrolls() const { return scrolls_; }
  /// "handOver R,C", "takeBack", "plainOutput R,C", "restore R,C", "stop R,C",
  /// "drawAgain R,C" and "room N", in order.
  const std::vector<std::string>& log() const { return log_; }

 private:
  std::string& rowAt(int r);
  void checkRows(int first, int last) const;

  int width_;
  int height_;
  std::vector<std::string> rows_;
  CellPlace mark_{1, 1};
  bool shown_ = false;
  int bells_ = 0;
  int flushes_ = 0;
  int writeCalls_ = 0;
  int scrolls_ = 0;
  std::optional<CellPlace> report_;
  std::vector<std::string> log_;
};

}  // namespace darvelo
