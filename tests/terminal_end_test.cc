// The terminal as a shell gets it back: the cursor on a line of its own below
// what the run wrote last, and no byte of the key that answered the prompt.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "testing/child_process.h"
#include "testing/temp_tree.h"
#include "testing/tmux_screen.h"

namespace darvelo::testing {
namespace {

const std::string kPrompt = "Hit any key to return to system";
const std::string kLimitReport = "Illegal function call in line No line number in module DARVELO3 at address ";
// The log's line, written on the terminal once the screen has been given back.
const std::string kLimitLine = "darvelo: 25 moves made; run again for the rest";

std::string shellQuoted(const std::string& word) { return "'" + word + "'"; }

// A board of 30 uploads for the games directory: the run stops at the 26th move.
void makeThirtyUploads(const TempTree& board) {
  board.file("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
  board.directory("games");
  std::string lines;
  for (int i = 1; i <= 30; ++i) {
    board.file("up/f" + std::to_string(i) + ".zip", "file");
    lines += "F" + std::to_string(i) + ".ZIP 4 a game GAM\r\n";
  }
  board.file("up/files.bbs", lines);
}

// darvelo in a shell that, once it has ended, keeps its status and whatever
// it left unread on the terminal, as the shell's next command would read it.
TmuxScreen startWithLeftovers(const TempTree& board) {
  const std::string script = shellQuoted((binaryDirectory() / "darvelo").string()) +
                             "; echo $? >darvelo.status; stty -icanon min 0 time 5; od -An -tx1 >leftover";
  TmuxScreen::Options options;
  options.directory = board.root();
  return TmuxScreen({"sh", "-c", script}, options);
}

bool startsWith(const std::string& row, const std::string& text) { return row.rfind(text, 0) == 0; }

TEST(TerminalEnd, AfterAStopLowOnTheScreenTheNextPromptHasALineOfItsOwn) {
  // An arrow and a function key send escape sequences; the prompt takes all of it.
  for (const char* key : {"x", "Up", "F1", "Enter"}) {
    SCOPED_TRACE(key);
    TempTree board;
    makeThirtyUploads(board);
    TmuxScreen screen = startWithLeftovers(board);
    ASSERT_TRUE(screen.waitForText(kPrompt)) << screen.dump();
    screen.sendKeys(key);
    ASSERT_TRUE(screen.waitForExit().has_value()) << screen.dump();
    EXPECT_EQ(board.read("darvelo.status"), "3\n");
    const auto rows = screen.rows();
    // The report (wrapped onto a second row), the prompt, the log's line
    // once the screen was given back, and below them the row where the shell goes on.
    EXPECT_TRUE(startsWith(rows[20], kLimitReport)) << screen.dump();
    EXPECT_TRUE(startsWith(rows[22], kPrompt)) << screen.dump();
    EXPECT_TRUE(startsWith(rows[23], kLimitLine)) << screen.dump();
    EXPECT_EQ(rows[24], std::string(80, ' ')) << screen.dump();
    EXPECT_EQ(screen.cursor(), std::make_pair(25, 1)) << screen.dump();
    EXPECT_EQ(board.read("leftover"), "") << "bytes of the key left for the shell";
  }
}

TEST(TerminalEnd, WithoutAPromptTheReportStaysAndTheCursorIsBelowIt) {
  TempTree board;
  makeThirtyUploads(board);
  TmuxScreen::Options options;
  options.directory = board.root();
  options.stdinFromNull = true;
  TmuxScreen screen({(binaryDirectory() / "darvelo").string()}, options);
  ASSERT_EQ(screen.waitForExit(), 3) << screen.dump();
  const auto rows = screen.rows();
  // The report on the two rows it wrapped onto, the log's line, the cursor on the row below.
  EXPECT_TRUE(startsWith(rows[21], kLimitReport)) << screen.dump();
  EXPECT_TRUE(startsWith(rows[23], kLimitLine)) << screen.dump();
  EXPECT_EQ(rows[24], std::string(80, ' ')) << screen.dump();
  EXPECT_EQ(screen.cursor(), std::make_pair(25, 1)) << screen.dump();
  EXPECT_TRUE(screen.modesUnchanged());
}

TEST(TerminalEnd, AfterABreakWithoutAPromptTheCursorStartsARowOfItsOwn) {
  TempTree board;
  ASSERT_EQ(::mkfifo(board.path("sort.dat").c_str(), 0600), 0);
  TmuxScreen::Options options;
  options.directory = board.root();
  TmuxScreen screen({(binaryDirectory() / "darvelo").string()}, options);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // by now waiting for a writer
  screen.signal(SIGTERM);
  ASSERT_EQ(screen.waitForExit(std::chrono::seconds(5)), 130) << screen.dump();
  const auto rows = screen.rows();
  // "*Break*" where the run's output stood (row 1, column 1), the cursor on the row below.
  EXPECT_TRUE(startsWith(rows[0], "*Break*")) << screen.dump();
  EXPECT_EQ(screen.cursor(), std::make_pair(2, 1)) << screen.dump();
}

}  // namespace
}  // namespace darvelo::testing
