// The programs as a scheduler meets them: the board named on the command
// line, and standard output that cannot take what is written to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_tree.h"

namespace darvelo::testing {
namespace {

std::string program(const char* name) { return (binaryDirectory() / name).string(); }

// A board of one upload for the games directory in `board` below `tree`,
// every path in its sort.dat relative.
void makeBoard(const TempTree& tree, const std::string& board) {
  tree.file(board + "/sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
  tree.directory(board + "/games");
  tree.file(board + "/up/a.zip", "a");
  tree.file(board + "/up/files.bbs", "A.ZIP 1 a game GAM\r\n");
}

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
    const ProgramResult run =
        runRedirected({program("darvelo"), "-C", c.directory}, start.root(), {{"COMSPEC", ""}});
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
      {"a Ctrl-Z before a line", "\x1A" "A.ZIP 1 a game GAM\r\n", {}, ""},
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
