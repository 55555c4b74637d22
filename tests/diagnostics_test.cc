// The line a failed run leaves on standard error for a log, naming what
// failed and the host's reason, and the warning for a sort table whose lines
// end in LF alone; none of it on the terminal that shows the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/ascii.h"
#include "testing/child_process.h"
#include "testing/one_upload_board.h"
#include "testing/temp_tree.h"
#include "testing/tmux_screen.h"

namespace darvelo::testing {
namespace {

const std::string kSortTable = "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n";

TEST(Diagnostics, AFailedRunNamesWhatFailedAndWhy) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;  // after makeBoard
    std::vector<std::string> argv;                // `darvelo` is darvelo; "%" the board
    std::string errors;                           // "%" the board
    int exitStatus;
  };
  const std::string dosUp = "UP\\FILES.BBS";
  const Case cases[] = {
      {"no sort.dat",
       [](const TempDir& b) { std::filesystem::remove(b.path() / "sort.dat"); },
       {"darvelo"},
       "darvelo: sort.dat: No such file or directory\n",
       1},
      {"sort.dat is a directory",
       [](const TempDir& b) {
         std::filesystem::remove(b.path() / "sort.dat");
         std::filesystem::create_directory(b.path() / "sort.dat");
       },
       {"darvelo"},
       "darvelo: sort.dat: Is a directory\n",
       1},
      {"no directory on the description file's path",
       [](const TempDir& b) { std::filesystem::remove_all(b.path() / "up"); },
       {"darvelo"},
       "darvelo: " + dosUp + " (%/UP/FILES.BBS): Path not found: no directory \"UP\" in %\n",
       1},
      {"no description file",
       [](const TempDir& b) { std::filesystem::remove(b.path() / "up/files.bbs"); },
       {"darvelo"},
       "darvelo: " + dosUp + " (%/up/FILES.BBS): No such file or directory\n",
       1},
      {"a long directory name on the description file's path",
       [](const TempDir& b) {
         std::filesystem::rename(b.path() / "up", b.path() / "uploads_long");
         b.write("sort.dat", "UP\\\r\n" + (b.path() / "uploads_long/files.bbs").string() + "\r\n");
       },
       {"darvelo"},
       "darvelo: %U/UPLOADS_LONG/FILES.BBS (%/UPLOADS_.LON/FILES.BBS): Path not found: no directory "
       "\"UPLOADS_.LON\" in %; \"uploads_long\" there is cut to \"UPLOADS_.LON\" (a name keeps 8 characters and a "
       "3-character extension)\n",
       1},
      {"an empty sort.dat",
       [](const TempDir& b) { b.write("sort.dat", ""); },
       {"darvelo", "TEST"},
       "darvelo: sort.dat: Input past end of file\n",
       1},
      {"a COMSPEC that is not there",
       [](const TempDir&) {},
       {"env", "COMSPEC=/nonexistent/cmd", "darvelo"},
       "darvelo: COMSPEC /nonexistent/cmd: cannot be started: No such file or directory\n",
       1},
      {"a COMSPEC that cannot be started",
       [](const TempDir& b) {
         b.write("cmd.txt", "not a program");
         std::filesystem::permissions(b.path() / "cmd.txt", std::filesystem::perms::owner_read);
       },
       {"env", "COMSPEC=%/cmd.txt", "darvelo"},
       "darvelo: COMSPEC %/cmd.txt: cannot be started: Permission denied\n",
       1},
      {"a COMSPEC in DOS form",
       [](const TempDir& b) { b.write("cmd.txt", "not a program"); },
       {"env", "COMSPEC=CMD.TXT", "darvelo"},
       "darvelo: COMSPEC CMD.TXT (%/cmd.txt): cannot be started: Permission denied\n",
       1},
      {"an empty COMSPEC",
       [](const TempDir&) {},
       {"env", "COMSPEC=", "darvelo"},
       "darvelo: COMSPEC (set, but empty): cannot be started: No such file or directory\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir board;
    makeBoard(board);
    c.prepare(board);
    const auto expand = [&](std::string text) {
      const std::string dos = asciiUpperCased(board.path().string());
      for (std::size_t at; (at = text.find("%U")) != std::string::npos;) text.replace(at, 2, dos);
      for (std::size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, board.path().string());
      return text;
    };
    std::vector<std::string> argv;
    for (const auto& word : c.argv) argv.push_back(word == "darvelo" ? darvelo() : expand(word));
    const ProgramResult run = runRedirected(argv, board.path(), {{"COMSPEC", ""}});
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.output;
    EXPECT_EQ(run.errors, expand(c.errors));
    // The report on standard output is what it always was: no word of the log in it.
    EXPECT_EQ(run.output.find("darvelo:"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" in line No line number in module DARVELO3 at address "), std::string::npos)
        << run.output;
    EXPECT_FALSE(std::filesystem::exists(board.path() / "games/a.zip")) << "nothing moved";
  }
}

TEST(Diagnostics, ACompanionInterpreterThatIsNotThere) {
  TempDir board;
  makeBoard(board);
  // darvelo alone in a directory of its own: no darvelo-cmd beside it.
  std::filesystem::create_directory(board.path() / "bin");
  const auto lonely = board.path() / "bin" / "darvelo";
  std::filesystem::copy_file(darvelo(), lonely);
  const ProgramResult run = runRedirected({lonely.string()}, board.path(), {{"COMSPEC", ""}});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.errors, "darvelo: darvelo-cmd " + (board.path() / "bin/darvelo-cmd").string() +
                            " (COMSPEC is not set): cannot be started: No such file or directory\n");
}

TEST(Diagnostics, ASortTableWithLfLineEndsIsWarnedAbout) {
  const std::string warning =
      "darvelo: sort.dat: warning: its lines end in LF alone, so it reads as one single line (end them with CR LF)\n";
  TempDir board;
  makeBoard(board);
  board.write("sort.dat", "UP\\\nUP\\FILES.BBS\nGAMES\\,GAM\n");
  const ProgramResult report = runRedirected({darvelo(), "TEST"}, board.path());
  EXPECT_EQ(report.exitStatus, 0);
  EXPECT_EQ(report.errors, warning);
  // A sort then has no description file: line 2 is empty.
  const ProgramResult sort = runRedirected({darvelo()}, board.path());
  EXPECT_EQ(sort.exitStatus, 1);
  EXPECT_EQ(sort.errors, warning + "darvelo: an empty file name: Bad file name or number\n");

  // The same for a description file: it matches nothing and the run ends as if all were well.
  board.write("sort.dat", kSortTable);
  board.write("up/files.bbs", "A.ZIP 3 A game GAM\nB.ZIP 3 Another GAM\n");
  const ProgramResult scan = runRedirected({darvelo()}, board.path(), {{"COMSPEC", ""}});
  EXPECT_EQ(scan.exitStatus, 0);
  EXPECT_EQ(scan.errors,
            "darvelo: UP\\FILES.BBS: warning: its lines end in LF alone, so it reads as one single "
            "line (end them with CR LF)\n");

  // CR LF tables and descriptions give no line at all.
  board.write("up/files.bbs", "A.ZIP 3 A game GAM\r\n");
  const ProgramResult clean = runRedirected({darvelo()}, board.path(), {{"COMSPEC", ""}});
  EXPECT_EQ(clean.exitStatus, 0) << clean.errors;
  EXPECT_EQ(clean.errors, "");
  EXPECT_TRUE(std::filesystem::exists(board.path() / "games/a.zip"));
}

TmuxScreen::Options in(const std::filesystem::path& directory, int height = 25) {
  TmuxScreen::Options options;
  options.directory = directory;
  options.height = height;
  options.stdinFromNull = true;
  return options;
}

// On the terminal that shows the screen, the line waits until the screen has
// been given back: it comes under the report, on a row of its own.
TEST(Diagnostics, OnTheTerminalThatShowsTheScreenTheLineComesAfterIt) {
  for (const int height : {25, 24}) {
    SCOPED_TRACE(height == 25 ? "the 80x25 screen" : "plain lines on a smaller terminal");
    TempDir board;
    TmuxScreen screen({darvelo()}, in(board.path(), height));
    EXPECT_EQ(screen.waitForExit(), 1);
    ASSERT_TRUE(screen.waitForText("darvelo: sort.dat: No such file or directory")) << screen.dump();
    const std::string dump = screen.dump();
    EXPECT_LT(dump.find("File not found in line"), dump.find("\n|darvelo: sort.dat: No such file or directory  "))
        << dump;
    EXPECT_EQ(dump.find("darvelo:"), dump.rfind("darvelo:")) << "once: " << dump;
  }
}

TEST(Diagnostics, TheLineGoesToALogBesideTheScreen) {
  TempDir board;
  const std::string log = (board.path() / "night.log").string();
  TmuxScreen screen({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", darvelo(), log}, in(board.path()));
  EXPECT_EQ(screen.waitForExit(), 1);
  ASSERT_TRUE(screen.waitForText("File not found in line")) << screen.dump();
  EXPECT_EQ(screen.dump().find("darvelo:"), std::string::npos) << screen.dump();
  EXPECT_EQ(board.read("night.log"), "darvelo: sort.dat: No such file or directory\n");
  EXPECT_TRUE(screen.modesUnchanged());
}

// A board of `count` uploads for GAMES; those numbered in `missing` are listed but not there.
void makeUploads(const TempDir& board, int count, const std::vector<int>& missing) {
  std::filesystem::create_directories(board.path() / "up");
  std::filesystem::create_directories(board.path() / "games");
  std::string lines;
  for (int i = 1; i <= count; ++i) {
    if (std::find(missing.begin(), missing.end(), i) == missing.end()) {
      board.write("up/f" + std::to_string(i) + ".zip", "file");
    }
    lines += "F" + std::to_string(i) + ".ZIP 4 a game GAM\r\n";
  }
  board.write("up/files.bbs", lines);
  board.write("sort.dat", kSortTable);
}

// A move not made says so on standard error without a byte of its own in the
// stream, also at move 25, on the last row. The output is that of the same
// moves all made, but for what the commands themselves do: on the last row,
// each command's screen taken back ends the line, and a move not made runs
// none, as in a dry run.
TEST(LinesOnStandardError, TheStreamChangesByNoByte) {
  for (const int missing : {3, 25}) {
    SCOPED_TRACE("move " + std::to_string(missing) + " not made");
    TempDir all;
    TempDir notMade;
    makeUploads(all, 30, {});
    makeUploads(notMade, 30, {missing});
    const ProgramResult reference =
        runRedirected({darvelo(), missing == 25 ? "-n" : "-C."}, all.path(), {{"COMSPEC", ""}});
    const ProgramResult one = runRedirected({darvelo()}, notMade.path(), {{"COMSPEC", ""}});
    EXPECT_EQ(reference.exitStatus, 3) << reference.errors;
    EXPECT_EQ(one.exitStatus, 3) << "the moves made are progress: the next run goes on";
    EXPECT_EQ(one.output, reference.output);
    EXPECT_EQ(one.errors, "darvelo: UP\\F" + std::to_string(missing) +
                              ".ZIP not moved: it is not there\ndarvelo: 25 moves tried, 24 made; run again for the "
                              "rest\n");
  }
}

// A dry run names the upload that darvelo-cmd would refuse, being written,
// and ends as the sort would: 2.
TEST(LinesOnStandardError, ADryRunNamesAnUploadBeingWritten) {
  TempDir board;
  makeUploads(board, 3, {});
  std::ofstream writer(board.path() / "up/f2.zip", std::ios::binary | std::ios::app);
  const ProgramResult dry = runRedirected({darvelo(), "--dry-run"}, board.path(), {{"COMSPEC", ""}});
  EXPECT_EQ(dry.exitStatus, 2);
  EXPECT_EQ(dry.errors,
            "darvelo: UP\\F2.ZIP would not be moved: another process holds it open for writing, and darvelo-cmd "
            "copies no file being written; run again when it is closed\n");
  const ProgramResult real = runRedirected({darvelo()}, board.path(), {{"COMSPEC", ""}});
  EXPECT_EQ(real.exitStatus, 2);
  EXPECT_TRUE(std::filesystem::exists(board.path() / "up/f2.zip"));
  EXPECT_NE(real.errors.find("UP\\F2.ZIP not moved"), std::string::npos) << real.errors;
}

// On the terminal that shows the screen, the line waits until the screen is
// given back: every progress line stays whole, and the line comes below them.
TEST(LinesOnStandardError, TheScreenIsNotWrittenOver) {
  TempDir board;
  makeUploads(board, 5, {3});
  TmuxScreen screen({darvelo()}, in(board.path()));
  EXPECT_EQ(screen.waitForExit(), 2);
  ASSERT_TRUE(screen.waitForText("not moved")) << screen.dump();
  const auto rows = screen.rows();
  for (int i = 1; i <= 5; ++i) {
    const std::string path = "UP\\F" + std::to_string(i) + ".ZIP";
    EXPECT_EQ(rows[static_cast<std::size_t>(i - 1)].substr(0, 9 + path.size()), "Moving   " + path) << screen.dump();
  }
  EXPECT_EQ(rows[5].rfind("darvelo: UP\\F3.ZIP not moved: it is not there", 0), 0u) << screen.dump();
  EXPECT_EQ(screen.cursor(), std::make_pair(7, 1)) << screen.dump();
  EXPECT_TRUE(screen.modesUnchanged());
}

}  // namespace
}  // namespace darvelo::testing
