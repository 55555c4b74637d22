#include "console/terminal_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "testing/recording_sink.h"

namespace darvelo {
namespace {

using namespace std::string_literals;

// The region ends at 24 because the display sets it to its height less one, and the displays here
// are 25 rows high.
constexpr Bytes kSetUp = "\x1b[?25l\x1b[?7l\x1b[1;24r\x1b[0m";

// A terminal that keeps every write and answers the cursor query as told.
class FakePort final : public TerminalPort {
 public:
  void write(Bytes bytes) override {
    events.push_back("write");
    written += bytes;
  }
  // Counted apart from `events`: the display flushes the port even with nothing pending, and an
  // entry for that would upset the checks on order and on the number of writes.
  void flush() override { ++flushes; }
  std::optional<CellPlace> queryCursor(int timeoutMs) override {
    events.push_back("query");
    queryTimeoutMs = timeoutMs;
    return answer;
  }
  // What was written since the last call.
  std::string take() { return std::exchange(written, {}); }

  std::string written;
  std::vector<std::string> events;
  int flushes = 0;
  int queryTimeoutMs = 0;
  std::optional<CellPlace> answer;
};

class TerminalDisplayTest : public ::testing::Test {
 protected:
  TerminalDisplayTest() {
    display.flush();
    port.take();
    port.events.clear();
  }
  std::string sent(auto&& action) {
    action();
    display.flush();
    return port.take();
  }

  // The port must stay declared before the display, which keeps a reference to it and writes
  // through it in its destructor; members are destroyed in reverse order.
  FakePort port;
  TerminalDisplay display{port, 80, 25, true};
};

TEST(TerminalDisplaySetUp, HidesTheCursorStopsWrapAndKeepsRowTwentyFiveOutOfTheRegion) {
  FakePort port;
  {
    TerminalDisplay display(port, 80, 25, true);
    EXPECT_EQ(port.written, "");  // nothing leaves before the first flush
    display.flush();
    EXPECT_EQ(port.take(), kSetUp);
  }
  // Going away without restore still puts the terminal back.
  EXPECT_EQ(port.take(), "\x1b[r\x1b[?7h\x1b[1;1H\x1b[?25h");
}

TEST_F(TerminalDisplayTest, CellsAreWrittenAsCodePage437Glyphs) {
  // The s suffix carries the length, so the zero byte and the full stop behind it belong to the
  // run.
  EXPECT_EQ(sent([&] { display.writeCells({3, 5}, "Hi\x01\x7f\xb0\xdb\0."s); }), "\x1b[3;5HHi☺⌂░█ .");
}

TEST_F(TerminalDisplayTest, ARunThatGoesOnWhereTheLastEndedNeedsNoCursorPlacement) {
  // "ab" fills columns 5 and 6, so the cursor is known to stand at 7 and "c" needs no placement.
  // After "c" it stands at 8, so "d" at column 9 gets one.
  EXPECT_EQ(sent([&] {
              display.writeCells({3, 5}, "ab");
              display.writeCells({3, 7}, "c");
              display.writeCells({3, 9}, "d");
            }),
            "\x1b[3;5Habc\x1b[3;9Hd");
  // After the last column the terminal's cursor is not known.
  EXPECT_EQ(sent([&] {
              display.writeCells({4, 79}, "yz");
              display.writeCells({4, 80}, "Z");
            }),
            "\x1b[4;79Hyz\x1b[4;80HZ");
  // The bell leaves the remembered place alone, so "f" follows directly. The scroll moves the
  // terminal's cursor to row 24 and forgets the place, so "g" is placed anew.
  EXPECT_EQ(sent([&] {
              display.writeCells({5, 1}, "e");
              display.bell();
              display.writeCells({5, 2}, "f");
              display.scrollUp(1, 24);
              display.writeCells({5, 3}, "g");
            }),
            "\x1b[5;1He\af\x1b[24;1H\x1b"
            "D\x1b[5;3Hg");
}

TEST(TerminalDisplayGlyphs, WithoutUtf8NonAsciiBytesShowAsQuestionMarks) {
  FakePort port;
  TerminalDisplay display(port, 80, 25, false);
  // 31 and 127 lie just outside the printable range and 126, the tilde, is its last byte. Zero is
  // tested before the UTF-8 choice, so it gives a blank and not a question mark.
  display.writeCells({1, 1}, "A\x01\x1f\x7f\x80\xff\0~"s);
  display.flush();
  EXPECT_EQ(port.take(), std::string(kSetUp) + "\x1b[1;1HA?????" + " ~");
}

TEST_F(TerminalDisplayTest, ScrollIsAnIndexOnTheRegionsLastRow) {
  EXPECT_EQ(sent([&] { display.scrollUp(1, 24); }),
            "\x1b[24;1H\x1b"
            "D");
  // Another band gets its own region, and the window's comes back for the next scroll.
  EXPECT_EQ(sent([&] { display.scrollUp(3, 10); }),
            "\x1b[3;10r\x1b[10;1H\x1b"
            "D");
  EXPECT_EQ(sent([&] { display.scrollUp(1, 24); }),
            "\x1b[1;24r\x1b[24;1H\x1b"
            "D");
}

TEST_F(TerminalDisplayTest, BlankRowsErasesEachRowAndTheBellIsBel) {
  EXPECT_EQ(sent([&] { display.blankRows(24, 25); }), "\x1b[24;1H\x1b[2K\x1b[25;1H\x1b[2K");
  EXPECT_EQ(sent([&] { display.bell(); }), "\a");
}

TEST_F(TerminalDisplayTest, HandOverGivesTheChildRowsOneToTwentyFiveAndTheCursorMark) {
  display.writeCells({2, 2}, "x");
  display.handOver({10, 5});
  EXPECT_EQ(port.take(), "\x1b[2;2Hx\x1b[1;25r\x1b[?7h\x1b[10;5H\x1b[?25h");
}

TEST_F(TerminalDisplayTest, TakeBackAsksForTheCursorThenSetsTheConsoleModesAgain) {
  display.handOver({10, 5});
  port.take();
  port.events.clear();
  port.answer = CellPlace{12, 40};
  EXPECT_EQ(display.takeBack(), (CellPlace{12, 40}));
  EXPECT_EQ(port.queryTimeoutMs, 250);
  // The query has to precede the set-up write: setting the region homes the terminal's cursor, and
  // the place the command left would be lost.
  EXPECT_EQ(port.events, (std::vector<std::string>{"query", "write"}));
  EXPECT_EQ(port.take(), kSetUp);
  // The region is the window's again: a scroll needs no new one.
  EXPECT_EQ(sent([&] { display.scrollUp(1, 24); }),
            "\x1b[24;1H\x1b"
            "D");
}

TEST_F(TerminalDisplayTest, TakeBackSendsWhatWasPendingBeforeItAsks) {
  display.writeCells({1, 1}, "pending");
  port.answer = CellPlace{3, 3};
  display.takeBack();
  ASSERT_GE(port.events.size(), 2u);
  EXPECT_EQ(port.events[0], "write");
  EXPECT_EQ(port.events[1], "query");
}

TEST_F(TerminalDisplayTest, AReportedPlaceOutsideTheScreenCountsAsTheBottomRow) {
  struct Case {
    std::optional<CellPlace> answer;
    std::optional<CellPlace> place;
  };
  // One coordinate out of range is enough to move the place to row 25: for row 10, column 100 the
  // row is valid, yet the result is row 25 with the column clamped to 80.
  const Case cases[] = {
      {CellPlace{25, 80}, CellPlace{25, 80}},
      {CellPlace{30, 10}, CellPlace{25, 10}},
      {CellPlace{10, 100}, CellPlace{25, 80}},
      {CellPlace{0, 0}, CellPlace{25, 1}},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    port.answer = c.answer;
    EXPECT_EQ(display.takeBack(), c.place);
  }
}

TEST_F(TerminalDisplayTest, PlainOutputScrollsRowsOneToTwentyFiveWithTheMarkHidden) {
  EXPECT_EQ(sent([&] { display.beginPlainOutput({24, 1}); }), "\x1b[1;25r\x1b[?7h\x1b[24;1H");
}

TEST_F(TerminalDisplayTest, RestoreIsTheMirrorOfSetUp) {
  // The mark differs from the place given to restore, which shows that restore goes by its
  // argument.
  display.placeCursor({7, 3});
  display.restore({24, 17});
  EXPECT_EQ(port.take(), "\x1b[r\x1b[?7h\x1b[24;17H\x1b[?25h");
}

TEST_F(TerminalDisplayTest, AfterPlainOutputRestoreLeavesTheCursorWhereThatOutputLeftIt) {
  // The report and the prompt may have scrolled the terminal rows below the
  // console's cursor: the cursor is kept across the reset of the region.
  display.beginPlainOutput({24, 1});
  port.take();
  display.restore({24, 1});
  EXPECT_EQ(port.take(),
            "\x1b"
            "7\x1b[r\x1b[?7h\x1b"
            "8\x1b[?25h");

  // Drawing after the plain output puts the console's cursor in charge again.
  TerminalDisplay drawn(port, 80, 25, true);
  drawn.beginPlainOutput({24, 1});
  drawn.writeCells({3, 1}, "x");
  drawn.flush();
  port.take();
  drawn.restore({3, 2});
  EXPECT_EQ(port.take(), "\x1b[r\x1b[?7h\x1b[3;2H\x1b[?25h");
}

TEST_F(TerminalDisplayTest, TheCellsKeptFollowWritesScrollsBlanksAndPlainOutput) {
  display.writeCells({1, 1}, "top");
  display.writeCells({2, 78}, "end");  // clipped at the last column by the console, here by the display
  display.writeCells({25, 11}, "BANNER");
  display.scrollUp(1, 24);
  EXPECT_EQ(display.cellsOf(1), std::string(77, ' ') + "end");
  EXPECT_EQ(display.cellsOf(24), std::string(80, ' '));
  EXPECT_EQ(display.cellsOf(25), std::string(10, ' ') + "BANNER" + std::string(64, ' '));
  display.blankRows(1, 1);
  EXPECT_EQ(display.cellsOf(1), std::string(80, ' '));
  // Plain output wraps at the last column and scrolls rows 1 to 25 from the bottom row.
  display.beginPlainOutput({25, 78});
  display.plainWritten("abcd\r\nxy");
  EXPECT_EQ(display.cellsOf(23), std::string(10, ' ') + "BANNER" + std::string(61, ' ') + "abc");
  EXPECT_EQ(display.cellsOf(24), "d" + std::string(79, ' '));
  EXPECT_EQ(display.cellsOf(25), "xy" + std::string(78, ' '));
}

TEST_F(TerminalDisplayTest, AStopGivesTheTerminalBackAndTheContinueDrawsEveryCellAgain) {
  display.writeCells({1, 1}, "Moving\x01");
  display.writeCells({25, 11}, "BANNER");
  display.flush();
  port.take();
  EXPECT_EQ(sent([&] { display.giveBackForStop({2, 1}); }), "\x1b[r\x1b[?7h\x1b[2;1H\x1b[?25h");
  // Stopped inside a row, the shell gets a row of its own.
  EXPECT_EQ(sent([&] { display.giveBackForStop({1, 8}); }), "\x1b[r\x1b[?7h\x1b[1;8H\x1b[?25h\r\n");
  // Drawn from the cells, the screen cleared of what others wrote first.
  EXPECT_EQ(sent([&] {
              display.drawAgain({2, 1});
            }),
            std::string(kSetUp) + "\x1b[2J\x1b[1;1HMoving☺\x1b[25;1H          BANNER");
  // Handed over to a command during which the process stopped: drawn again, the console's again.
  display.handOver({2, 1});
  port.take();
  EXPECT_EQ(sent([&] {
              display.drawAgain({2, 1});
            }),
            std::string(kSetUp) + "\x1b[2J\x1b[1;1HMoving☺\x1b[25;1H          BANNER");
  // In plain output the report goes on where it stood, in its modes.
  display.beginPlainOutput({3, 1});
  display.plainWritten("*Break*");
  port.take();
  EXPECT_EQ(sent([&] {
              display.drawAgain({3, 1});
            }),
            std::string(kSetUp) + "\x1b[2J\x1b[1;1HMoving☺\x1b[3;1H*Break*\x1b[25;1H          BANNER" +
                "\x1b[1;25r\x1b[?7h\x1b[3;8H");
  // After the end there is nothing to draw.
  display.restore({4, 1});
  port.take();
  EXPECT_EQ(sent([&] { display.drawAgain({4, 1}); }), "");
}

TEST(TerminalDisplayHeldLines, TheyGoBelowEverythingTheRunWroteAndNeverOverRowTwentyFive) {
  struct Case {
    const char* name;
    std::vector<int> rowsWritten;
    int rowsOfLines;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"between the window's last row written and the banner", {1, 2, 3, 25}, 2, "\x1b[4;1H"},
      {"with a row left after them", {1, 21, 25}, 2, "\x1b[22;1H"},
      {"filling the window, the banner's row after them: below it", {1, 22, 25}, 2, "\x1b[25;1H\r\n"},
      {"filling the window, a blank row 25 after them", {1, 22}, 2, "\x1b[23;1H"},
      {"more than the window has left: below the banner", {1, 22, 25}, 3, "\x1b[25;1H\r\n"},
      {"the window full", {24, 25}, 1, "\x1b[25;1H\r\n"},
      {"nothing written", {}, 1, "\x1b[1;1H"},
      {"no lines", {1, 25}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePort port;
    TerminalDisplay display(port, 80, 25, true);
    for (const int row : c.rowsWritten) display.writeCells({row, 5}, "x");
    display.restore({1, 1});
    port.take();
    display.makeRoomBelowWritten(c.rowsOfLines);
    EXPECT_EQ(port.take(), c.expected);
  }
}

TEST(TerminalDisplayWrites, AConsoleOperationIsAtMostAFewWrites) {
  FakePort port;
  RecordingSink out;
  RecordingSink printer;
  TerminalDisplay display(port, 80, 25, true);
  Console console(Geometry{}, display, out, printer);
  console.clearScreen();
  for (int i = 0; i < 100; ++i) console.printText("progress line", Ending::kEndLine);
  EXPECT_EQ(port.events.size(), 0u);  // all of it is still buffered
  console.flush();
  EXPECT_EQ(port.events.size(), 1u);

  port.events.clear();
  // The block glyph takes three bytes in UTF-8, so 32767 of them make 98301, which passes the 64
  // KB threshold once before the flush sends the rest.
  console.printText(std::string(32767, '\xdb'), Ending::kEndLine);  // about 100 KB of UTF-8
  console.flush();
  EXPECT_GE(port.events.size(), 1u);
  EXPECT_LE(port.events.size(), 3u);
}

}  // namespace
}  // namespace darvelo
