/*
 * Small grids pin down scrolling, the bounds of a write and the hand-over log, with blank rows
 * showing as bare newlines in dump.
 */
#include "testing/grid_display.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace darvelo {
namespace {

TEST(GridDisplay, ScrollMovesTheBandUpAndBlanksItsLastRow) {
  GridDisplay grid(10, 5);
  for (int r = 1; r <= 5; ++r) grid.setRow(r, "r" + std::to_string(r));
  grid.scrollUp(2, 4);
  // Rows 2 and 3 take r3 and r4, row 4 goes blank, and rows 1 and 5 lie outside the band.
  EXPECT_EQ(grid.dump(), "r1\nr3\nr4\n\nr5\n");
  EXPECT_EQ(grid.scrolls(), 1);
}

TEST(GridDisplay, CellsAreBytesAndRunsStayInTheirRow) {
  GridDisplay grid(10, 3);
  // The explicit length keeps the NUL, where a plain literal would stop.
  grid.writeCells({2, 8}, std::string("a\0b", 3));
  EXPECT_EQ(grid.row(2), std::string("       a\0b", 10));
  EXPECT_THROW(grid.writeCells({2, 9}, "abc"), std::out_of_range);
  EXPECT_THROW(grid.writeCells({4, 1}, "a"), std::out_of_range);
  EXPECT_THROW(grid.row(0), std::out_of_range);
  grid.blankRows(1, 3);
  EXPECT_EQ(grid.dump(), "\n\n\n");
}

TEST(GridDisplay, LogsHandOverAndTakeBack) {
  GridDisplay grid;
  grid.handOver({3, 4});
  EXPECT_TRUE(grid.cursorShown());
  grid.reportAtTakeBack(CellPlace{9, 9});
  EXPECT_EQ(grid.takeBack(), (CellPlace{9, 9}));
  EXPECT_FALSE(grid.cursorShown());
  grid.beginPlainOutput({9, 1});
  grid.restore({10, 1});
  EXPECT_EQ(grid.log(), (std::vector<std::string>{"handOver 3,4", "takeBack", "plainOutput 9,1", "restore 10,1"}));
  // The mark follows restore, not the 9,9 that takeBack reported.
  EXPECT_EQ(grid.cursorMark(), (CellPlace{10, 1}));
}

}  // namespace
}  // namespace darvelo
