// The installed-layout programs as an operator meets them: redirected output,
// and real terminals driven through tmux.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/child_process.h"
#include "testing/piped_board.h"
#include "testing/temp_tree.h"
#include "testing/tmux_screen.h"

namespace darvelo::testing {
namespace {

// The banner is 57 characters long. Redirected output carries it as a line of its own with CR LF,
// and the 80x25 screen shows it with blanks around it on row 25. Both forms are built from this
// one string, so a changed text must keep the widths below in step.
const std::string kBanner = "DARVELO   Ivo Marrant   The Pelican Board    212-555-0147";
// A whole screen row: 10 blanks, the 57 characters of the banner and 13 blanks make 80 cells.
// Tests compare it with a complete row and also write progress lines over it, so it must stay
// exactly 80 long.
const std::string kBannerRow = std::string(10, ' ') + kBanner + std::string(13, ' ');
const std::string kBlankRow(80, ' ');

// Whether `text` is `prefix`, an address of four and four upper-case
// hexadecimal digits around a colon, and then only `suffix`.
bool reportsAt(const std::string& text, const std::string& prefix, const std::string& suffix) {
  // The length is checked before anything is indexed, so the loop below cannot run past the end of
  // a short text. The 9 is the address: four digits, a colon, four digits, as in 01AB:00F0.
  if (text.size() != prefix.size() + 9 + suffix.size() || text.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = 0; i < 9; ++i) {
    const char c = text[prefix.size() + i];
    // Index 4 is the colon and the other eight positions must be digits or A to F. Lower-case
    // hexadecimal is refused, since the report prints upper case.
    const bool ok = i == 4 ? c == ':' : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    if (!ok) return false;
  }
  return text.compare(prefix.size() + 9, suffix.size(), suffix) == 0;
}

// It ends in a blank because the address follows at once. This makes it usable as the prefix
// argument of reportsAt, both for a stream and for a screen row.
const std::string kNotFound = "File not found in line No line number in module DARVELO3 at address ";

// Standard input stays the terminal unless stdinFromNull is set. That choice decides whether a
// failed run asks for a key before it ends, so tests that send keys must leave it false.
TmuxScreen::Options in(const std::filesystem::path& directory, std::map<std::string, std::string> environment = {},
                       bool stdinFromNull = false) {
  TmuxScreen::Options options;
  options.directory = directory;
  options.environment = std::move(environment);
  options.stdinFromNull = stdinFromNull;
  return options;
}

// Fills with blanks up to the width and returns a longer text unchanged; the comparison comes
// before the subtraction because the sizes are unsigned. The width counts bytes, not screen cells,
// so a caller whose text holds multi-byte UTF-8 glyphs must add the extra bytes to the width.
std::string pad(const std::string& text, std::size_t width = 80) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

std::string companion() { return (binaryDirectory() / "darvelo-cmd").string(); }

// A script that stands in as the command interpreter: it logs its arguments,
// one call a line, and exits with the status named in the file "status"
// beside it, or has darvelo-cmd carry out the command.
std::string writeRecorder(const TempDir& dir) {
  // The call is logged before the status file is looked at, so a command that is made to fail
  // still counts. Each argument is followed by a bar and each call by a line end, which is what
  // countCalls relies on. The final exec replaces the shell, so the caller sees darvelo-cmd's own
  // exit status.
  const auto path = dir.write("recorder.sh",
                              "#!/bin/sh\n"
                              "d=$(dirname \"$0\")\n"
                              "printf '%s|' \"$@\" >>\"$d/calls.log\"; echo >>\"$d/calls.log\"\n"
                              "[ -f \"$d/status\" ] && exit $(cat \"$d/status\")\n"
                              "exec '" +
                                  companion() + "' \"$@\"\n");
  // The file is written as plain text; without the execute bit it could not be started as COMSPEC.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

TEST(Redirected, BannerIsTheFirstLineAndAMissingSortFileFails) {
  TempDir board;
  const ProgramResult run = runRedirected({darvelo()}, board.path());
  EXPECT_EQ(run.exitStatus, 1);
  // This has to be an ASSERT: the substr below throws when the output is shorter than the banner
  // and its line end.
  ASSERT_EQ(run.output.substr(0, kBanner.size() + 2), kBanner + "\r\n");
  const std::string report = run.output.substr(kBanner.size() + 2);
  // The report opens with a CR LF of its own, so a blank line separates it from the banner. The
  // address is checked for its form only, not for its value.
  EXPECT_TRUE(reportsAt(report, "\r\n" + kNotFound, "\r\n")) << report;
}

TEST(Redirected, TestModeByTheCommandLineRule) {
  TempDir board;
  board.write("sort.dat", "C:\\UP\\\r\nC:\\UP\\FILES.BBS\r\nC:\\GAMES\\,GAM\r\n");
  struct Case {
    std::vector<std::string> words;
    bool testMode;
  };
  // The pairs pin down the rule: letter case is ignored and leading blanks are dropped, but a
  // trailing blank, a leading tab, a longer word or a second word each make it an ordinary run.
  const Case cases[] = {
      {{"TEST"}, true},       {{"test"}, true},   {{"TeSt"}, true},   {{"  TEST"}, true},  {{"TEST "}, false},
      {{"TEST", "X"}, false}, {{"TESTS"}, false}, {{"TEST/"}, false}, {{"\tTEST"}, false}, {{}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{darvelo()};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const ProgramResult run = runRedirected(argv, board.path());
    const bool reported = run.output.find("DOS SUB DIRECTORIES") != std::string::npos;
    EXPECT_EQ(reported, c.testMode) << (c.words.empty() ? "(none)" : c.words[0]);
    // The exit status is checked for the report alone. The table names directories that the test
    // does not create, so how an ordinary run ends is of no interest here.
    if (c.testMode) {
      EXPECT_EQ(run.exitStatus, 0);
    }
  }
}

TEST(Redirected, TableReportBytes) {
  TempDir board;
  board.write("sort.dat", "c:\\up\\\r\nC:\\UP\\FILES.BBS\r\nC:\\GAMES\\,gam\r\nC:\\TEXT\\,TXT\r\n");
  const ProgramResult run = runRedirected({darvelo(), "TEST"}, board.path());
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, kBanner + "\r\n" + "New uploads go to:" + std::string(21, ' ') + "C:\\UP\\\r\n" +
                            "Upload descriptions are copied to:     C:\\UP\\FILES.BBS\r\n\r\n" +
                            "DOS SUB DIRECTORIES                     CAT-CODES\r\n" + "C:\\GAMES\\" +
                            std::string(31, '.') + "GAM\r\n" + "C:\\TEXT\\" + std::string(32, '.') + "TXT\r\n");
}

TEST(Redirected, SortFileFailures) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  std::string entries37;
  // One entry more than a table may hold: numbers 0 to 36 make 37.
  // LargestTableScrollsUnderTheBanner runs the 36 that still fit, so the two tests together fix
  // the limit from both sides.
  for (int i = 0; i < 37; ++i) entries37 += "C:\\D" + std::to_string(i) + "\\,GAM\r\n";
  const Case cases[] = {
      {"empty", "", "Input past end of file"},
      {"extra empty line", "A\r\nB\r\nC:\\X\\,GAM\r\n\r\n", "Input past end of file"},
      {"37 routing entries", "A\r\nB\r\n" + entries37, "Subscript out of range"},
      {"a directory over 40 characters", "A\r\nB\r\n" + std::string(41, 'X') + ",GAM\r\n", "Illegal function call"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir board;
    board.write("sort.dat", c.bytes);
    const ProgramResult run = runRedirected({darvelo(), "TEST"}, board.path());
    EXPECT_EQ(run.exitStatus, 1);
    // The address after the message is left out of the comparison, so the check does not depend on
    // where in the program the error arises. The leading CR LF makes sure that the message starts
    // a line.
    EXPECT_NE(run.output.find("\r\n" + c.message + " in line No line number in module DARVELO3 at address "),
              std::string::npos)
        << run.output;
  }
  TempDir oneLine;
  oneLine.write("sort.dat", "C:\\UP\\\r\n");
  // A table of one line has no description path. The report prints it as empty and succeeds, while
  // the ordinary run below has to open that file and fails with a bad file name.
  EXPECT_EQ(runRedirected({darvelo(), "TEST"}, oneLine.path()).exitStatus, 0) << "an empty description path prints";
  const ProgramResult normal = runRedirected({darvelo()}, oneLine.path());
  EXPECT_EQ(normal.exitStatus, 1);
  EXPECT_NE(normal.output.find("\r\nBad file name or number in line"), std::string::npos);
}

// "darvelo 1.2.3" on its first line, then the copyright, the licence and no warranty.
bool isVersionText(const std::string& text, const std::string& program = "darvelo") {
  const std::string prefix = program + " ";
  const std::size_t end = text.find('\n');
  // Besides the program's name, this demands at least one character of version, which keeps
  // front() below defined. For "darvelo 1.2.3" the prefix is 8 long and the line ends at 13,
  // leaving 5 characters; for "darvelo " the line ends at 8, less than 9, and the text is refused.
  if (text.rfind(prefix, 0) != 0 || end == std::string::npos || end < prefix.size() + 1) return false;
  const std::string version = text.substr(prefix.size(), end - prefix.size());
  // The version must begin with a digit and hold only digits and dots; its number of parts is left
  // open, so a new release does not break the test. The cast is needed because isdigit is
  // undefined for negative char values. All text after the first line must match to the last byte.
  return std::isdigit(static_cast<unsigned char>(version.front())) &&
         version.find_first_not_of("0123456789.") == std::string::npos &&
         text.substr(end + 1) ==
             "Copyright (C) 2026 The DARVELO developers\n"
             "License: MIT <https://opensource.org/licenses/MIT>\n"
             "This is free software: you are free to change and redistribute it.\n"
             "There is NO WARRANTY, to the extent permitted by law.\n";
}

const std::string kUsageLine = "Usage: darvelo [-n] [--move-descriptions] [--settle=SECONDS] [-C DIR] [TEST]\n";

// What a run printed, as the command-line table tells it apart.
enum class Printed { kNothing, kHelp, kVersion, kUsage, kReport, kSort, kDryRun };

TEST(Redirected, CommandLineTable) {
  struct Case {
    std::vector<std::string> words;
    int exitStatus;
    Printed printed;
  };
  const Case cases[] = {
      // Today's words: the command-line text decides.
      {{}, 0, Printed::kSort},
      {{"TEST"}, 0, Printed::kReport},
      {{"test"}, 0, Printed::kReport},
      {{"X"}, 0, Printed::kSort},
      {{"TEST", "X"}, 0, Printed::kSort},
      // Every option, alone.
      {{"--help"}, 0, Printed::kHelp},
      {{"-h"}, 0, Printed::kHelp},
      {{"--version"}, 0, Printed::kVersion},
      {{"--dry-run"}, 0, Printed::kDryRun},
      {{"-n"}, 0, Printed::kDryRun},
      {{"-C", "."}, 0, Printed::kSort},
      {{"--move-descriptions"}, 0, Printed::kSort},
      {{"--settle=0"}, 0, Printed::kSort},
      {{"--settle", "3600"}, 0, Printed::kSort},
      // Misspellings and other letter cases.
      {{"--dryrun"}, 64, Printed::kUsage},
      {{"--dry_run"}, 64, Printed::kUsage},
      {{"-dry-run"}, 64, Printed::kUsage},
      {{"--HELP"}, 64, Printed::kUsage},
      {{"--Version"}, 64, Printed::kUsage},
      {{"-H"}, 64, Printed::kUsage},
      {{"-N"}, 64, Printed::kUsage},
      {{"-v"}, 64, Printed::kUsage},
      {{"--test"}, 64, Printed::kUsage},
      {{"-"}, 64, Printed::kUsage},
      {{"--"}, 64, Printed::kUsage},
      {{"--move-description"}, 64, Printed::kUsage},
      {{"--move-descriptions=yes"}, 64, Printed::kUsage},
      {{"--dry-run=yes"}, 64, Printed::kUsage},
      {{"-C"}, 64, Printed::kUsage},
      {{"--settle"}, 64, Printed::kUsage},
      {{"--settle=-1"}, 64, Printed::kUsage},
      {{"--settle=soon"}, 64, Printed::kUsage},
      {{"--settle=1m"}, 64, Printed::kUsage},
      // Options combine with each other and with the words, on either side.
      {{"--dry-run", "TEST"}, 0, Printed::kReport},
      {{"TEST", "--dry-run"}, 0, Printed::kReport},
      {{"test", "-n"}, 0, Printed::kReport},
      {{"-n", "X"}, 0, Printed::kDryRun},
      {{"-n", "-C", "."}, 0, Printed::kDryRun},
      {{"-nC."}, 0, Printed::kDryRun},
      {{"--move-descriptions", "--dry-run"}, 0, Printed::kDryRun},
      {{"-n", "--move-descriptions", "-C", ".", "TEST"}, 0, Printed::kReport},
      {{"--directory=.", "TEST"}, 0, Printed::kReport},
      {{"-n", "--settle=120", "X"}, 0, Printed::kDryRun},
      {{"--help", "me"}, 0, Printed::kHelp},
      {{"--version", "-h"}, 0, Printed::kVersion},
      // A wrong option spoils every other word.
      {{"X", "--bogus"}, 64, Printed::kUsage},
      {{"-n", "--bogus"}, 64, Printed::kUsage},
      {{"TEST", "-x"}, 64, Printed::kUsage},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& word : c.words) name += "[" + word + "]";
    SCOPED_TRACE(name.empty() ? "(no word)" : name);
    TempDir board;
    const std::string recorder = writeRecorder(board);
    std::filesystem::create_directories(board.path() / "up");
    std::filesystem::create_directories(board.path() / "games");
    board.write("up/a.zip", "zip");
    board.write("up/files.bbs", "A.ZIP 100 A game GAM\r\n");
    board.write("sort.dat", (board.path() / "up/").string() + "\r\n" + (board.path() / "up/files.bbs").string() +
                                "\r\n" + (board.path() / "games/").string() + ",GAM\r\n");
    std::vector<std::string> argv{darvelo()};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const ProgramResult run = runRedirected(argv, board.path(), {{"COMSPEC", recorder}});
    EXPECT_EQ(run.exitStatus, c.exitStatus);

    // The banner comes before sort.dat is read: without it nothing was read.
    const bool read = run.output.rfind(kBanner + "\r\n", 0) == 0;
    const bool moved = std::filesystem::exists(board.path() / "calls.log");
    const bool reported = run.output.find("DOS SUB DIRECTORIES") != std::string::npos;
    const bool progress = run.output.find("Moving   ") != std::string::npos;
    const bool marked = run.output.find("\r\nDry run: 1 move shown, nothing was moved.\r\n") != std::string::npos;
    EXPECT_EQ(read, c.printed >= Printed::kReport) << run.output;
    EXPECT_EQ(moved, c.printed == Printed::kSort);
    EXPECT_EQ(reported, c.printed == Printed::kReport);
    EXPECT_EQ(progress, c.printed == Printed::kSort || c.printed == Printed::kDryRun);
    EXPECT_EQ(marked, c.printed == Printed::kDryRun);
    switch (c.printed) {
      case Printed::kHelp:
        EXPECT_EQ(run.output.rfind(kUsageLine, 0), 0u);
        EXPECT_EQ(run.errors, "");
        break;
      case Printed::kVersion:
        EXPECT_TRUE(isVersionText(run.output)) << run.output;
        EXPECT_EQ(run.errors, "");
        break;
      case Printed::kUsage:
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors.rfind("darvelo: ", 0), 0u) << run.errors;
        EXPECT_NE(run.errors.find("\n" + kUsageLine), std::string::npos) << run.errors;
        break;
      default: {
        // Host paths, with another interpreter than the companion: a DOS one reads each as another name.
        std::string warnings;
        int entry = 0;
        for (const char* part : {"up/", "up/files.bbs", "games/"}) {
          std::string path = (board.path() / part).string();
          for (char& ch : path) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
          warnings += "darvelo: sort.dat entry " + std::to_string(++entry) + " (" + path +
                      "): warning: a DOS interpreter reads " + path +
                      " as another name (keep each part to a DOS 8.3 name, parts separated by \\)\n";
        }
        EXPECT_EQ(run.errors, warnings);
      }
    }
    if (c.printed != Printed::kSort) {
      EXPECT_EQ(board.read("up/a.zip"), "zip");
    }
  }
}

TEST(Redirected, UsageErrorsNameTheWordAtFault) {
  TempDir board;
  // Here standard error is compared whole, so the order is fixed as well: the word at fault, the
  // usage line, the second usage line and the hint.
  EXPECT_EQ(runRedirected({darvelo(), "--dryrun"}, board.path()).errors, "darvelo: unknown option \"--dryrun\"\n" +
                                                                             kUsageLine +
                                                                             "       darvelo --help | --version\n"
                                                                             "Try \"darvelo --help\" for more.\n");
  const std::string missing = runRedirected({darvelo(), "TEST", "-C"}, board.path()).errors;
  EXPECT_EQ(missing.rfind("darvelo: option \"-C\" needs a directory\nUsage: ", 0), 0u) << missing;
  // A usage error ends the run before anything is created; the directory started empty and has to
  // be empty still.
  EXPECT_TRUE(std::filesystem::is_empty(board.path())) << "no file touched";
}

TEST(Terminal, BannerOnRow25AndTheFailureReportWithItsKeyPrompt) {
  TempDir board;
  TmuxScreen screen({darvelo()}, in(board.path()));
  // Standard input is the terminal here, so the failed run stays at its prompt. The rows must be
  // read before a key is sent, while the screen is certain to be still.
  ASSERT_TRUE(screen.waitForText("Hit any key to return to system"));
  const auto rows = screen.rows();
  EXPECT_EQ(rows[0], kBlankRow);
  // The row is compared in full. The message takes 68 cells and the address 9, so the suffix is
  // the 3 blanks that remain of 80.
  EXPECT_TRUE(reportsAt(rows[1], kNotFound, std::string(80 - kNotFound.size() - 9, ' '))) << rows[1];
  EXPECT_EQ(rows[2], kBlankRow);
  EXPECT_EQ(rows[3], pad("Hit any key to return to system"));
  for (int r = 5; r <= 24; ++r) EXPECT_EQ(rows[static_cast<std::size_t>(r - 1)], kBlankRow) << r;
  EXPECT_EQ(rows[24], kBannerRow);
  // No exit within 300 ms shows that the prompt really holds the run. Only then is the key sent
  // that lets it end with status 1.
  EXPECT_FALSE(screen.waitForExit(std::chrono::milliseconds(300))) << "it waits for a key";
  screen.sendKeys("x");
  EXPECT_EQ(screen.waitForExit(), 1);
  EXPECT_TRUE(screen.modesUnchanged());
}

TEST(Terminal, NoKeyPromptWithInputFromNull) {
  TempDir board;
  TmuxScreen screen({darvelo()}, in(board.path(), {}, true));
  // The exit comes first. Once the program has ended it can print no more, so the short wait for a
  // prompt that must not appear is enough.
  EXPECT_EQ(screen.waitForExit(), 1);
  EXPECT_TRUE(screen.waitForText("File not found"));
  EXPECT_FALSE(screen.waitForText("Hit any key", std::chrono::milliseconds(100)));
  EXPECT_TRUE(screen.modesUnchanged());
}

TEST(Terminal, TestModeReport) {
  TempDir board;
  board.write("sort.dat", "C:\\UP\\\r\nC:\\UP\\FILES.BBS\r\nC:\\GAMES\\,GAM\r\nC:\\TEXT\\,TXT\r\nC:\\PICS\\,GIF\r\n");
  TmuxScreen screen({darvelo(), "test"}, in(board.path()));
  ASSERT_EQ(screen.waitForExit(), 0);
  const auto rows = screen.rows();
  EXPECT_EQ(rows[0], pad("New uploads go to:" + std::string(21, ' ') + "C:\\UP\\"));
  EXPECT_EQ(rows[1], pad("Upload descriptions are copied to:     C:\\UP\\FILES.BBS"));
  EXPECT_EQ(rows[2], kBlankRow);
  EXPECT_EQ(rows[3], pad("DOS SUB DIRECTORIES                     CAT-CODES"));
  EXPECT_EQ(rows[4], pad("C:\\GAMES\\" + std::string(31, '.') + "GAM"));
  EXPECT_EQ(rows[5], pad("C:\\TEXT\\" + std::string(32, '.') + "TXT"));
  EXPECT_EQ(rows[6], pad("C:\\PICS\\" + std::string(32, '.') + "GIF"));
  // In these loops r is the row as counted on the screen, from 1, while the vector counts from 0.
  // Rows 8 to 24 are those between the report's last line and the banner.
  for (int r = 8; r <= 24; ++r) EXPECT_EQ(rows[static_cast<std::size_t>(r - 1)], kBlankRow) << r;
  EXPECT_EQ(rows[24], kBannerRow);
  EXPECT_TRUE(screen.modesUnchanged());
}

TEST(Terminal, LargestTableScrollsUnderTheBanner) {
  TempDir board;
  std::string table = "C:\\UP\\\r\nC:\\UP\\FILES.BBS\r\n";
  for (int i = 0; i < 36; ++i) table += "C:\\FILES\\D" + std::to_string(i) + "\\,GAM\r\n";
  board.write("sort.dat", table);
  TmuxScreen screen({darvelo(), "TEST"}, in(board.path()));
  ASSERT_EQ(screen.waitForExit(), 0);
  const auto rows = screen.rows();
  for (int r = 1; r <= 23; ++r) {
    const std::string dir = "C:\\FILES\\D" + std::to_string(r + 12) + "\\";
    EXPECT_EQ(rows[static_cast<std::size_t>(r - 1)], pad(dir + std::string(40 - dir.size(), '.') + "GAM")) << r;
  }
  EXPECT_EQ(rows[23], kBlankRow);
  EXPECT_EQ(rows[24], kBannerRow);
}

// A piped board (testing/piped_board.h) by host paths, its commands carried
// out through the recording interpreter beside it.
class RecordedBoard : public PipedBoard {
 public:
  RecordedBoard() : PipedBoard(TablePaths::kHost), recorder_(writeRecorder(dir())) {}
  const std::string& recorder() const { return recorder_; }

 private:
  std::string recorder_;
};

// A log that does not exist yet gives 0, because the first getline on an unopened stream fails.
// That lets callers poll before the first command has run.
int countCalls(const TempDir& dir) {
  std::ifstream log(dir.path() / "calls.log");
  int lines = 0;
  std::string line;
  while (std::getline(log, line)) ++lines;
  return lines;
}

// Waits until the interpreter has been called `calls` times and no command
// runs any more: keys sent after it reach the program, not a command.
void waitForCalls(const TempDir& dir, const TmuxScreen& screen, int calls) {
  // Both conditions are needed: the recorder logs a call at its start, so the count alone would be
  // reached while the last command still runs. 2000 rounds of 10 ms bound the wait to some 20
  // seconds; after that it returns without a word, and the caller's own checks must notice.
  for (int i = 0; i < 2000 && (countCalls(dir) < calls || screen.programHasChildren()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A short grace after the last command, for the program to take the terminal back and get to its
  // next read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Feeds the first line and waits until its move is done and the program
// waits for the next line.
bool finishTheFirstMove(RecordedBoard& board, const TmuxScreen& screen) {
  return testing::finishTheFirstMove(board, screen, [&] {
    waitForCalls(board.dir(), screen, 2);
    return true;
  });
}

// After the first move, presses the pause key and feeds the second line: its
// read ends at a statement check that pauses.
bool pauseAfterTheFirstMove(RecordedBoard& board, const TmuxScreen& screen) {
  if (!finishTheFirstMove(board, screen)) return false;
  screen.sendKeys("C-s");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  board.line("B.ZIP GAM");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return true;
}

TEST(Terminal, PauseHoldsTheRunUntilAnotherKey) {
  RecordedBoard board;
  TmuxScreen screen({darvelo()}, in(board.dir().path(), {{"COMSPEC", board.recorder()}}));
  ASSERT_TRUE(pauseAfterTheFirstMove(board, screen));
  EXPECT_FALSE(screen.waitForText("B.ZIP", std::chrono::milliseconds(300))) << "paused";
  screen.sendKeys("x");
  EXPECT_TRUE(screen.waitForText("B.ZIP"));
  board.close();
  EXPECT_EQ(screen.waitForExit(), 0);
  EXPECT_EQ(countCalls(board.dir()), 4);
  EXPECT_TRUE(screen.modesUnchanged());
}

TEST(Terminal, BreakWhilePausedLeavesThePauseAndASecondBreakStops) {
  RecordedBoard board;
  TmuxScreen screen({darvelo()}, in(board.dir().path(), {{"COMSPEC", board.recorder()}}));
  ASSERT_TRUE(pauseAfterTheFirstMove(board, screen));
  screen.sendKeys("C-c");
  EXPECT_TRUE(screen.waitForText("B.ZIP")) << "the break left the pause";
  waitForCalls(board.dir(), screen, 4);
  // The break ends the run while it waits for the next line.
  screen.sendKeys("C-c");
  ASSERT_TRUE(screen.waitForText("*Break*")) << screen.dump() << countCalls(board.dir()) << " calls";
  EXPECT_TRUE(screen.waitForText("Hit any key to return to system"));
  screen.sendKeys("x");
  board.close();
  EXPECT_EQ(screen.waitForExit(), 130);
  EXPECT_FALSE(screen.waitForText("C.ZIP", std::chrono::milliseconds(100)));
  EXPECT_TRUE(screen.modesUnchanged());
}

TEST(Terminal, PrinterEchoWithoutAPrinterFails) {
  if (std::filesystem::exists("/dev/lp0")) GTEST_SKIP() << "this machine has a printer at /dev/lp0";
  RecordedBoard board;
  TmuxScreen screen({darvelo()}, in(board.dir().path(), {{"COMSPEC", board.recorder()}}));
  ASSERT_TRUE(finishTheFirstMove(board, screen));
  screen.sendKeys("C-p");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  board.line("B.ZIP GAM");  // its progress line is the first output echoed
  ASSERT_TRUE(screen.waitForText("Hit any key to return to system")) << screen.dump();
  EXPECT_TRUE(screen.waitForText("Device unavailable in line No line number in module DARVELO3"));
  screen.sendKeys("x");
  board.close();
  EXPECT_EQ(screen.waitForExit(), 1);
  EXPECT_EQ(countCalls(board.dir()), 2) << "the move whose line failed ran nothing";
  EXPECT_TRUE(screen.modesUnchanged());
}

TEST(Terminal, QuitKeyLeavesTheTerminalAsItWasFound) {
  RecordedBoard board;
  TmuxScreen screen({darvelo()}, in(board.dir().path(), {{"COMSPEC", board.recorder()}}));
  ASSERT_TRUE(finishTheFirstMove(board, screen));
  screen.sendKeys("C-\\");
  EXPECT_EQ(screen.waitForExit(), 128 + SIGQUIT);
  EXPECT_TRUE(screen.modesUnchanged());
  board.close();
}

TEST(Terminal, TerminateAndHangUpDuringAPauseEndTheRun) {
  for (const int signalNumber : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    RecordedBoard board;
    TmuxScreen screen({darvelo()}, in(board.dir().path(), {{"COMSPEC", board.recorder()}}));
    ASSERT_TRUE(pauseAfterTheFirstMove(board, screen));
    screen.signal(signalNumber);
    EXPECT_EQ(screen.waitForExit(), 130);
    EXPECT_TRUE(screen.modesUnchanged());
    board.close();
  }
}

}  // namespace
}  // namespace darvelo::testing

namespace darvelo::testing {
namespace {

// A board in DOS form relative to its own directory: uploads in UP, the
// categories GAM and TXT in GAMES and TEXT.
struct RealBoard {
  RealBoard() {
    std::filesystem::create_directories(dir.path() / "up");
    std::filesystem::create_directories(dir.path() / "games");
    std::filesystem::create_directories(dir.path() / "text");
  }
  // Supplies the two fixed lines, upload directory and description file, so a test gives only the
  // routing entries. Each of those must bring its own CR LF, because a table with bare LF reads as
  // one line.
  void table(const std::string& entries) { dir.write("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\n" + entries); }
  void upload(const std::string& name, const std::string& bytes) { dir.write("up/" + name, bytes); }
  void describe(const std::string& lines) { dir.write("up/files.bbs", lines); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir.path() / name); }
  TempDir dir;
};

TEST(RealBoard, MovesTheFilesWithTheCompanionInterpreter) {
  RealBoard board;
  board.table("GAMES\\,GAM\r\nTEXT\\,TXT\r\n");
  std::string big(3 << 20, '\0');
  // 3 << 20 is the 3145728 bytes the description states. The first term alone would repeat every
  // 256 bytes; the second adds one for each 4096, so byte 0 is 0 and byte 4096 is 1. Neighbouring
  // blocks therefore differ, and one lost or written twice shows in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  board.upload("maze.zip", big);
  board.upload("notes.txt", "notes\r\n");
  board.describe("MAZE.ZIP 3145728 A maze GAM\r\nnotes.txt 7 some notes txt\r\n");
  // Taken before the run, because afterwards the source is gone. The moved file must carry the
  // same time.
  const auto before = std::filesystem::last_write_time(board.dir.path() / "up/maze.zip");
  // Given this way, the empty value leaves COMSPEC unset for the program, which then uses the
  // darvelo-cmd beside it. A COMSPEC that is set but empty is a different case and fails.
  const ProgramResult run = runRedirected({darvelo()}, board.dir.path(), {{"COMSPEC", ""}});
  EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
  EXPECT_EQ(board.dir.read("games/maze.zip"), big);
  EXPECT_EQ(board.dir.read("text/notes.txt"), "notes\r\n");
  EXPECT_FALSE(board.exists("up/maze.zip"));
  EXPECT_FALSE(board.exists("up/notes.txt"));
  EXPECT_EQ(std::filesystem::last_write_time(board.dir.path() / "games/maze.zip"), before);
  EXPECT_NE(run.output.find("Moving    UP\\MAZE.ZIP to   GAMES\\\r\n"), std::string::npos) << run.output;
}

TEST(RealBoard, UploadsStayWhereTheyAreWhenTheCopyCannotBeMade) {
  struct Case {
    const char* name;
    std::string entries;
    bool takenInGames;
  };
  const Case cases[] = {
      {"missing destination directory", "NOWHERE\\,GAM\r\n", false},
      {"a name already taken", "GAMES\\,GAM\r\n", true},
      {"the upload directory as its own destination", "UP\\,GAM\r\n", false},
      {"a second entry for the same code", "GAMES\\,GAM\r\nTEXT\\,GAM\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RealBoard board;
    board.table(c.entries);
    board.upload("a.zip", "the upload");
    if (c.takenInGames) board.dir.write("games/a.zip", "already here");
    board.describe("A.ZIP 10 A GAM\r\n");
    const ProgramResult run = runRedirected({darvelo()}, board.dir.path(), {{"COMSPEC", ""}});
    EXPECT_EQ(run.exitStatus, 2) << "a move was not made" << run.errors;
    // Counts as moved only when the destination holds the complete bytes; a file that merely
    // exists, such as the earlier one in the name-taken case, does not. With two entries for one
    // code the upload may end in GAMES, so either place is accepted below.
    const bool moved = board.exists("games/a.zip") && board.dir.read("games/a.zip") == "the upload";
    // The upload is complete in exactly one of the places it may be, and nothing is lost.
    EXPECT_TRUE(board.exists("up/a.zip") || moved);
    if (board.exists("up/a.zip")) {
      EXPECT_EQ(board.dir.read("up/a.zip"), "the upload");
    }
    if (c.takenInGames) {
      EXPECT_EQ(board.dir.read("games/a.zip"), "already here");
      EXPECT_TRUE(board.exists("up/a.zip"));
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(board.dir.path())) {
      // An rfind from position 0 matches only at the start, so this looks for names that begin
      // with the interpreter's working prefix. None may be left behind, neither after a failed
      // copy nor after a good one.
      EXPECT_EQ(entry.path().filename().string().rfind(".darvelo-cmd.", 0), std::string::npos) << entry.path();
    }
  }
}

TEST(RealBoard, TwentyFiveMovesScrollUnderTheBannerInATerminal) {
  for (const int moves : {24, 25}) {
    SCOPED_TRACE(moves);
    RealBoard board;
    board.table("GAMES\\,GAM\r\n");
    std::string lines;
    for (int i = 1; i <= moves; ++i) {
      board.upload("f" + std::to_string(i) + ".zip", "file " + std::to_string(i));
      lines += "F" + std::to_string(i) + ".ZIP 6 file GAM\r\n";
    }
    board.describe(lines);
    TmuxScreen screen({darvelo()}, in(board.dir.path()));
    ASSERT_EQ(screen.waitForExit(std::chrono::seconds(60)), 0);
    const auto rows = screen.rows();
    // A progress line replaces only the cells it writes.
    auto progress = [](int n, std::string row = kBlankRow) {
      const std::string path = "UP\\F" + std::to_string(n) + ".ZIP";
      row.replace(0, 10, "Moving    ");
      // The path goes in at index 9, over the last of the ten cells just written, so these two
      // replacements must keep their order. The tail of 12 characters starts at index 34; cells
      // between path and tail keep what the row held before.
      row.replace(9, path.size(), path);
      row.replace(34, 12, " to   GAMES\\");
      return row;
    };
    // Move 24 ended its line on row 24 and scrolled once: rows 1 to 23 hold moves 2 to 24.
    // Move 25 wrote over the banner and scrolled again.
    const int first = moves == 24 ? 2 : 3;
    const int last = 24;
    for (int n = first; n <= last; ++n) EXPECT_EQ(rows[static_cast<std::size_t>(n - first)], progress(n)) << n;
    // Move 25 is laid over the banner row, not over blanks: banner text remains visible in the
    // cells that the progress line does not write.
    EXPECT_EQ(rows[24], moves == 24 ? kBannerRow : progress(25, kBannerRow));
    for (int i = 1; i <= moves; ++i) EXPECT_TRUE(board.exists("games/f" + std::to_string(i) + ".zip")) << i;
    EXPECT_TRUE(screen.modesUnchanged());
  }
}

TmuxScreen::Options sized(const std::filesystem::path& directory, int width, int height) {
  auto options = in(directory);
  options.width = width;
  options.height = height;
  return options;
}

TEST(RealBoard, WhatTheInterpreterPrintsStaysWhereItPrintedIt) {
  RealBoard board;
  board.table("GAMES\\,GAM\r\n");
  board.upload("a.zip", "a");
  board.upload("b.zip", "b");
  board.describe("A.ZIP 1 GAM\r\nB.ZIP 1 GAM\r\n");
  // The second argument is the command text, so the count is printed for copies only and the
  // deleting command stays silent. The real work still goes to darvelo-cmd.
  const auto talker = board.dir.write("talker.sh",
                                      "#!/bin/sh\n"
                                      "case \"$2\" in copy*) echo '        1 file(s) copied';; esac\n"
                                      "exec '" +
                                          companion() + "' \"$@\"\n");
  std::filesystem::permissions(talker, std::filesystem::perms::owner_all);
  TmuxScreen screen({darvelo()}, in(board.dir.path(), {{"COMSPEC", talker.string()}}));
  ASSERT_EQ(screen.waitForExit(), 0);
  const auto rows = screen.rows();
  auto progress = [](const std::string& start) {
    std::string row = pad(start);
    row.replace(34, 12, " to   GAMES\\");
    return row;
  };
  EXPECT_EQ(rows[0], progress("Moving   UP\\A.ZIP")) << screen.dump();
  // The second progress line replaced only the cells it wrote of what the
  // first copy printed on its row.
  EXPECT_EQ(rows[1], progress("Moving   UP\\B.ZIP copied")) << screen.dump();
  EXPECT_EQ(rows[2], pad("        1 file(s) copied")) << screen.dump();
  EXPECT_EQ(rows[3], kBlankRow);
}

TEST(RealBoard, HighBytesOfADescriptionShowAsPcGlyphs) {
  RealBoard board;
  board.table("GAMES\\,GAM\r\n");
  // The caller's name: e-acute (130) and sharp s (225) in the PC character set.
  board.upload("\x82t\xE1.zip", "bytes");
  // The description repeats the name with a capital T but the same two high bytes, which have to
  // match the file name as they are. The control bytes in the text must not disturb the search for
  // the code at the end of the line.
  board.describe("\x82T\xE1.ZIP 5 \x01\x02 a description with control bytes GAM\r\n");
  TmuxScreen screen({darvelo()}, in(board.dir.path()));
  ASSERT_EQ(screen.waitForExit(), 0);
  // The two accented letters take two bytes each in UTF-8 but one cell on the screen. The row of
  // 80 cells is therefore 82 bytes long, and the tail moves from index 34 to 36.
  std::string expected = pad("Moving   UP\\\u00E9T\u00DF.ZIP", 80 + 2);
  expected.replace(34 + 2, 12, " to   GAMES\\");
  EXPECT_EQ(screen.row(1), expected) << screen.dump();
  // The glyphs are a matter of display only: on disk the name keeps its original bytes.
  EXPECT_EQ(board.dir.read("games/\x82t\xE1.zip"), "bytes");
}

TEST(RealBoard, ExitStatusTellsWhetherEveryMoveWasMade) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    bool secondUploadThere;
    int exitStatus;
    const char* errors;
  };
  const Case cases[] = {
      {"every move made", {}, true, 0, ""},
      {"a move not made", {}, false, 2, "darvelo: UP\\B.ZIP not moved: it is not there\n"},
      {"a dry run that would refuse a move",
       {"--dry-run"},
       false,
       2,
       "darvelo: UP\\B.ZIP would not be moved: it is not there\n"},
      {"a dry run", {"--dry-run"}, true, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RealBoard board;
    board.table("GAMES\\,GAM\r\n");
    board.upload("a.zip", "a");
    if (c.secondUploadThere) board.upload("b.zip", "b");
    board.describe("A.ZIP 1 GAM\r\nB.ZIP 1 GAM\r\n");
    std::vector<std::string> argv{darvelo()};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const ProgramResult run = runRedirected(argv, board.dir.path(), {{"COMSPEC", ""}});
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.errors;
    EXPECT_EQ(run.errors, c.errors);
    // The progress lines are those of a run that moves both; a dry run then says it was one.
    const std::string mark = c.words.empty() ? "" : "Dry run: 2 moves shown, nothing was moved.\r\n";
    EXPECT_EQ(run.output,
              kBanner + "\r\nMoving    UP\\A.ZIP to   GAMES\\\r\nMoving    UP\\B.ZIP to   GAMES\\\r\n" + mark);
    // Only the runs without options may have moved A.ZIP, and it is moved even when the other
    // upload is missing: one refused move does not stop the rest.
    EXPECT_EQ(board.exists("games/a.zip"), c.words.empty());
  }
}

TEST(RealBoard, MovesCompleteWhenStartedWithChildSignalsIgnored) {
  RealBoard board;
  board.table("GAMES\\,GAM\r\n");
  board.upload("a.zip", "a");
  board.describe("A.ZIP 1 GAM\r\n");
  Launch launch{{darvelo()}, {{"COMSPEC", ""}}, board.dir.path(), "/dev/null", {}};
  // An ignored signal stays ignored across the exec.
  launch.beforeExec = [] { return ::signal(SIGCHLD, SIG_IGN) != SIG_ERR; };
  // With SIGCHLD ignored, POSIX has the kernel discard the status of ended children, and waiting
  // for one fails. The program must still learn how its commands ended, or it could not report the
  // move as made.
  const ProgramResult run = runProgram(launch);
  EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
  EXPECT_EQ(board.dir.read("games/a.zip"), "a");
  EXPECT_FALSE(board.exists("up/a.zip"));
}

TEST(Terminal, SignalsEndARunWaitingForAPipesWriter) {
  for (const bool sortTableIsThePipe : {true, false}) {
    for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
      SCOPED_TRACE(std::string(sortTableIsThePipe ? "sort.dat" : "the description file") + " a pipe, signal " +
                   std::to_string(signalNumber));
      TempDir board;
      if (sortTableIsThePipe) {
        // Opening a pipe for reading blocks until someone opens it for writing, and nobody does
        // here. The signal therefore has to interrupt the open itself, first of the table and in
        // the other case of the description file.
        ASSERT_EQ(::mkfifo((board.path() / "sort.dat").c_str(), 0600), 0);
      } else {
        ASSERT_EQ(::mkfifo((board.path() / "files.bbs").c_str(), 0600), 0);
        board.write("sort.dat", "UP\\\r\nFILES.BBS\r\nGAMES\\,GAM\r\n");
      }
      TmuxScreen screen({darvelo()}, in(board.path()));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // by now waiting for a writer
      screen.signal(signalNumber);
      // Only SIGINT is treated like the break key and asks for a key before the end. The other two
      // must finish unaided; all three print the break message and end with 130.
      if (signalNumber == SIGINT) {
        ASSERT_TRUE(screen.waitForText("Hit any key to return to system")) << screen.dump();
        screen.sendKeys("x");
      }
      EXPECT_EQ(screen.waitForExit(std::chrono::seconds(5)), 130) << screen.dump();
      EXPECT_TRUE(screen.waitForText("*Break*"));
      EXPECT_TRUE(screen.modesUnchanged());
    }
  }
}

TEST(Terminal, OtherSizes) {
  TempDir board;
  board.write("sort.dat", "C:\\UP\\\r\nC:\\UP\\FILES.BBS\r\nC:\\GAMES\\,GAM\r\n");
  {
    SCOPED_TRACE("100x40: the 80x25 area at the top left");
    TmuxScreen screen({darvelo(), "TEST"}, sized(board.path(), 100, 40));
    ASSERT_EQ(screen.waitForExit(), 0);
    const auto rows = screen.rows();
    EXPECT_EQ(rows[3], pad("DOS SUB DIRECTORIES                     CAT-CODES", 100));
    // The banner keeps its place within the 80 columns, followed by 20 blanks. It is not centred
    // again for the wider terminal.
    EXPECT_EQ(rows[24], pad(kBannerRow, 100));
    for (int r = 26; r <= 40; ++r) EXPECT_EQ(rows[static_cast<std::size_t>(r - 1)], std::string(100, ' ')) << r;
  }
  {
    SCOPED_TRACE("80x50: 50 rows, the banner still on row 25");
    TmuxScreen screen({darvelo(), "TEST"}, sized(board.path(), 80, 50));
    ASSERT_EQ(screen.waitForExit(), 0);
    const auto rows = screen.rows();
    EXPECT_EQ(rows[4], pad("C:\\GAMES\\" + std::string(31, '.') + "GAM"));
    EXPECT_EQ(rows[24], kBannerRow);
  }
  {
    SCOPED_TRACE("80x24: too small, plain lines");
    TmuxScreen screen({darvelo(), "TEST"}, sized(board.path(), 80, 24));
    ASSERT_EQ(screen.waitForExit(), 0);
    const auto rows = screen.rows();
    // Below 25 rows there is no fixed banner row. The banner is the first line, from column 1
    // without the 10 leading blanks, and the report follows directly under it.
    EXPECT_EQ(rows[0], pad(kBanner));
    EXPECT_EQ(rows[1], pad("New uploads go to:" + std::string(21, ' ') + "C:\\UP\\"));
  }
}

TEST(Terminal, HighAndControlBytesShowAsPcGlyphs) {
  TempDir board;
  // Directory texts holding a smiley (1), a heart (3), a house (127), shades
  // (176 to 178) and a full block (219).
  board.write("sort.dat", std::string("C:\\\x01\x03\x7F\\\r\nB\r\nC:\\\xB0\xB1\xB2\xDB\\,GAM\r\n"));
  TmuxScreen screen({darvelo(), "TEST"}, in(board.path()));
  ASSERT_EQ(screen.waitForExit(), 0);
  const auto rows = screen.rows();
  // Each of the three glyphs is three bytes in UTF-8 for one cell, two bytes more than pad allows
  // for, hence 80 + 6.
  EXPECT_EQ(rows[0], pad("New uploads go to:" + std::string(21, ' ') + "C:\\\u263A\u2665\u2302\\", 80 + 6));
  // The substr counts bytes: 3 for the drive and backslash, 12 for four glyphs of three bytes
  // each, and 1 for the closing backslash. The dots after it are not compared.
  EXPECT_EQ(rows[4].substr(0, 3 + 12 + 1), "C:\\\u2591\u2592\u2593\u2588\\");
}

}  // namespace
}  // namespace darvelo::testing

namespace darvelo::testing {
namespace {

// `moves` uploads of code GAM for GAMES\, described in order.
void addMoves(RealBoard& board, int moves) {
  board.table("GAMES\\,GAM\r\n");
  std::string lines;
  for (int i = 1; i <= moves; ++i) {
    board.upload("f" + std::to_string(i) + ".zip", "file " + std::to_string(i));
    lines += "F" + std::to_string(i) + ".ZIP 6 file GAM\r\n";
  }
  // Without moves, a line under a description that names no upload.
  board.describe(lines.empty() ? "             | nothing to move GAM\r\n" : lines);
}

const std::string kDryRunEnd = ", nothing was moved.";

TEST(DryRun, StreamOutputEndsWithTheMark) {
  struct Case {
    int moves;
    std::string lastLine;
  };
  const Case cases[] = {
      {0, "Dry run: 0 moves shown" + kDryRunEnd},
      {1, "Dry run: 1 move shown" + kDryRunEnd},
      {3, "Dry run: 3 moves shown" + kDryRunEnd},
      {25, "Dry run: 25 moves shown" + kDryRunEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moves);
    RealBoard board;
    addMoves(board, c.moves);
    const ProgramResult run = runRedirected({darvelo(), "--dry-run"}, board.dir.path(), {{"COMSPEC", ""}});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    if (c.moves == 0) {
      // Without moves the whole output is known: banner, then the mark, with no blank line
      // between.
      EXPECT_EQ(run.output, kBanner + "\r\n" + c.lastLine + "\r\n");
    } else {
      const std::string tail = " to   GAMES\\\r\n" + c.lastLine + "\r\n";
      // Guards the subtraction on the next line, which is unsigned and would wrap round for a
      // shorter output.
      ASSERT_GT(run.output.size(), tail.size());
      EXPECT_EQ(run.output.substr(run.output.size() - tail.size()), tail) << run.output;
    }
    for (int i = 1; i <= c.moves; ++i) EXPECT_TRUE(board.exists("up/f" + std::to_string(i) + ".zip")) << i;
  }
}

TEST(DryRun, NoMarkAfterAFailure) {
  RealBoard board;
  // One more than the 25 that StreamOutputEndsWithTheMark still sees succeed.
  addMoves(board, 26);
  const ProgramResult run = runRedirected({darvelo(), "-n"}, board.dir.path(), {{"COMSPEC", ""}});
  // As a sort would: stopped at its limit with every move made.
  EXPECT_EQ(run.exitStatus, 3);
  EXPECT_EQ(run.output.find("Dry run"), std::string::npos) << run.output;
  const std::string report = "\r\nIllegal function call in line No line number in module DARVELO3 at address ";
  // The last progress line is complete, and the report follows after its blank line, where the
  // mark would otherwise stand.
  EXPECT_NE(run.output.find(" to   GAMES\\\r\n" + report), std::string::npos) << run.output;
}

// The progress line of move `n` of addMoves, over the cells of `row`.
std::string progressRow(int n, std::string row = kBlankRow) {
  const std::string path = "UP\\F" + std::to_string(n) + ".ZIP";
  // Only three stretches of the row are replaced. For move 3 the path fills cells 9 to 17 and
  // cells 18 to 33 stay as given: blank by default, or banner text when kBannerRow is passed for
  // move 25.
  row.replace(0, 10, "Moving    ");
  row.replace(9, path.size(), path);
  row.replace(34, 12, " to   GAMES\\");
  return row;
}

TEST(DryRun, TheMarkOnTheNextFreeRowOfTheScreen) {
  struct Case {
    int moves;
    int firstShown;  // the move on row 1
    int markRow;
  };
  // With 24 and 25 moves the window has scrolled under the banner; the mark's
  // own line end scrolls it once more, like any line ended on row 24.
  const Case cases[] = {{0, 0, 1}, {3, 1, 4}, {24, 3, 23}, {25, 4, 23}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moves);
    RealBoard board;
    addMoves(board, c.moves);
    TmuxScreen screen({darvelo(), "--dry-run"}, in(board.dir.path()));
    ASSERT_EQ(screen.waitForExit(), 0);
    const auto rows = screen.rows();
    const std::string mark = "Dry run: " + std::to_string(c.moves) + " moves shown" + kDryRunEnd;
    for (int r = 1; r <= 24; ++r) {
      const int move = c.firstShown + r - 1;
      std::string expected = kBlankRow;
      if (r == c.markRow) {
        expected = pad(mark);
      } else if (c.moves > 0 && r < c.markRow && move <= std::min(c.moves, 24)) {
        expected = progressRow(move);
      }
      EXPECT_EQ(rows[static_cast<std::size_t>(r - 1)], expected) << r << "\n" << screen.dump();
    }
    EXPECT_EQ(rows[24], c.moves == 25 ? progressRow(25, kBannerRow) : kBannerRow);
    // The cursor waits at the start of the row under the mark, where later text of the shell or of
    // standard error would begin.
    EXPECT_EQ(screen.cursor(), std::make_pair(c.markRow + 1, 1));
    for (int i = 1; i <= c.moves; ++i) EXPECT_TRUE(board.exists("up/f" + std::to_string(i) + ".zip")) << i;
    EXPECT_TRUE(screen.modesUnchanged());
  }
}

}  // namespace
}  // namespace darvelo::testing

namespace darvelo::testing {
namespace {

// The working directory is where the run is, not the directory its DOS form
// names: another user's BOARD beside board, with its own SORT.DAT, is never
// read, however the table names the working directory.
TEST(RealBoard, TheWorkingDirectoryIsNeverLookedUpAgain) {
  TempDir root;
  // The two trees differ only in letter case, so the test needs a file system that tells case
  // apart. Only the second has an evil directory, which shows by its contents which table was
  // followed.
  for (const char* directory : {"board/up", "board/games", "BOARD/up", "BOARD/evil"}) {
    std::filesystem::create_directories(root.path() / directory);
  }
  std::string dos = (root.path() / "board").string();
  // Turns the host path into DOS form: /tmp/x/board becomes \TMP\X\BOARD. Read as a host name
  // again, the result fits BOARD exactly and board only without regard to case, which is the
  // ambiguity under test.
  for (char& c : dos) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  root.write("board/sort.dat", "C:" + dos + "\\UP\\\r\nUP\\FILES.BBS\r\nC:" + dos + "\\GAMES\\,GAM\r\n");
  root.write("BOARD/SORT.DAT", "C:" + dos + "\\UP\\\r\nUP\\FILES.BBS\r\nC:" + dos + "\\EVIL\\,GAM\r\n");
  root.write("board/up/files.bbs", "A.ZIP 1 GAM\r\n");
  root.write("board/up/a.zip", "the operator's upload");
  const ProgramResult run = runRedirected({darvelo()}, root.path() / "board", {{"COMSPEC", ""}});
  EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
  // The upload must arrive in the games directory beside the table that was read. Had the absolute
  // DOS path been searched from the root, BOARD could have been taken for the working directory.
  EXPECT_EQ(root.read("board/games/a.zip"), "the operator's upload");
  EXPECT_TRUE(std::filesystem::is_empty(root.path() / "BOARD/evil"));

  // An operator who runs in the upload directory, where a caller put a twin of sort.dat: neither is read.
  TempDir up;
  std::filesystem::create_directories(up.path() / "games");
  up.write("sort.dat", ".\\\r\nFILES.BBS\r\nGAMES\\,GAM\r\n");
  // The twin differs from sort.dat in letter case alone and routes the same code elsewhere. With
  // two names that fit equally the run must fail instead of choosing one, so the status is 1 and
  // the upload keeps its place and bytes.
  up.write("Sort.Dat", ".\\\r\nFILES.BBS\r\n\\TMP\\,GAM\r\n");
  up.write("files.bbs", "A.ZIP 1 GAM\r\n");
  up.write("a.zip", "a");
  const ProgramResult inUploads = runRedirected({darvelo()}, up.path(), {{"COMSPEC", ""}});
  EXPECT_EQ(inUploads.exitStatus, 1) << inUploads.output << inUploads.errors;
  EXPECT_EQ(up.read("a.zip"), "a");
}

}  // namespace
}  // namespace darvelo::testing
