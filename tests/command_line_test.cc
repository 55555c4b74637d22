// The programs as a scheduler meets them: the board named on the command
// line, and standard output that cannot take what is written to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/one_upload_board.h"
#include "testing/scoped_mount.h"
#include "testing/temp_tree.h"

namespace darvelo::testing {
namespace {

std::string program(const char* name) { return (binaryDirectory() / name).string(); }

const std::string kBanner = "DARVELO   Ivo Marrant   The Pelican Board    212-555-0147\r\n";

TEST(BoardDirectory, ARunAsIfStartedInTheDirectoryNamed) {
  enum class Shown { kMove, kDryRun, kReport };
  struct Case {
    const char* name;
    std::vector<std::string> words;  // "BOARD" stands for the board's full path
    Shown shown;
  };
  const Case cases[] = {
      {"-C DIR", {"-C", "BOARD"}, Shown::kMove},
      {"-CDIR", {"-CBOARD"}, Shown::kMove},
      {"--directory=DIR", {"--directory=BOARD"}, Shown::kMove},
      {"--directory DIR", {"--directory", "BOARD"}, Shown::kMove},
      {"relative to the working directory", {"-C", "board"}, Shown::kMove},
      {"in steps, each from the one before", {"-C", "board", "-C", "up", "-C", ".."}, Shown::kMove},
      {"after the words", {"X", "-C", "BOARD"}, Shown::kMove},
      {"with a dry run", {"-n", "-C", "BOARD"}, Shown::kDryRun},
      {"joined to a dry run", {"-nCboard"}, Shown::kDryRun},
      {"in test mode", {"--directory=BOARD", "TEST"}, Shown::kReport},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree start;
    makeBoard(start, "board");
    std::vector<std::string> argv{program("darvelo")};
    for (const std::string& word : c.words) {
      const auto at = word.find("BOARD");
      argv.push_back(at == std::string::npos ? word : word.substr(0, at) + start.path("board"));
    }
    // Started elsewhere: nothing of the board is reachable from there by its relative paths.
    const ProgramResult run = runRedirected(argv, start.root(), {{"COMSPEC", ""}});
    EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
    EXPECT_EQ(run.errors, "");
    const std::string progress = "Moving    UP\\A.ZIP to   GAMES\\\r\n";
    switch (c.shown) {
      case Shown::kMove:
        EXPECT_EQ(run.output, kBanner + progress);
        break;
      case Shown::kDryRun:
        EXPECT_EQ(run.output, kBanner + progress + "Dry run: 1 move shown, nothing was moved.\r\n");
        break;
      case Shown::kReport:
        EXPECT_NE(run.output.find("DOS SUB DIRECTORIES"), std::string::npos) << run.output;
        break;
    }
    EXPECT_EQ(start.read("board/games/a.zip"), c.shown == Shown::kMove ? "a" : "");
    EXPECT_EQ(std::filesystem::exists(start.path("board/up/a.zip")), c.shown != Shown::kMove);
  }
}

TEST(BoardDirectory, ADirectoryThatCannotBeEnteredFailsBeforeAnythingIsRead) {
  struct Case {
    std::string directory;
    std::string reason;
  };
  const Case cases[] = {
      {"missing", "No such file or directory"},
      {"board/sort.dat", "Not a directory"},
      {"closed", "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    TempTree start;
    makeBoard(start, "board");
    start.directory("closed");
    std::filesystem::permissions(start.path("closed"), std::filesystem::perms::none);
    // Root enters any directory; the case has nothing to show then.
    if (c.directory == "closed" && ::geteuid() == 0) continue;
    // A board in the working directory too: the run must not fall back on it.
    makeBoard(start, ".");
    const ProgramResult run = runRedirected({program("darvelo"), "-C", c.directory}, start.root(), {{"COMSPEC", ""}});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors, "darvelo: " + c.directory + ": " + c.reason + "\n");
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(start.read("up/a.zip"), "a");
    EXPECT_EQ(start.read("board/up/a.zip"), "a");
    std::filesystem::permissions(start.path("closed"), std::filesystem::perms::owner_all);
  }
}

TEST(NightlyRun, AnEmptyDescriptionFileListsNoUpload) {
  struct Case {
    const char* name;
    std::string description;
    std::vector<std::string> words;
    std::string output;  // after the banner
  };
  const Case cases[] = {
      {"no byte", "", {}, ""},
      {"a Ctrl-Z first", "\x1A", {}, ""},
      {"a Ctrl-Z before a line",
       "\x1A"
       "A.ZIP 1 a game GAM\r\n",
       {},
       ""},
      {"no byte, a dry run", "", {"-n"}, "Dry run: 0 moves shown, nothing was moved.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree board;
    makeBoard(board, ".");
    board.file("up/files.bbs", c.description);
    std::vector<std::string> argv{program("darvelo")};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const ProgramResult run = runRedirected(argv, board.root(), {{"COMSPEC", ""}});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, kBanner + c.output);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(board.read("up/a.zip"), "a");
  }
}

// A board of `uploads` uploads for the games directory, F1.ZIP and on, each
// listed on a line of its own after `before` lines that match nothing;
// those in `missing` are listed but not there.
void makeBigBoard(const TempTree& board, int uploads, int before = 0, const std::vector<int>& missing = {}) {
  board.file("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
  board.directory("games");
  board.directory("up");
  std::string lines;
  for (int i = 1; i <= before; ++i) lines += "OLD" + std::to_string(i) + ".ZIP 1 gone TXT\r\n";
  for (int i = 1; i <= uploads; ++i) {
    const std::string name = "f" + std::to_string(i) + ".zip";
    if (std::find(missing.begin(), missing.end(), i) == missing.end()) board.file("up/" + name, name);
    lines += "F" + std::to_string(i) + ".ZIP 1 a game GAM\r\n";
  }
  board.file("up/files.bbs", lines);
}

const std::string kReportEnd = " in line No line number in module DARVELO3 at address ";

TEST(NightlyRun, AStopAtTheRunsLimitsSaysWhatToDoAndWhetherToRunAgain) {
  std::vector<int> firstTen;
  for (int i = 1; i <= 10; ++i) firstTen.push_back(i);
  std::vector<int> firstTwentyFive;
  for (int i = 1; i <= 25; ++i) firstTwentyFive.push_back(i);
  struct Case {
    const char* name;
    int uploads;
    int before;
    std::vector<int> missing;
    std::vector<std::string> words;
    int exitStatus;
    std::string message;  // the failure report's message
    std::string errors;
    int moved;  // F1 to F<moved> are in the games directory
  };
  const std::string lines = "darvelo: UP\\FILES.BBS: a run reads only its first 101 lines (";
  const std::string leave = "; take the lines of sorted uploads out of it for the rest\n";
  // The lines before the uploads' are for TXT, which the table does not route.
  auto txt = [](int n) {
    return "darvelo: UP\\FILES.BBS: " + std::to_string(n) +
           " lines for TXT, which sort.dat does not name, count toward the 101-line limit: add an entry for TXT or "
           "take those lines out\n";
  };
  auto inTheWay = [](int n) {
    return "; " + std::to_string(n) +
           " of them are for TXT, which sort.dat does not name: add an entry for TXT or take those lines out";
  };
  const Case cases[] = {
      {"26 uploads", 26, 0, {}, {}, 3, "Illegal function call", "darvelo: 25 moves made; run again for the rest\n", 25},
      // One move not made does not stop the recipe while the others are made.
      {"30 uploads, one of the first 25 not there",
       30,
       0,
       {3},
       {},
       3,
       "Illegal function call",
       "darvelo: UP\\F3.ZIP not moved: it is not there\n"
       "darvelo: 25 moves tried, 24 made; run again for the rest\n",
       25},
      // Moves not made tell more than that none was made.
      {"26 uploads, none of the first 25 there", 26, 0, firstTwentyFive, {}, 2, "Illegal function call", "", 0},
      {"a dry run of 26",
       26,
       0,
       {},
       {"-n"},
       3,
       "Illegal function call",
       "darvelo: 25 moves shown, as many as one run makes; the uploads after them wait for another run\n",
       0},
      {"102 lines, the last two uploads",
       2,
       100,
       {},
       {},
       3,
       "Subscript out of range",
       txt(100) + lines + "1 move made)" + inTheWay(100) + leave,
       1},
      {"102 lines, a move not made",
       2,
       100,
       {1},
       {},
       2,
       "Subscript out of range",
       "darvelo: UP\\F1.ZIP not moved: it is not there\n" + txt(100) + lines + "1 move tried, none made)" +
           inTheWay(100) + "\n",
       0},
      {"102 lines, none for a move",
       0,
       102,
       {},
       {},
       1,
       "Subscript out of range",
       txt(101) + lines + "0 moves made)" + inTheWay(101) + "\n",
       0},
      {"a dry run of 102 lines",
       2,
       100,
       {},
       {"-n"},
       3,
       "Subscript out of range",
       txt(100) + lines + "1 move shown)" + inTheWay(100) + leave,
       0},
      {"a dry run of 102 lines, a move that would not be made",
       12,
       90,
       firstTen,
       {"-n"},
       3,
       "Subscript out of range",
       "",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree board;
    makeBigBoard(board, c.uploads, c.before, c.missing);
    std::vector<std::string> argv{program("darvelo")};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const ProgramResult run = runRedirected(argv, board.root(), {{"COMSPEC", ""}});
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.errors;
    // The stream is the failure stop's as it always was: the report after the last progress line.
    EXPECT_NE(run.output.find("\r\n\r\n" + c.message + kReportEnd), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Dry run"), std::string::npos);
    if (!c.errors.empty()) {
      EXPECT_EQ(run.errors, c.errors);
    } else {
      // Only the last line is the limit's; the lines before it name each move not made.
      ASSERT_FALSE(run.errors.empty());
      const std::string last = run.errors.substr(run.errors.rfind('\n', run.errors.size() - 2) + 1);
      EXPECT_EQ(last.rfind(c.uploads == 26 ? "darvelo: 25 moves tried, none made; a run tries no more" : lines, 0), 0u)
          << last;
    }
    for (int i = 1; i <= c.uploads; ++i) {
      const std::string name = "f" + std::to_string(i) + ".zip";
      const bool there = std::find(c.missing.begin(), c.missing.end(), i) == c.missing.end();
      EXPECT_EQ(board.read("games/" + name), i <= c.moved && there && c.words.empty() ? name : "") << name;
    }
  }
}

// Runs darvelo in `board` with `words` again while it ends 3, as the nightly recipe does (at most ten times); the statuses.
std::vector<int> recipe(const TempTree& board, const std::vector<std::string>& words = {}) {
  std::vector<int> statuses;
  std::vector<std::string> argv{program("darvelo")};
  argv.insert(argv.end(), words.begin(), words.end());
  do {
    statuses.push_back(runRedirected(argv, board.root(), {{"COMSPEC", ""}}).exitStatus);
  } while (statuses.back() == 3 && statuses.size() < 10);
  return statuses;
}

// One name clash among 61 uploads: every night that reaches the 26th move
// made progress and ends 3, so the recipe goes on; its last run tells the
// move still not made.
TEST(NightlyRun, OneNameClashDoesNotStopTheRecipeWhileWorkRemains) {
  TempTree board;
  makeBigBoard(board, 61);
  board.file("games/f10.zip", "another file of the name");
  EXPECT_EQ(recipe(board), (std::vector<int>{3, 3, 2})) << "25 moves tried, 25 more, then the last 12";
  for (int i = 1; i <= 61; ++i) {
    const std::string name = "f" + std::to_string(i) + ".zip";
    EXPECT_EQ(board.read("up/" + name), i == 10 ? name : "") << name;
    EXPECT_EQ(board.read("games/" + name), i == 10 ? "another file of the name" : name) << name;
  }
}

// Lines of sorted uploads taken out of the description file are progress:
// a run that moved nothing but took them out at the 102nd line ends 3, and
// the next reads the lines after them.
TEST(NightlyRun, LinesTakenOutAtTheLineLimitAreProgress) {
  TempTree board;
  board.file("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
  std::string lines;
  for (int i = 1; i <= 110; ++i) {
    // Sorted by a run that was killed before its lines left the upload description file.
    board.file("games/f" + std::to_string(i) + ".zip", "f");
    lines += "F" + std::to_string(i) + ".ZIP 1 a game GAM\r\n";
  }
  board.file("games/files.bbs", lines);
  board.file("up/files.bbs", lines);
  const ProgramResult first =
      runRedirected({program("darvelo"), "--move-descriptions"}, board.root(), {{"COMSPEC", ""}});
  EXPECT_EQ(first.exitStatus, 3) << first.errors;
  EXPECT_EQ(first.errors,
            "darvelo: UP\\FILES.BBS: a run reads only its first 101 lines (0 moves made); the lines of sorted "
            "uploads have left it: run again for the rest\n");
  EXPECT_EQ(recipe(board, {"--move-descriptions"}), (std::vector<int>{0}));
  EXPECT_EQ(board.read("up/files.bbs"), "");
  EXPECT_EQ(board.read("games/files.bbs"), lines);
}

// Lines whose code the table does not route are told every night, with
// their codes and count, though no limit is reached.
TEST(NightlyRun, LinesForCodesTheTableDoesNotNameAreToldEveryNight) {
  struct Case {
    const char* name;
    std::string lines;
    std::string told;
  };
  const std::string tail = ", which sort.dat does not name, count toward the 101-line limit: ";
  const Case cases[] = {
      {"one code", "P1.GIF 1 a picture PIC\r\nA.ZIP 1 a game GAM\r\nP2.GIF 1 another PIC\r\n",
       "darvelo: UP\\FILES.BBS: 2 lines for PIC" + tail + "add an entry for PIC or take those lines out\n"},
      {"several codes",
       "P1.GIF 1 a picture PIC\r\nA.ZIP 1 a game GAM\r\nM.MOD 1 a tune MOD\r\nP2.GIF 1 another pic\r\n",
       "darvelo: UP\\FILES.BBS: 3 lines for PIC (2) and MOD (1)" + tail +
           "add entries for them or take those lines "
           "out\n"},
      {"continuation lines are no lines for a code", "A.ZIP 1 a game GAM\r\n             | now with sound MOD\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree board;
    makeBoard(board, "b");
    board.file("b/up/files.bbs", c.lines);
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{}, std::vector<std::string>{}, std::vector<std::string>{"-n"}}) {
      std::vector<std::string> argv{program("darvelo")};
      argv.insert(argv.end(), words.begin(), words.end());
      const ProgramResult run = runRedirected(argv, board.path("b"), {{"COMSPEC", ""}});
      EXPECT_EQ(run.exitStatus, 0) << run.errors;
      // The first run moves the game; after it, the game is already sorted (a dry run says so).
      const std::size_t at = run.errors.find("darvelo: UP\\FILES.BBS: ");
      EXPECT_EQ(at == std::string::npos ? "" : run.errors.substr(run.errors.rfind("darvelo: UP\\FILES.BBS: ")), c.told)
          << run.errors;
    }
    EXPECT_EQ(board.read("b/games/a.zip"), "a");
  }
}

// A line that no later run can move either (a name no interpreter may be
// given, a file the run reads) says what to do, and every night ends 2, so
// that a scheduler learns of it.
TEST(NightlyRun, ALinePassedOverForGoodEndsTheNight2) {
  struct Case {
    const char* name;
    std::string line;
    std::string told;
  };
  const Case cases[] = {
      {"a name an interpreter reads otherwise", "X&DEL 1 a game GAM\r\n",
       "darvelo: UP\\FILES.BBS line 2: X&DEL passed over: its name holds &, which an interpreter may read otherwise; "
       "rename the upload to a plain name (ASCII letters and digits, . _ - @ #) and its line with it, or take the line "
       "out\n"},
      {"the description file itself", "FILES.BBS 1 the list GAM\r\n",
       "darvelo: UP\\FILES.BBS line 2: FILES.BBS passed over: it is a file that the run reads (the description file or "
       "sort.dat); take the line out\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree board;
    makeBoard(board, "b");
    board.file("b/up/x&del", "x");
    board.file("b/up/files.bbs", "A.ZIP 1 a game GAM\r\n" + c.line);
    for (int night = 1; night <= 2; ++night) {
      SCOPED_TRACE(night);
      const ProgramResult run = runRedirected({program("darvelo")}, board.path("b"), {{"COMSPEC", ""}});
      EXPECT_EQ(run.exitStatus, 2) << run.errors;
      EXPECT_EQ(run.errors, c.told);
    }
    EXPECT_EQ(board.read("b/games/a.zip"), "a");
    EXPECT_EQ(board.read("b/up/x&del"), "x");
  }
}

// A line under a description that carries more of it (it begins with a
// blank or a TAB) is no upload's line, whatever its last three characters.
TEST(NightlyRun, AContinuationLineIsNoUploadsLine) {
  TempTree board;
  makeBoard(board, "b");
  board.file("b/up/files.bbs", "A.ZIP 1 a game GAM\r\n             | the sequel to GAM\r\n\t| more of GAM\r\n");
  for (int night = 1; night <= 2; ++night) {
    SCOPED_TRACE(night);
    const ProgramResult run = runRedirected({program("darvelo")}, board.path("b"), {{"COMSPEC", ""}});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.output, kBanner + (night == 1 ? "Moving    UP\\A.ZIP to   GAMES\\\r\n" : ""));
  }
  EXPECT_EQ(board.read("b/games/a.zip"), "a");
}

// Standard output that takes no byte.
enum class Sink { kFullDisk, kClosedPipe };

// Starts `argv` in `directory` with standard output on `sink`; waits for it.
ProgramResult runInto(Sink sink, const std::vector<std::string>& argv, const std::filesystem::path& directory) {
  int ends[2] = {-1, -1};
  if (sink == Sink::kClosedPipe) {
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);  // no reader, ever: every write meets EPIPE
  }
  const int writeEnd = ends[1];
  Launch launch{argv, {{"COMSPEC", ""}}, directory, "/dev/null", {}};
  launch.beforeExec = [sink, writeEnd] {
    const int fd = sink == Sink::kFullDisk ? ::open("/dev/full", O_WRONLY) : writeEnd;
    return fd >= 0 && ::dup2(fd, 1) == 1;
  };
  const ProgramResult run = runProgram(launch);
  if (writeEnd >= 0) ::close(writeEnd);
  return run;
}

// Whether `text` holds a line that begins with `start` and ends with `end`
// (what lies between, a count of seconds, varies from run to run).
bool hasLine(const std::string& text, const std::string& start, const std::string& end) {
  for (std::size_t at = 0, next; (next = text.find('\n', at)) != std::string::npos; at = next + 1) {
    const std::string line = text.substr(at, next - at);
    if (line.size() >= start.size() + end.size() && line.starts_with(start) && line.ends_with(end)) return true;
  }
  return false;
}

// The upload directory on a FUSE file system (bindfs showing another
// directory, as a network file system's client shows the server's): no
// lease sees another machine's writer there, so a fresh upload waits until
// it has been unchanged for the settle time, and so does the upload
// description file. B.ZIP is sorted already; its line waits with the file.
TEST(SharedFileSystem, AFreshUploadWaitsUntilItHasSettled) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a FUSE file system (run as root)";
  TempTree board;
  board.file("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
  board.file("server/a.zip", "a");
  const std::string lines = "A.ZIP 1 a game GAM\r\nB.ZIP 1 b game GAM\r\n";
  board.file("server/files.bbs", lines);
  board.file("games/b.zip", "b");
  // B.ZIP's move was cut short after its description reached its category.
  board.file("games/files.bbs", "B.ZIP 1 b game GAM\r\n");
  board.directory("up");
  ScopedMount mount;
  if (!mount.fuseBind(board.path("server"), board.path("up"))) {
    GTEST_SKIP() << "cannot mount a FUSE file system: " << mount.error();
  }
  auto darvelo = [&](const std::vector<std::string>& words) {
    std::vector<std::string> argv{program("darvelo")};
    argv.insert(argv.end(), words.begin(), words.end());
    return runRedirected(argv, board.root(), {{"COMSPEC", ""}});
  };
  const std::string fuse = "it is on a FUSE file system (fuse) and changed ";
  {
    SCOPED_TRACE("test mode tells the rule on standard error, the report unchanged");
    const ProgramResult test = darvelo({"--settle=3600", "TEST"});
    EXPECT_EQ(test.exitStatus, 0);
    EXPECT_EQ(test.errors,
              "darvelo: sort.dat entry 1 (UP\\): the upload directory is on a FUSE file system (fuse), where no lease "
              "sees another machine's writer: an upload is moved only once unchanged for 3600 seconds "
              "(--settle=SECONDS)\n");
    EXPECT_NE(test.output.find("DOS SUB DIRECTORIES"), std::string::npos) << test.output;
    EXPECT_EQ(test.output.find("fuse"), std::string::npos) << test.output;
  }
  {
    SCOPED_TRACE("a dry run names the upload that waits");
    const ProgramResult dry = darvelo({"-n", "--settle=3600", "--move-descriptions"});
    EXPECT_EQ(dry.exitStatus, 0) << dry.errors;
    EXPECT_EQ(dry.output, kBanner + "Dry run: 0 moves shown, nothing was moved.\r\n");
    EXPECT_TRUE(hasLine(dry.errors, "darvelo: UP\\FILES.BBS line 1: A.ZIP passed over: " + fuse,
                        " seconds ago; it is moved once unchanged for 3600 seconds (--settle)"))
        << dry.errors;
    EXPECT_TRUE(
        hasLine(dry.errors,
                "darvelo: UP\\FILES.BBS: --move-descriptions would leave the lines of sorted uploads in it: " + fuse,
                " seconds ago; it is replaced once unchanged for 3600 seconds (--settle)"))
        << dry.errors;
  }
  {
    SCOPED_TRACE("a sort passes the fresh upload over, and the description file keeps its lines");
    const ProgramResult waits = darvelo({"--settle=3600", "--move-descriptions"});
    EXPECT_EQ(waits.exitStatus, 0) << waits.errors;
    EXPECT_EQ(waits.output, kBanner);
    EXPECT_TRUE(hasLine(waits.errors, "darvelo: UP\\FILES.BBS line 1: A.ZIP passed over: " + fuse,
                        " seconds ago; it is moved once unchanged for 3600 seconds (--settle)"))
        << waits.errors;
    EXPECT_TRUE(hasLine(waits.errors, "darvelo: UP\\FILES.BBS: the descriptions of line 2 stay in it: " + fuse,
                        " seconds ago; it is replaced once unchanged for 3600 seconds (--settle) (they are in their "
                        "categories' files already; the next run takes them out)"))
        << waits.errors;
    EXPECT_EQ(board.read("server/a.zip"), "a");
    EXPECT_FALSE(std::filesystem::exists(board.path("games/a.zip")));
    EXPECT_EQ(board.read("server/files.bbs"), lines);
    EXPECT_EQ(board.read("games/files.bbs"), "B.ZIP 1 b game GAM\r\n");
  }
  {
    SCOPED_TRACE("with no settle time it is moved, and the descriptions follow");
    const ProgramResult moved = darvelo({"--settle=0", "--move-descriptions"});
    EXPECT_EQ(moved.exitStatus, 0) << moved.errors;
    EXPECT_EQ(moved.output, kBanner + "Moving    UP\\A.ZIP to   GAMES\\\r\n");
    EXPECT_EQ(moved.errors, "");
    EXPECT_EQ(board.read("games/a.zip"), "a");
    EXPECT_FALSE(std::filesystem::exists(board.path("server/a.zip")));
    EXPECT_EQ(board.read("games/files.bbs"), "B.ZIP 1 b game GAM\r\nA.ZIP 1 a game GAM\r\n");
    EXPECT_EQ(board.read("server/files.bbs"), "");
  }
}

TEST(StandardOutput, AWriteThatFailsIsToldAndFailsTheProgram) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    bool companion;
  };
  const Case cases[] = {
      {"help", {"--help"}, false},
      {"version", {"--version"}, false},
      {"a sort", {}, false},
      {"a dry run", {"-n"}, false},
      {"test mode", {"TEST"}, false},
      {"the companion's help", {"--help"}, true},
      {"the companion's version", {"--version"}, true},
  };
  for (const Sink sink : {Sink::kFullDisk, Sink::kClosedPipe}) {
    const std::string reason = sink == Sink::kFullDisk ? "No space left on device" : "Broken pipe";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + reason);
      TempTree board;
      makeBoard(board, ".");
      std::vector<std::string> argv{program(c.companion ? "darvelo-cmd" : "darvelo")};
      argv.insert(argv.end(), c.words.begin(), c.words.end());
      const ProgramResult run = runInto(sink, argv, board.root());
      // Not killed by SIGPIPE (141): a status of its own and one line that says why.
      EXPECT_EQ(run.exitStatus, 1);
      EXPECT_EQ(run.errors, std::string(c.companion ? "darvelo-cmd" : "darvelo") + ": write error: " + reason + "\n");
      // The sort itself goes on: its moves are made, only their lines are lost.
      EXPECT_EQ(board.read("games/a.zip"), c.words.empty() ? "a" : "");
    }
  }
}

TEST(StandardOutput, ThePlainProgramsWriteTheirTextsWhole) {
  TempTree board;
  for (const char* name : {"darvelo", "darvelo-cmd"}) {
    SCOPED_TRACE(name);
    const ProgramResult help = runRedirected({program(name), "--help"}, board.root());
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.output.rfind(std::string("Usage: ") + name + " ", 0), 0u) << help.output;
    EXPECT_EQ(help.errors, "");
    const ProgramResult version = runRedirected({program(name), "--version"}, board.root());
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.output.rfind(std::string(name) + " ", 0), 0u) << version.output;
    EXPECT_NE(version.output.find("\nLicense: MIT <https://opensource.org/licenses/MIT>\n"), std::string::npos);
    EXPECT_EQ(version.errors, "");
  }
  // darvelo-cmd takes them only as its one argument: a command text's words are never options.
  const ProgramResult words = runRedirected({program("darvelo-cmd"), "--help", "x"}, board.root());
  EXPECT_EQ(words.exitStatus, 1);
  EXPECT_EQ(words.output, "");
}

}  // namespace
}  // namespace darvelo::testing
