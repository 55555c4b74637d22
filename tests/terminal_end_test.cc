// The terminal as a shell gets it back: the cursor on a line of its own below
// what the run wrote last, and no byte of the key that answered the prompt.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

const std::string kBannerRow =
    std::string(10, ' ') + "DARVELO   Ivo Marrant   The Pelican Board    212-555-0147" + std::string(13, ' ');

// An interpreter that takes its time: it notes each command's start and end
// in calls.log and carries out the copy and the del itself, with cp and rm on
// the lower-case names of the board.
std::string writeSlowInterpreter(const TempTree& board, const std::string& seconds) {
  board.file("slow.sh",
             "#!/bin/sh\n"
             "echo start >>calls.log\n"
             "sleep " +
                 seconds +
                 "\n"
                 "set -- $(printf '%s' \"$2\" | tr '\\\\A-Z' '/a-z')\n"
                 "case $1 in copy) cp \"$2\" \"$3\" ;; del) rm \"$2\" ;; *) false ;; esac\n"
                 "status=$?\n"
                 "echo end >>calls.log\n"
                 "exit $status\n");
  ::chmod(board.path("slow.sh").c_str(), 0755);
  return board.path("slow.sh");
}

// Three uploads for the games directory.
void makeThreeUploads(const TempTree& board) {
  board.file("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
  board.directory("games");
  for (const char* name : {"a.zip", "b.zip", "c.zip"}) board.file(std::string("up/") + name, name);
  board.file("up/files.bbs", "A.ZIP a game GAM\r\nB.ZIP a game GAM\r\nC.ZIP a game GAM\r\n");
}

// How many of the interpreter's commands have started and how many ended.
std::pair<int, int> callsSoFar(const TempTree& board) {
  std::ifstream log(board.path("calls.log"));
  std::pair<int, int> counts;
  for (std::string line; std::getline(log, line);) (line == "start" ? counts.first : counts.second) += 1;
  return counts;
}

bool waitForCalls(const TempTree& board, std::pair<int, int> counts) {
  for (int i = 0; i < 2000; ++i) {
    if (callsSoFar(board) == counts) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool showsText(const std::vector<std::string>& rows, const std::string& text) {
  for (const auto& r : rows) {
    if (r.find(text) != std::string::npos) return true;
  }
  return false;
}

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

// SIGTERM and SIGHUP: "*Break*", and no key prompt although standard input
// and output are the terminal (no one is at it), the cursor on a row of its own.
TEST(TerminalEnd, AfterABreakWithoutAPromptTheCursorStartsARowOfItsOwn) {
  for (const int signalNumber : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    TempTree board;
    ASSERT_EQ(::mkfifo(board.path("sort.dat").c_str(), 0600), 0);
    TmuxScreen::Options options;
    options.directory = board.root();
    TmuxScreen screen({(binaryDirectory() / "darvelo").string()}, options);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // by now waiting for a writer
    screen.signal(signalNumber);
    ASSERT_EQ(screen.waitForExit(std::chrono::seconds(5)), 130) << screen.dump();
    const auto rows = screen.rows();
    // "*Break*" where the run's output stood (row 1, column 1), the cursor on the row below.
    EXPECT_TRUE(startsWith(rows[0], "*Break*")) << screen.dump();
    EXPECT_FALSE(showsText(rows, kPrompt)) << screen.dump();
    EXPECT_EQ(screen.cursor(), std::make_pair(2, 1)) << screen.dump();
    EXPECT_TRUE(screen.modesUnchanged());
  }
}

// Ctrl-Z in a shell with job control: the shell's prompt comes on a terminal
// as the end of a run leaves it, and after fg the run's screen is drawn again.
TEST(TerminalEnd, TheSuspendKeyGivesTheTerminalBackAndFgDrawsTheScreenAgain) {
  struct Case {
    const char* name;
    bool paused;  // stopped while paused after a command, else while the command runs
  };
  for (const Case& c : {Case{"during a command", false}, Case{"while paused", true}}) {
    SCOPED_TRACE(c.name);
    TempTree board;
    makeThreeUploads(board);
    const std::string slow = writeSlowInterpreter(board, c.paused ? "1" : "3");
    TmuxScreen::Options options;
    options.directory = board.root();
    options.environment = {{"PS1", "$ "}, {"ENV", ""}};
    TmuxScreen screen({"sh", "-i"}, options);
    ASSERT_TRUE(screen.waitForText("$")) << screen.dump();
    screen.sendKeys("stty -g >modes.before; COMSPEC=" + shellQuoted(slow) + " " +
                    shellQuoted((binaryDirectory() / "darvelo").string()));
    screen.sendKeys("Enter");
    ASSERT_TRUE(waitForCalls(board, {1, 0})) << screen.dump();
    if (c.paused) {
      screen.sendKeys("C-s");
      ASSERT_TRUE(waitForCalls(board, {1, 1})) << screen.dump();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // The run's screen: its first progress line and the banner (the pause key
    // typed during the command was echoed as ^S by the terminal, which is none of the run's).
    std::vector<std::string> runScreen(25, std::string(80, ' '));
    runScreen[0] = screen.row(1);
    runScreen[24] = kBannerRow;
    ASSERT_TRUE(startsWith(runScreen[0], "Moving   UP\\A.ZIP")) << screen.dump();
    screen.sendKeys("C-z");
    ASSERT_TRUE(screen.waitForText("Stopped")) << screen.dump();
    ASSERT_TRUE(screen.waitFor([](const std::vector<std::string>& rows) {
      for (const auto& r : rows) {
        if (startsWith(r, "$ ")) return true;
      }
      return false;
    })) << screen.dump();
    EXPECT_EQ(screen.terminalModes(), "region 1-25 cursor 1 wrap 1") << screen.dump();
    // The shell goes on with its list when a job stops: fg tells how the run ends.
    screen.sendKeys("stty -g >modes.stopped; fg; echo $? >darvelo.status");
    screen.sendKeys("Enter");
    // Drawn again: the run's rows and the banner, nothing of the shell's.
    EXPECT_TRUE(screen.waitFor([&](const std::vector<std::string>& rows) { return rows == runScreen; }))
        << screen.dump();
    EXPECT_EQ(board.read("modes.stopped"), board.read("modes.before"));
    if (c.paused) {
      EXPECT_EQ(screen.terminalModes(), "region 1-24 cursor 0 wrap 0") << screen.dump();
      EXPECT_EQ(callsSoFar(board), std::make_pair(1, 1)) << "still paused";
      screen.sendKeys("x");
    }
    ASSERT_TRUE(waitForCalls(board, {6, 6})) << screen.dump();
    ASSERT_TRUE(screen.waitFor([&](const std::vector<std::string>&) { return board.read("darvelo.status") == "0\n"; }))
        << screen.dump();
    EXPECT_TRUE(startsWith(screen.row(3), "Moving   UP\\C.ZIP")) << screen.dump();
    EXPECT_TRUE(std::filesystem::exists(board.path("games/c.zip")));
  }
}

TEST(TerminalEnd, ThePauseKeyTypedDuringACommandPausesOnceItHasEnded) {
  TempTree board;
  makeThreeUploads(board);
  TmuxScreen::Options options;
  options.directory = board.root();
  options.environment = {{"COMSPEC", writeSlowInterpreter(board, "1")}};
  TmuxScreen screen({(binaryDirectory() / "darvelo").string()}, options);
  ASSERT_TRUE(waitForCalls(board, {1, 0})) << screen.dump();
  screen.sendKeys("C-s");
  ASSERT_TRUE(waitForCalls(board, {1, 1})) << screen.dump();
  // Paused before the del: no other command starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(callsSoFar(board), std::make_pair(1, 1)) << screen.dump();
  EXPECT_FALSE(std::filesystem::exists(board.path("games/b.zip")));
  screen.sendKeys("x");
  ASSERT_EQ(screen.waitForExit(), 0) << screen.dump();
  EXPECT_EQ(callsSoFar(board), std::make_pair(6, 6));
  EXPECT_TRUE(screen.modesUnchanged());
}

// The screen once darvelo has ended on `board`, with standard input not the
// terminal (no key prompt); `status` is its exit status.
std::vector<std::string> screenAtTheEnd(const TempTree& board, int status) {
  TmuxScreen::Options options;
  options.directory = board.root();
  options.stdinFromNull = true;
  TmuxScreen screen({(binaryDirectory() / "darvelo").string()}, options);
  EXPECT_EQ(screen.waitForExit(), status) << screen.dump();
  EXPECT_EQ(screen.cursor().second, 1) << "the next program starts a row of its own" << screen.dump();
  return screen.rows();
}

std::string dumped(const std::vector<std::string>& rows) {
  std::string text = "\n";
  for (const auto& r : rows) text += "|" + r + "|\n";
  return text;
}

// Held lines on standard error come on rows below what the run wrote: here
// below the wrapped rest of the first move's progress line, which the second
// move's line left standing on row 3.
TEST(TerminalEnd, HeldLinesComeBelowEveryRowTheRunWrote) {
  TempTree board;
  const std::string far = "C:\\NOWHERE\\" + std::string(78, 'D') + "\\";  // 90 bytes: rows 2 and 3
  board.file("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\n" + far + ",GAM\r\nGAMES\\,TXT\r\n");
  board.directory("games");
  board.file("up/a.zip", "a");
  board.file("up/b.txt", "b");
  board.file("up/files.bbs", "A.ZIP a game GAM\r\nB.TXT a text TXT\r\n");
  const auto rows = screenAtTheEnd(board, 2);
  EXPECT_TRUE(startsWith(rows[1], "Moving   UP\\B.TXT")) << dumped(rows);
  EXPECT_EQ(rows[2], std::string(9, 'D') + "\\" + std::string(70, ' ')) << dumped(rows);
  EXPECT_TRUE(startsWith(rows[3], "darvelo: UP\\A.ZIP not moved")) << dumped(rows);
  EXPECT_EQ(rows[24], kBannerRow) << dumped(rows);
}

// The 25th move's line is written over the banner on row 25; held lines that
// do not fit above it, with a row for the shell after them, come below it.
TEST(TerminalEnd, HeldLinesNeverCoverTheTwentyFifthMovesRow) {
  TempTree board;
  board.file("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
  board.directory("games");
  std::string lines = "A&B.ZIP 4 passed over GAM\r\n";
  for (int i = 1; i <= 25; ++i) {
    board.file("up/f" + std::to_string(i) + ".zip", "file");
    lines += "F" + std::to_string(i) + ".ZIP 4 a game GAM\r\n";
  }
  board.file("up/files.bbs", lines);
  // A line passed over for good ends the night 2.
  const auto rows = screenAtTheEnd(board, 2);
  // The 25th move's row, whole, then the held line on the three rows it wraps onto, then a blank row.
  EXPECT_TRUE(startsWith(rows[20], "Moving   UP\\F25.ZIP Ivo Marrant    to   GAMES\\Board    212-555-0147"))
      << dumped(rows);
  EXPECT_TRUE(startsWith(rows[21], "darvelo: UP\\FILES.BBS line 1: A&B.ZIP passed over")) << dumped(rows);
  EXPECT_TRUE(startsWith(rows[22], "terpreter may read otherwise")) << dumped(rows);
  EXPECT_TRUE(startsWith(rows[23], "nd digits")) << dumped(rows);
  EXPECT_EQ(rows[24], std::string(80, ' ')) << dumped(rows);
  // Above it the window as the run left it: the 24th move's line and the blank rows below it.
  EXPECT_TRUE(startsWith(rows[17], "Moving   UP\\F24.ZIP")) << dumped(rows);
  EXPECT_EQ(rows[18], std::string(80, ' ')) << dumped(rows);
  EXPECT_EQ(rows[19], std::string(80, ' ')) << dumped(rows);
}

// A sort.dat entry holding a CR and an ESC is quoted in caret form, on the
// terminal as in a log: the line stays one line, and nothing it holds moves
// the cursor or clears the screen.
TEST(TerminalEnd, ControlBytesInALineOnStandardErrorAreShownInCaretForm) {
  TempTree board;
  board.file("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\n\"GAMES\rDIRECTORY\\\",GAM\r\nTEXT\\\x1b[2JDIRECTORY\\,TXT\r\n");
  board.file("up/files.bbs", "");
  const std::string warningOfGames = "darvelo: sort.dat entry 3 (GAMES^MDIRECTORY\\): warning: a DOS interpreter reads";
  const std::string warningOfText = "darvelo: sort.dat entry 4 (TEXT\\^[[2JDIRECTORY\\): warning:";
  const ProgramResult logged =
      runRedirected({(binaryDirectory() / "darvelo").string(), "TEST"}, board.root(), {{"COMSPEC", "/bin/true"}});
  EXPECT_EQ(logged.exitStatus, 0);
  EXPECT_NE(logged.errors.find(warningOfGames), std::string::npos) << logged.errors;
  EXPECT_NE(logged.errors.find(warningOfText), std::string::npos) << logged.errors;
  EXPECT_EQ(logged.errors.find_first_of("\r\x1b"), std::string::npos) << logged.errors;

  TmuxScreen::Options options;
  options.directory = board.root();
  options.stdinFromNull = true;
  options.environment = {{"COMSPEC", "/bin/true"}};
  TmuxScreen screen({(binaryDirectory() / "darvelo").string(), "TEST"}, options);
  ASSERT_EQ(screen.waitForExit(), 0) << screen.dump();
  const auto rows = screen.rows();
  EXPECT_TRUE(startsWith(rows[0], "New uploads go to:")) << screen.dump();
  EXPECT_TRUE(showsText(rows, warningOfGames)) << screen.dump();
  EXPECT_TRUE(showsText(rows, warningOfText)) << screen.dump();
}

}  // namespace
}  // namespace darvelo::testing
