#include "host/posix/posix_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "host/posix/posix_output.h"
#include "testing/pseudo_terminal.h"

namespace darvelo {
namespace {

using testing::PseudoTerminal;

TEST(PosixTerminal, QueryCursorReadsTheTerminalsAnswerAndPutsItsModesBack) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ready());
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
  // Canonical mode must be on at first, or the comparison at the end could not show that it was
  // put back.
  ASSERT_TRUE(before.c_lflag & ICANON);

  // Typed text and an arrow key, which also begins with ESC [, come ahead of the report for row
  // 12, column 40.
  pty.answerOnce("\x1b[6n", "typed\x1b[A\x1b[12;40R");
  PosixTerminal terminal(-1, pty.slavePath());
  EXPECT_EQ(terminal.queryCursor(10000), (CellPlace{12, 40}));

  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

TEST(PosixTerminal, QueryCursorGivesUpWithoutAnAnswer) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ready());
  PosixTerminal terminal(-1, pty.slavePath());
  EXPECT_EQ(terminal.queryCursor(30), std::nullopt);
  EXPECT_EQ(PosixTerminal(-1, "/nonexistent/tty").queryCursor(30), std::nullopt);
  EXPECT_EQ(PosixTerminal(-1, "/dev/null").queryCursor(30), std::nullopt);  // not a terminal
}

TEST(CursorReportParser, FindsTheAnswerAmongOtherBytes) {
  struct Case {
    std::string bytes;
    std::optional<CellPlace> place;
  };
  // A new ESC starts the report afresh, and a malformed one (2;R) doesn't spoil the next. Both
  // numbers are required, and 99999999 is held to 9999. The literal "\x1b" "12;40R" is split
  // because the hex escape would otherwise take in the digits 12.
  const Case cases[] = {
      {"\x1b[25;80R", CellPlace{25, 80}},
      {"ab\x1b[1;1R", CellPlace{1, 1}},
      {"\x1b[\x1b[3;4R", CellPlace{3, 4}},
      {"\x1b[2;R\x1b[5;6R", CellPlace{5, 6}},
      {"\x1b[;5R", std::nullopt},
      {"\x1b[12R", std::nullopt},
      {"\x1b"
       "12;40R",
       std::nullopt},
      {"\x1b[99999999;3R", CellPlace{9999, 3}},
  };
  for (const Case& c : cases) {
    CursorReportParser parser;
    std::optional<CellPlace> found;
    for (const char byte : c.bytes) {
      if (const auto place = parser.feed(byte)) found = place;
    }
    EXPECT_EQ(found, c.place) << c.bytes.substr(1);
  }
}

TEST(ChooseGeometry, DisplayModeOnlyOnAUsableTerminal) {
  struct Case {
    TerminalFacts facts;
    bool stream;
    int height;
  };
  // Under 80 columns or 25 rows the answer is stream mode, as with a terminal type that is unset,
  // empty or dumb. Rows of 43 and 50 are taken as the height; 40, 49 and 60 fall back to 25.
  const Case cases[] = {
      {{true, "xterm", 80, 25}, false, 25},     {{true, "tmux-256color", 120, 40}, false, 25},
      {{true, "xterm", 80, 43}, false, 43},     {{true, "xterm", 132, 50}, false, 50},
      {{true, "xterm", 80, 49}, false, 25},     {{true, "xterm", 200, 60}, false, 25},
      {{true, "xterm", 79, 25}, true, 25},      {{true, "xterm", 80, 24}, true, 25},
      {{true, "xterm", 0, 0}, true, 25},        {{false, "xterm", 80, 25}, true, 25},
      {{true, std::nullopt, 80, 25}, true, 25}, {{true, "dumb", 80, 25}, true, 25},
      {{true, "", 80, 25}, true, 25},
  };
  for (const Case& c : cases) {
    const Geometry g = chooseGeometry(c.facts);
    EXPECT_EQ(g.stream, c.stream) << c.facts.columns << "x" << c.facts.rows << " " << c.facts.term.value_or("-");
    EXPECT_EQ(g.height, c.height) << c.facts.columns << "x" << c.facts.rows;
    EXPECT_EQ(g.width, 80);
  }
}

TEST(CodesetIsUtf8, TheFirstSetLocaleVariableDecides) {
  using V = std::optional<std::string_view>;
  struct Case {
    V lcAll, lcCtype, lang;
    bool utf8;
  };
  // An empty LC_ALL counts as unset, yet "C" there overrules a UTF-8 LANG. Case, the hyphen and a
  // suffix such as @euro make no difference.
  const Case cases[] = {
      {"C.UTF-8", {}, {}, true}, {"", "en_US.utf8", {}, true},       {"C", {}, "en_US.UTF-8", false},
      {{}, {}, {}, false},       {{}, {}, "de_DE.UTF-8@euro", true}, {{}, "en_US.ISO-8859-1", "C.UTF-8", false},
      {{}, {}, "POSIX", false},  {{}, {}, "en_US.Utf-8", true},      {{}, {}, "C.UTF-16", false},
      {{}, {}, "C.UTF8", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codesetIsUtf8(c.lcAll, c.lcCtype, c.lang), c.utf8)
        << c.lcAll.value_or("-") << " " << c.lcCtype.value_or("-") << " " << c.lang.value_or("-");
  }
}

}  // namespace
}  // namespace darvelo
