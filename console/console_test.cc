/*
 * Checks the console in display mode by driving it over an in-memory cell grid and comparing
 * cells, cursor, scroll count and number of writes. A test places the cursor, prints or tabs, then
 * reads the result from the console's cursor and from the grid, which must agree. The two sinks
 * stand for standard output and the printer; display mode puts no bytes on the first. Grid
 * contents and counters build up within a test, so several checks compare with a count taken
 * earlier or expect a running total.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "testing/failure_capture.h"
#include "testing/grid_display.h"
#include "testing/recording_sink.h"

namespace darvelo {
namespace {

using testing::failureNumberOf;
using testing::failureOf;

std::string text(std::size_t n, char fill = 'x') { return std::string(n, fill); }

// A console on an 80 x 25 cell grid whose rows read "row 1" to "row 25".
class ConsoleTest : public ::testing::Test {
 protected:
  // The row labels make scrolling visible: after one scroll of the window row 23 reads "row 24",
  // while row 25 keeps its own label. Filling rows this way does not add to the grid's write
  // count.
  ConsoleTest() {
    for (int r = 1; r <= 25; ++r) grid.setRow(r, "row " + std::to_string(r));
  }

  void print(Bytes item, Ending ending = Ending::kNone) { console.printText(item, ending); }
  // The cursor at (row, 81): row `row` filled from column 1.
  void fillRow(int row) {
    // Column 81 cannot be reached with setCursor, which refuses it. Printing exactly 80 characters
    // from column 1 fits the row and leaves the wrap pending.
    console.setCursor(row, 1);
    print(text(80, '='));
  }

  GridDisplay grid;
  RecordingSink out;
  RecordingSink printer;
  Console console{Geometry{}, grid, out, printer};
};

TEST_F(ConsoleTest, ClearScreenBlanksEveryRowBottomRowIncluded) {
  console.setCursor(12, 30);
  console.clearScreen();
  // The dump gives each row without its trailing blanks, followed by a newline, so an empty screen
  // is 25 newlines.
  EXPECT_EQ(grid.dump(), std::string(25, '\n'));
  EXPECT_EQ(console.cursor(), (CellPlace{1, 1}));
  EXPECT_EQ(out.bytes(), "");
}

TEST_F(ConsoleTest, SetCursorAcceptsRowsOneToTwentyFiveAndColumnsOneToEighty) {
  const CellPlace valid[] = {{25, 11}, {25, 80}, {1, 1}, {24, 80}, {1, 80}, {13, 40}};
  for (const CellPlace place : valid) {
    console.setCursor(place.row, place.column);
    EXPECT_EQ(console.cursor(), place);
    EXPECT_EQ(grid.cursorMark(), place);
    EXPECT_FALSE(grid.cursorShown());
  }
}

TEST_F(ConsoleTest, SetCursorOffTheScreenFailsWithFiveAndLeavesTheCursor) {
  const CellPlace invalid[] = {{26, 1}, {0, 1},  {1, 0},    {1, 81},    {256, 1}, {1, 256},
                               {-1, 1}, {1, -1}, {-256, 5}, {300, 300}, {25, 0},  {25, 81}};
  console.setCursor(7, 9);
  // A refused call must leave both the console's cursor and the mark on the display alone, so both
  // are compared after every bad place.
  for (const CellPlace place : invalid) {
    EXPECT_EQ(failureNumberOf([&] { console.setCursor(place.row, place.column); }), error::kIllegalFunctionCall)
        << place.row << "," << place.column;
    EXPECT_EQ(console.cursor(), (CellPlace{7, 9}));
    EXPECT_EQ(grid.cursorMark(), (CellPlace{7, 9}));
  }
}

TEST_F(ConsoleTest, SetCursorReportsTheCallersPlace) {
  // The place is captured on its own line and passed in explicitly, which gives the failure a
  // known line to be compared with.
  const CallPlace here = CallPlace::current();
  const std::optional<RunFailure> failure = failureOf([&] { console.setCursor(0, 0, here); });
  ASSERT_TRUE(failure) << "set cursor to row 0 succeeded";
  EXPECT_EQ(failure->where().line(), here.line());
}

TEST_F(ConsoleTest, OnFiftyRowsTheWindowEndsAtRowFortyNine) {
  GridDisplay tall(80, 50);
  Console big(Geometry{80, 50, false}, tall, out, printer);
  big.setCursor(49, 1);
  big.setCursor(50, 1);
  EXPECT_EQ(failureNumberOf([&] { big.setCursor(51, 1); }), error::kIllegalFunctionCall);
  tall.setRow(50, "bottom");
  tall.setRow(2, "second");
  // The refused row 51 left the cursor on row 50, so the line end scrolls rows 1 to 49 and lands
  // on row 49. Row 50 is outside the window and keeps its text.
  big.endLine();
  EXPECT_EQ(big.cursor(), (CellPlace{49, 1}));
  EXPECT_EQ(tall.trimmedRow(1), "second");
  EXPECT_EQ(tall.trimmedRow(50), "bottom");
}

TEST_F(ConsoleTest, ExactlyFullRowThenEndLineMovesDownOneRow) {
  console.setCursor(3, 1);
  print(text(80));
  EXPECT_EQ(console.cursor(), (CellPlace{3, 81}));  // the pending wrap
  // The pending wrap and the line end together cost one row, not two: the cursor goes from (3, 81)
  // to (4, 1) and row 4 is left unwritten.
  console.endLine();
  EXPECT_EQ(console.cursor(), (CellPlace{4, 1}));
  EXPECT_EQ(grid.row(3), text(80));
  EXPECT_EQ(grid.trimmedRow(4), "row 4");
}

TEST_F(ConsoleTest, EndLineOnRowTwentyFourScrollsTheWindowOnly) {
  console.setCursor(24, 6);
  console.endLine();
  EXPECT_EQ(console.cursor(), (CellPlace{24, 1}));
  for (int r = 1; r <= 23; ++r) EXPECT_EQ(grid.trimmedRow(r), "row " + std::to_string(r + 1));
  EXPECT_EQ(grid.trimmedRow(24), "");
  EXPECT_EQ(grid.trimmedRow(25), "row 25");
}

TEST_F(ConsoleTest, EndLineOnRowTwentyFiveScrollsTheWindowAndGoesToRowTwentyFour) {
  console.setCursor(25, 11);
  print("BANNER", Ending::kEndLine);
  EXPECT_EQ(console.cursor(), (CellPlace{24, 1}));
  EXPECT_EQ(grid.trimmedRow(23), "row 24");
  EXPECT_EQ(grid.trimmedRow(24), "");
  EXPECT_EQ(grid.trimmedRow(25), "row 25    BANNER");
}

TEST_F(ConsoleTest, TextPastColumnEightyOfRowTwentyFiveGoesOnAtRowTwentyFour) {
  console.setCursor(25, 1);
  // The wrap happens only when the 81st character arrives. The window then scrolls once and the
  // last 20 characters go to the freshly blanked row 24, while row 25 keeps the first 80.
  print(text(80, 'a') + text(20, 'b'));
  EXPECT_EQ(grid.row(25), text(80, 'a'));
  EXPECT_EQ(grid.trimmedRow(24), text(20, 'b'));
  EXPECT_EQ(grid.trimmedRow(23), "row 24");
  EXPECT_EQ(grid.trimmedRow(1), "row 2");
  EXPECT_EQ(console.cursor(), (CellPlace{24, 21}));
}

TEST_F(ConsoleTest, FitRuleAtColumnTen) {
  console.setCursor(5, 10);
  // From column 10 the last of 71 characters lands in column 80, so the item stays on the row. One
  // more character would need column 81, so the 72-character item below moves whole to row 9.
  print(text(71));
  EXPECT_EQ(grid.row(5), "row 5    " + text(71));
  EXPECT_EQ(console.cursor(), (CellPlace{5, 81}));

  console.setCursor(8, 10);
  print(text(72, 'y'));
  EXPECT_EQ(grid.trimmedRow(8), "row 8");
  EXPECT_EQ(grid.trimmedRow(9), text(72, 'y'));
  EXPECT_EQ(console.cursor(), (CellPlace{9, 73}));
}

TEST_F(ConsoleTest, HundredCharactersFromColumnOneWrapAfterEighty) {
  console.setCursor(2, 1);
  // An item longer than a row cannot be helped by a new row. From column 1 it starts where it is
  // and wraps after column 80.
  print(text(80, 'a') + text(20, 'b'));
  EXPECT_EQ(grid.row(2), text(80, 'a'));
  EXPECT_EQ(grid.trimmedRow(3), text(20, 'b'));
  EXPECT_EQ(console.cursor(), (CellPlace{3, 21}));
}

TEST_F(ConsoleTest, InThePendingWrapEveryItemButTheEmptyTextStartsANewRow) {
  fillRow(3);
  // The count is taken after the row is filled, so an unchanged value shows that the empty text
  // draws nothing and leaves the wrap pending.
  const int writes = grid.writeCalls();
  print("");
  EXPECT_EQ(console.cursor(), (CellPlace{3, 81}));
  EXPECT_EQ(grid.writeCalls(), writes);
  print("z");
  EXPECT_EQ(grid.trimmedRow(4), "zow 4");
  EXPECT_EQ(console.cursor(), (CellPlace{4, 2}));
}

TEST_F(ConsoleTest, EmptyTextWithEndLineIsEndLineAlone) {
  fillRow(3);
  print("", Ending::kEndLine);
  EXPECT_EQ(console.cursor(), (CellPlace{4, 1}));
  EXPECT_EQ(grid.trimmedRow(4), "row 4");
}

TEST_F(ConsoleTest, CarriageReturnLineFeedInATextLeavesAnEmptyRowBetween) {
  console.clearScreen();
  // Each of the two bytes ends a line by itself: the cursor goes from row 1 to row 2 and then to
  // row 3 before "CD".
  print("AB\r\nCD");
  EXPECT_EQ(grid.dump().substr(0, 9), "AB\n\nCD\n\n\n");
  EXPECT_EQ(console.cursor(), (CellPlace{3, 3}));
}

TEST_F(ConsoleTest, ControlBytesWithoutEffectAreShownAsCharacters) {
  console.clearScreen();
  // The bytes are listed one by one because the string holds a zero byte, at which construction
  // from a plain literal would stop.
  const std::string shown{'A', '\b', 'B', '\0', '\x01', '\x06', '\x0e', '\x1b', 'C'};
  print(shown);
  EXPECT_EQ(grid.row(1).substr(0, shown.size()), shown);
  EXPECT_EQ(console.cursor(), (CellPlace{1, 10}));
}

TEST_F(ConsoleTest, BellSoundsAndWritesNothing) {
  console.setCursor(4, 7);
  print("\a");
  EXPECT_EQ(grid.bells(), 1);
  EXPECT_EQ(grid.writeCalls(), 0);
  EXPECT_EQ(console.cursor(), (CellPlace{4, 7}));
}

TEST_F(ConsoleTest, VerticalTabHomesAndFormFeedClears) {
  console.setCursor(9, 9);
  // Vertical tab moves the cursor home and erases nothing. Form feed also blanks the screen, row
  // 25 included, so "Q" is then the only character left.
  print("\v");
  EXPECT_EQ(console.cursor(), (CellPlace{1, 1}));
  EXPECT_EQ(grid.trimmedRow(25), "row 25");
  console.setCursor(9, 9);
  print("\fQ");
  EXPECT_EQ(grid.dump(), "Q" + std::string(25, '\n'));
  EXPECT_EQ(console.cursor(), (CellPlace{1, 2}));
}

TEST_F(ConsoleTest, CursorMovingBytesStopAtTheWindowEdges) {
  struct Case {
    unsigned char byte;
    CellPlace from;
    bool pendingWrap;  // `from` is reached by filling its row: column 81
    CellPlace to;
  };
  // Bytes 28 to 31 move right, left, up and down. Right and left pass from one row's end to the
  // next row's start and back, but stop at (24, 80) and (1, 1). Row 25 is closed off: no move
  // enters or leaves it. Up and down keep the column, even a pending 81, whereas left from 81 goes
  // to 80.
  const Case cases[] = {
      {28, {5, 10}, false, {5, 11}},   {28, {5, 80}, false, {6, 1}},    {28, {5, 81}, true, {6, 1}},
      {28, {24, 80}, false, {24, 80}}, {28, {25, 80}, false, {25, 80}}, {28, {25, 81}, true, {25, 81}},
      {28, {25, 10}, false, {25, 11}}, {29, {5, 10}, false, {5, 9}},    {29, {5, 1}, false, {4, 80}},
      {29, {1, 1}, false, {1, 1}},     {29, {24, 1}, false, {23, 80}},  {29, {25, 1}, false, {25, 1}},
      {29, {5, 81}, true, {5, 80}},    {30, {5, 10}, false, {4, 10}},   {30, {1, 10}, false, {1, 10}},
      {30, {24, 3}, false, {23, 3}},   {30, {25, 10}, false, {25, 10}}, {30, {5, 81}, true, {4, 81}},
      {31, {5, 10}, false, {6, 10}},   {31, {23, 1}, false, {24, 1}},   {31, {24, 10}, false, {24, 10}},
      {31, {25, 10}, false, {25, 10}}, {31, {5, 81}, true, {6, 81}},
  };
  for (const Case& c : cases) {
    const std::string byte(1, static_cast<char>(c.byte));
    if (c.pendingWrap) {
      console.setCursor(c.from.row, 1);
      print(text(80, '=') + byte);  // one item: the fit rule does not end the row first
    } else {
      console.setCursor(c.from.row, c.from.column);
      print(byte);
    }
    EXPECT_EQ(console.cursor(), c.to) << int{c.byte} << " from " << c.from.row << "," << c.from.column;
  }
  // Filling rows up to column 81, even on row 25, never scrolls by itself, and neither does any of
  // the moves.
  EXPECT_EQ(grid.scrolls(), 0);
}

TEST_F(ConsoleTest, TabPutsBlanksToTheNextMultipleOfEightAtLeastOne) {
  struct Case {
    int from;
    int to;
  };
  // The stops are columns 9, 17 and so on up to 81. A tab standing on a stop goes to the next one,
  // so 9 gives 17, and from column 73 or 80 it ends in the pending wrap.
  const Case cases[] = {{1, 9}, {2, 9}, {8, 9}, {9, 17}, {73, 81}, {80, 81}};
  for (const Case& c : cases) {
    grid.setRow(6, text(80, '#'));
    console.setCursor(6, c.from);
    print("\t");
    EXPECT_EQ(console.cursor(), (CellPlace{6, c.to})) << c.from;
    // The cells before and after the blanks must still hold '#'. From column 2 that is one '#',
    // seven blanks and 72 more '#'.
    EXPECT_EQ(grid.row(6), text(c.from - 1, '#') + text(c.to - c.from, ' ') + text(81 - c.to, '#'));
  }
  console.setCursor(7, 1);
  // The tab first takes the pending wrap to row 8 and then puts eight blanks there, so "X" lands
  // in column 9.
  print(text(80, '=') + "\tX");  // the tab meets the pending wrap itself
  EXPECT_EQ(grid.trimmedRow(8), "        X");
}

TEST_F(ConsoleTest, NumbersAreSignOrBlankDigitsAndABlank) {
  struct Case {
    std::int32_t value;
    std::string shown;
  };
  const Case cases[] = {{0, " 0 "},
                        {5, " 5 "},
                        {-32768, "-32768 "},
                        {32767, " 32767 "},
                        {-1, "-1 "},
                        {std::numeric_limits<std::int32_t>::min(), "-2147483648 "},
                        {std::numeric_limits<std::int32_t>::max(), " 2147483647 "}};
  for (const Case& c : cases) {
    console.clearScreen();
    console.printNumber(c.value, Ending::kNone);
    // One cell more than the number is compared; it must still be blank from the cleared screen.
    EXPECT_EQ(grid.row(1).substr(0, c.shown.size() + 1), c.shown + " ");
    EXPECT_EQ(console.cursor().column, static_cast<int>(c.shown.size()) + 1);
  }
}

TEST_F(ConsoleTest, NumberFollowsTheFitRule) {
  console.setCursor(2, 75);
  // The text is twelve bytes with its trailing blank, and from column 75 it would reach column 86,
  // so it moves whole to row 3. The value is written as a subtraction because 2147483648 does not
  // fit a 32-bit int before the minus sign is applied.
  console.printNumber(-2147483647 - 1, Ending::kEndLine);
  EXPECT_EQ(grid.trimmedRow(3), "-2147483648");
  EXPECT_EQ(console.cursor(), (CellPlace{4, 1}));
}

TEST_F(ConsoleTest, TabToColumn) {
  struct Case {
    int n;
    CellPlace from;
    CellPlace to;
    int blanks;
  };
  // Targets above 80 are reduced by whole rows: 120 becomes 40, and 81 and 161 become 1. Zero and
  // negative targets count as 1. When the cursor is already past the target, a new row comes
  // first, so 40 from column 41 needs 39 blanks on row 6.
  const Case cases[] = {
      {40, {5, 19}, {5, 40}, 21}, {40, {5, 40}, {5, 40}, 0}, {40, {5, 41}, {6, 40}, 39}, {40, {5, 81}, {6, 40}, 39},
      {0, {5, 1}, {5, 1}, 0},     {81, {5, 1}, {5, 1}, 0},   {0, {5, 7}, {6, 1}, 0},     {81, {5, 7}, {6, 1}, 0},
      {-5, {5, 3}, {6, 1}, 0},    {1, {5, 1}, {5, 1}, 0},    {80, {5, 1}, {5, 80}, 79},  {161, {5, 1}, {5, 1}, 0},
      {120, {5, 2}, {5, 40}, 38},
  };
  for (const Case& c : cases) {
    if (c.from.column == 81) {
      fillRow(c.from.row);
    } else {
      console.setCursor(c.from.row, c.from.column);
    }
    const int writes = grid.writeCalls();
    // The target row is filled only after the cursor is placed, since fillRow would overwrite the
    // '#' cells when both rows are the same.
    grid.setRow(c.to.row, text(80, '#'));
    console.tabToColumn(c.n);
    EXPECT_EQ(console.cursor(), c.to) << c.n << " from " << c.from.column;
    // The first blank's column is worked back from the end: 40 with 21 blanks gives 19. The
    // comparison takes one more cell, whose '#' shows that the blanks stop in time.
    const int startColumn = c.to.column - c.blanks;
    EXPECT_EQ(
        grid.row(c.to.row).substr(static_cast<std::size_t>(startColumn - 1), static_cast<std::size_t>(c.blanks) + 1),
        text(static_cast<std::size_t>(c.blanks), ' ') + '#')
        << c.n << " from " << c.from.column;
    EXPECT_EQ(grid.writeCalls() - writes, c.blanks > 0 ? 1 : 0);
  }
}

TEST_F(ConsoleTest, PlainTextThatFitsIsOneWriteOtherItemsGoByteByByte) {
  console.setCursor(2, 3);
  print("HELLO, WORLD");
  EXPECT_EQ(grid.writeCalls(), 1);
  // "HELLO, WORLD" ended at column 15, and 66 characters from there end exactly in column 80, so
  // this is still a single write.
  print(text(66));  // exactly the rest of the row
  EXPECT_EQ(grid.writeCalls(), 2);
  // The literal is split because "C" would otherwise be read as another hexadecimal digit of the
  // escape. The control byte makes the item go out as four separate writes.
  print(
      "AB\x1b"
      "C");
  EXPECT_EQ(grid.writeCalls(), 6);
  console.setCursor(4, 1);
  // With 81 characters the item cannot fit, so it costs 81 writes, from 6 to 87. The last one
  // replaces only the first letter of "row 5".
  print(text(81));
  EXPECT_EQ(grid.writeCalls(), 87);
  EXPECT_EQ(grid.row(4), text(80));
  EXPECT_EQ(grid.trimmedRow(5), "xow 5");
}

TEST_F(ConsoleTest, TakeBackWithTheCursorOnTheBottomRowEndsTheLine) {
  console.setCursor(10, 5);
  console.handOverScreen();
  EXPECT_TRUE(grid.cursorShown());
  EXPECT_EQ(grid.cursorMark(), (CellPlace{10, 5}));
  // Between handing over and taking back, the test plays the child program: it leaves text on row
  // 25 and sets the cursor place that the display will report.
  grid.setRow(25, "child's last line");
  grid.reportAtTakeBack(CellPlace{25, 18});
  console.takeBackScreen();
  EXPECT_FALSE(grid.cursorShown());
  EXPECT_EQ(console.cursor(), (CellPlace{24, 1}));
  EXPECT_EQ(grid.trimmedRow(23), "row 24");
  EXPECT_EQ(grid.trimmedRow(24), "");
  EXPECT_EQ(grid.trimmedRow(25), "child's last line");
  EXPECT_EQ(grid.log(), (std::vector<std::string>{"handOver 10,5", "takeBack"}));
  EXPECT_EQ(out.flushes(), 1);
}

TEST_F(ConsoleTest, TakeBackUsesTheReportedCursorOrKeepsItsOwn) {
  console.setCursor(10, 5);
  console.handOverScreen();
  grid.reportAtTakeBack(CellPlace{12, 40});
  console.takeBackScreen();
  EXPECT_EQ(console.cursor(), (CellPlace{12, 40}));

  console.handOverScreen();
  // Without a report the console keeps the cursor it had before the child ran, here (12, 40) from
  // the previous round.
  grid.reportAtTakeBack(std::nullopt);
  console.takeBackScreen();
  EXPECT_EQ(console.cursor(), (CellPlace{12, 40}));

  console.setCursor(25, 3);
  console.handOverScreen();
  console.takeBackScreen();  // no report: still on the bottom row, so the line is ended
  EXPECT_EQ(console.cursor(), (CellPlace{24, 1}));
  EXPECT_EQ(grid.scrolls(), 1);
}

TEST_F(ConsoleTest, StartOnTheBottomRowStartsOnRowTwentyFourAfterAScroll) {
  // Only the row is changed by the start on row 25; column 7 is kept. The later start on row 10
  // does not scroll, so the count stays at 1.
  console.start(CellPlace{25, 7});
  EXPECT_EQ(console.cursor(), (CellPlace{24, 7}));
  EXPECT_EQ(grid.trimmedRow(23), "row 24");
  EXPECT_EQ(grid.trimmedRow(25), "row 25");
  console.start(CellPlace{10, 3});
  EXPECT_EQ(console.cursor(), (CellPlace{10, 3}));
  EXPECT_EQ(grid.scrolls(), 1);
}

TEST_F(ConsoleTest, PlainLineEndFollowsTheReportWithoutDrawing) {
  struct Case {
    CellPlace from;
    CellPlace to;
  };
  // On row 24 the model cursor only returns to column 1, and from row 25 it goes to row 24. The
  // window is not scrolled in either case.
  const Case cases[] = {{{5, 7}, {6, 1}}, {{23, 80}, {24, 1}}, {{24, 3}, {24, 1}}, {{25, 3}, {24, 1}}};
  console.beginPlainOutput();
  for (const Case& c : cases) {
    console.setCursor(c.from.row, c.from.column);
    console.plainLineEnd();
    EXPECT_EQ(console.cursor(), c.to);
  }
  EXPECT_EQ(grid.scrolls(), 0);
  EXPECT_EQ(grid.writeCalls(), 0);
  EXPECT_EQ(grid.log(), (std::vector<std::string>{"plainOutput 1,1"}));
}

TEST_F(ConsoleTest, EndOfRunPutsTheDisplayBackWithTheCursorShown) {
  console.setCursor(24, 17);
  console.endOfRun();
  EXPECT_EQ(grid.log(), (std::vector<std::string>{"restore 24,17"}));
  EXPECT_TRUE(grid.cursorShown());
  EXPECT_EQ(grid.cursorMark(), (CellPlace{24, 17}));
  console.flush();
  EXPECT_EQ(grid.flushes(), 1);
  // Standard output is flushed once by endOfRun and once by flush, but the display's own flush is
  // called only by the latter.
  EXPECT_EQ(out.flushes(), 2);
}

TEST_F(ConsoleTest, PrinterEchoGetsEveryPutByteButNotTheEndings) {
  console.clearScreen();
  console.setPrinterEcho(true);
  // The item's carriage return, line feed and bell reach the printer as they are, while the line
  // end given as the ending does not. The six blanks after "-7" are the number's own one and five
  // from the tab, columns 4 to 8.
  print("AB\r\nC\x07", Ending::kEndLine);
  console.printNumber(-7, Ending::kNone);
  console.tabToColumn(9);
  print("");
  console.endLine();
  EXPECT_EQ(printer.bytes(), "AB\r\nC\x07-7      ");
  console.setPrinterEcho(false);
  print("quiet", Ending::kEndLine);
  EXPECT_EQ(printer.bytes(), "AB\r\nC\x07-7      ");
  EXPECT_EQ(out.bytes(), "");
}

TEST_F(ConsoleTest, PrinterTroubleIsRaisedAfterTheItemIsShown) {
  console.clearScreen();
  console.setPrinterEcho(true);
  printer.failWith(error::kOutOfPaper);
  EXPECT_EQ(failureNumberOf([&] { print("PAPER", Ending::kEndLine); }), error::kOutOfPaper);
  EXPECT_EQ(grid.trimmedRow(1), "PAPER");
  // The failure comes between the text and its ending: the cursor stands after "PAPER" at column 6
  // and the requested line end has not been carried out.
  EXPECT_EQ(console.cursor(), (CellPlace{1, 6}));
}

}  // namespace
}  // namespace darvelo
