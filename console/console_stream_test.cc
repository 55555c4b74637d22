// The console with standard output redirected: bytes to the stream, counted
// on the stream column, nothing shown on the display.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "testing/grid_display.h"
#include "testing/recording_sink.h"

namespace darvelo {
namespace {

using namespace std::string_literals;

std::string text(std::size_t n, char fill = 'x') { return std::string(n, fill); }

class StreamConsoleTest : public ::testing::Test {
 protected:
  void print(Bytes item, Ending ending = Ending::kNone) { console.printText(item, ending); }

  GridDisplay grid;
  RecordingSink out;
  RecordingSink printer;
  // Console holds references to the grid and both sinks, so it is declared after them: members are
  // built in declaration order and destroyed in reverse.
  Console console{Geometry{80, 25, true}, grid, out, printer};
};

TEST_F(StreamConsoleTest, LinesEndInCarriageReturnLineFeed) {
  print("Moved ", Ending::kNone);
  console.printNumber(3, Ending::kEndLine);
  console.endLine();
  EXPECT_EQ(out.bytes(), "Moved  3 \r\n\r\n");
  EXPECT_EQ(console.streamColumn(), 1);
  EXPECT_EQ(grid.writeCalls(), 0);
}

TEST_F(StreamConsoleTest, SetCursorAndClearScreenAddNothingToTheStream) {
  console.clearScreen();
  // Moving the cursor changes only the model's row and column. The stream column carries on from
  // the last byte written, so NEXT follows BANNER with nothing between.
  console.setCursor(25, 11);
  print("BANNER");
  console.setCursor(1, 1);
  print("NEXT", Ending::kEndLine);
  EXPECT_EQ(out.bytes(), "BANNERNEXT\r\n");
  EXPECT_EQ(console.cursor(), (CellPlace{1, 1}));
}

TEST_F(StreamConsoleTest, SetCursorStillFailsForTheSamePlaces) {
  console.setCursor(4, 4);
  for (const CellPlace place : {CellPlace{26, 1}, CellPlace{0, 1}, CellPlace{1, 81}, CellPlace{-1, 1}}) {
    EXPECT_THROW(console.setCursor(place.row, place.column), RunFailure);
    EXPECT_EQ(console.cursor(), (CellPlace{4, 4}));
  }
  EXPECT_EQ(out.bytes(), "");
}

TEST_F(StreamConsoleTest, FitRuleCountsOnTheStreamColumn) {
  print(text(9));
  print(text(71, 'a'));  // columns 10 to 80
  EXPECT_EQ(console.streamColumn(), 81);
  print("");  // the empty text fits at column 81
  // At stream column 81 even one byte does not fit, so a line end goes out first. "b" and eight
  // more bytes then bring the column to 10, where 72 bytes would reach column 81 and are moved to
  // a new line too.
  print("b");
  print(text(8));
  print(text(72, 'c'));  // at column 10: one more than the rest of the row
  EXPECT_EQ(out.bytes(), text(9) + text(71, 'a') + "\r\nb" + text(8) + "\r\n" + text(72, 'c'));
  EXPECT_EQ(console.streamColumn(), 73);
}

TEST_F(StreamConsoleTest, NothingWrapsAndPastColumnEightyOneEveryItemEndsTheLineFirst) {
  // From column 1 an item too long for the row gets no line end before it and none inside it: 85
  // bytes simply leave the column at 86.
  print(text(85));
  EXPECT_EQ(console.streamColumn(), 86);
  print("");
  EXPECT_EQ(out.bytes(), text(85) + "\r\n");
  print(text(85));
  console.endLine();  // the empty text ends the line first, then its ending
  EXPECT_EQ(out.bytes(), text(85) + "\r\n" + text(85) + "\r\n\r\n");
}

TEST_F(StreamConsoleTest, BytesAreWrittenUnchangedExceptLineEnds) {
  struct Case {
    std::string item;
    std::string written;
    int column;  // S afterwards, from 1
  };
  // Carriage return and line feed each become a full line end, so the pair gives two. Vertical tab
  // and form feed pass through but reset the column to 1. A tab at column 8 counts on to 17, where
  // on the display it stops at 9. The other bytes count one column each.
  const Case cases[] = {
      {"A\rB", "A\r\nB", 2},
      {"A\nB", "A\r\nB", 2},
      {"AB\v", "AB\v", 1},
      {"AB\f", "AB\f", 1},
      {"\a\x1c\x1d\x1e\x1f", "\a\x1c\x1d\x1e\x1f", 6},
      {"\t", "\t", 9},
      {"1234567\t", "1234567\t", 17},
      {"12345678\t", "12345678\t", 17},
      {"\b\0\xff"s, "\b\0\xff"s, 4},
      {"A\r\nB", "A\r\n\r\nB", 2},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    // A new console for each case starts again at stream column 1, while the shared grid lets the
    // bell check after the loop cover all cases.
    Console fresh(Geometry{80, 25, true}, grid, sink, printer);
    fresh.printText(c.item, Ending::kNone);
    EXPECT_EQ(sink.bytes(), c.written) << c.item;
    EXPECT_EQ(fresh.streamColumn(), c.column) << c.item;
  }
  EXPECT_EQ(grid.bells(), 0);
}

TEST_F(StreamConsoleTest, TabToColumnCountsOnTheStreamColumn) {
  print(text(18));
  console.tabToColumn(40);
  EXPECT_EQ(out.bytes(), text(18) + text(21, ' '));
  console.tabToColumn(40);
  EXPECT_EQ(console.streamColumn(), 40);
  // "Z" moves the column from 40 to 41, past the target, so the next tab ends the line and writes
  // 39 blanks from column 1.
  print("Z");
  console.tabToColumn(40);
  EXPECT_EQ(out.bytes(), text(18) + text(21, ' ') + "Z\r\n" + text(39, ' '));
  console.tabToColumn(0);
  EXPECT_EQ(console.streamColumn(), 1);
}

TEST_F(StreamConsoleTest, TheStreamColumnIsOneByte) {
  // Column 1 plus 255 bytes is 256, which wraps to 0. The next item is therefore judged to fit,
  // and no line end comes before it.
  print(text(255));
  EXPECT_EQ(console.streamColumn(), 0);
  print("AB");
  EXPECT_EQ(out.bytes(), text(255) + "AB");
  EXPECT_EQ(console.streamColumn(), 2);
}

TEST_F(StreamConsoleTest, EachItemIsOneWriteToTheStream) {
  print(text(200) + "\r\n" + text(100), Ending::kEndLine);
  EXPECT_EQ(out.writes(), 1);
  console.tabToColumn(30);
  EXPECT_EQ(out.writes(), 2);
}

TEST_F(StreamConsoleTest, PrinterEchoIsOffInStreamMode) {
  console.setPrinterEcho(true);
  print("LINE", Ending::kEndLine);
  console.tabToColumn(10);
  EXPECT_EQ(printer.bytes(), "");
}

TEST_F(StreamConsoleTest, TakeBackOnTheBottomRowWritesALineEnd) {
  print("ABC");
  console.handOverScreen();
  EXPECT_EQ(out.flushes(), 1);
  // The cursor is still on row 1 here, so nothing is added. From row 25 the same call writes a
  // line end, yet the model cursor stays at row 25 instead of moving to row 24 as on the display.
  console.takeBackScreen();
  EXPECT_EQ(out.bytes(), "ABC");
  console.setCursor(25, 1);
  console.handOverScreen();
  console.takeBackScreen();
  EXPECT_EQ(out.bytes(), "ABC\r\n");
  EXPECT_EQ(console.streamColumn(), 1);
  EXPECT_EQ(console.cursor(), (CellPlace{25, 1}));
}

TEST_F(StreamConsoleTest, ClearScreenStillBlanksTheDisplay) {
  grid.setRow(25, "left over");
  console.clearScreen();
  EXPECT_EQ(grid.trimmedRow(25), "");
}

}  // namespace
}  // namespace darvelo
