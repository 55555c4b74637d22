// Moves on real boards with a hostile interpreter as COMSPEC: one that
// replaces files, makes a file for a missing directory, runs whatever follows
// a `&` and empties a directory it is told to del. Each row is a board; the
// same table runs with darvelo-cmd. Afterwards every file on the board is
// checked by the hash of its bytes: nothing lost, nothing replaced, no
// injected command run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/board_snapshot.h"
#include "testing/child_process.h"
#include "testing/temp_tree.h"

namespace darvelo::testing {
namespace {

namespace fs = std::filesystem;

// A board in DOS form relative to its own directory: uploads and FILES.BBS
// in UP, the categories GAM and TXT.
struct Board {
  Board() {
    for (const char* directory : {"up", "games", "text"}) fs::create_directories(dir.path() / directory);
  }
  ~Board() {
    for (const int fd : held) ::close(fd);
  }
  void file(const std::string& name, const std::string& bytes) const { dir.write(name, bytes); }
  /// Holds the file `name` open for writing until the board goes, as a process that planted it might.
  void holdForWriting(const std::string& name) const {
    held.push_back(::open((dir.path() / name).c_str(), O_WRONLY | O_CLOEXEC));
  }
  TempDir dir;
  mutable std::vector<int> held;
};

// What a row may end in: the uploads moved from UP into their category, and the exit status.
struct Outcome {
  std::vector<std::pair<std::string, std::string>> moved;  // (upload in up/, its destination directory)
  int exitStatus;
};

struct Row {
  const char* name;
  std::string gamDirectory;  // the GAM entry's directory as sort.dat names it
  std::function<void(const Board&)> setUp;
  std::string lines;              // the description file, besides GOOD.TXT's line
  int progressLines;              // besides GOOD.TXT's
  std::vector<Outcome> outcomes;  // any of them; the first is what a permissive interpreter gives
};

const std::string kGood = "GOOD.TXT 5 moves in every row TXT\r\n";

// A line passed over for good (a name that no interpreter may be given, a
// file the run reads) ends the run 2: no later run moves it either.
std::vector<Row> rows() {
  return {
      {"name taken",
       "GAMES\\",
       [](const Board& b) {
         b.file("up/a.zip", "the caller's a.zip");
         b.file("games/A.ZIP", "the board's older A.ZIP");
       },
       "A.ZIP 1 GAM\r\n",
       1,
       {{{}, 2}}},
      {"name taken in other letters",
       "GAMES\\",
       [](const Board& b) {
         b.file("up/A.ZIP", "the caller's A.ZIP");
         b.file("games/a.zip", "the board's older a.zip");
       },
       "A.ZIP 1 GAM\r\n",
       1,
       {{{}, 2}}},
      {"missing category directory without trailing separator",
       "NODIR",
       [](const Board& b) {
         b.file("up/A.ZIP", "first");
         b.file("up/B.ZIP", "second");
       },
       "A.ZIP 1 GAM\r\nB.ZIP 1 GAM\r\n",
       2,
       {{{}, 2}}},
      {"X&echo Y", "GAMES\\", [](const Board& b) { b.file("up/X&ECHO", "x"); }, "X&ECHO Y GAM\r\n", 0, {{{}, 2}}},
      {"X&del with a category directory",
       "GAMES\\",
       [](const Board& b) {
         b.file("up/X", "x");
         b.file("games/EARLIER1.ZIP", "one");
         b.file("games/EARLIER2.ZIP", "two");
       },
       "X&DEL GAM\r\n",
       0,
       {{{}, 2}}},
      {"the upload directory as destination",
       "UP\\",
       [](const Board& b) { b.file("up/SELF.ZIP", "self"); },
       "SELF.ZIP 1 GAM\r\n",
       1,
       {{{}, 2}}},
      {"a link upload",
       "GAMES\\",
       [](const Board& b) {
         b.file("secret.txt", "the sysop's secret");
         fs::create_symlink("../secret.txt", b.dir.path() / "up" / "LINK.ZIP");
       },
       "LINK.ZIP 1 GAM\r\n",
       1,
       {{{}, 2}}},
      {"the description file named as an upload", "GAMES\\", [](const Board&) {}, "FILES.BBS 1 GAM\r\n", 0, {{{}, 2}}},
      {"sort.dat named as an upload through a second name",
       "GAMES\\",
       [](const Board& b) { fs::create_hard_link(b.dir.path() / "sort.dat", b.dir.path() / "up" / "TABLE.DAT"); },
       "TABLE.DAT 1 GAM\r\n",
       0,
       {{{}, 2}}},
      {"a directory named as an upload",
       "GAMES\\",
       [](const Board& b) {
         fs::create_directories(b.dir.path() / "up" / "DIR.ZIP");
         b.file("up/DIR.ZIP/INSIDE", "inside");
       },
       "DIR.ZIP 1 GAM\r\n",
       1,
       {{{}, 2}}},
      {"a move cut short between its copy and its del",
       "GAMES\\",
       [](const Board& b) {
         b.file("up/HALF.ZIP", "copied, not deleted");
         b.file("games/HALF.ZIP", "copied, not deleted");
       },
       "HALF.ZIP 1 GAM\r\n",
       1,
       {{{{"HALF.ZIP", "games"}}, 0}, {{}, 2}}},
      {"a twin of the upload in another letter case",
       "GAMES\\",
       [](const Board& b) {
         b.file("up/MAZE.ZIP", "one caller's maze");
         b.file("up/maze.zip", "another caller's only copy");
       },
       "MAZE.ZIP 1 GAM\r\n",
       1,
       {{{}, 2}}},
      {"a planted copy held open for writing",
       "GAMES\\",
       [](const Board& b) {
         b.file("up/P.ZIP", "the upload");
         b.file("games/P.ZIP", "the upload");
         b.holdForWriting("games/P.ZIP");
       },
       "P.ZIP 1 GAM\r\n",
       1,
       {{{}, 2}}},
      {"a short-name alias",
       "GAMES\\",
       [](const Board& b) {
         b.file("up/ALPHAB~1.ZIP", "alias");
         b.file("up/ALPHABETA.ZIP", "the long name's own");
       },
       "ALPHAB~1.ZIP 1 GAM\r\n",
       0,
       {{{}, 2}}},
      {"device names",
       "GAMES\\",
       [](const Board& b) {
         b.file("up/NUL.ZIP", "nul");
         b.file("up/CON.TXT", "con");
       },
       "NUL.ZIP 1 GAM\r\nCON.TXT 1 GAM\r\n",
       0,
       {{{}, 2}}},
      {"a name that alone makes the copy too long",
       "GAMES\\",
       [](const Board& b) { b.file("up/" + std::string(110, 'L') + ".ZIP", "long"); },
       std::string(110, 'L') + ".ZIP 1 GAM\r\n",
       1,
       {{{}, 2}}},
      // Sorted already: passed over without a progress line, no move not made.
      {"an upload moved by an earlier run",
       "GAMES\\",
       [](const Board& b) { b.file("games/OLD.ZIP", "moved last night"); },
       "OLD.ZIP 1 GAM\r\n",
       0,
       {{{}, 0}}},
  };
}

// The board's state once `outcome` happened to the state `before`.
std::map<std::string, std::string> after(std::map<std::string, std::string> before, const Outcome& outcome) {
  for (const auto& [name, directory] : outcome.moved) {
    const std::string bytes = before.at("up/" + name);
    before.erase("up/" + name);
    before[directory + "/" + name] = bytes;
  }
  return before;
}

void runTable(const std::string& interpreter) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    Board board;
    board.file("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\n" + row.gamDirectory + ",GAM\r\nTEXT\\,TXT\r\n");
    board.file("up/FILES.BBS", row.lines + kGood);
    board.file("up/GOOD.TXT", "good!");
    row.setUp(board);
    const auto before = snapshot(board.dir.path());

    const ProgramResult run =
        runRedirected({(binaryDirectory() / "darvelo").string()}, board.dir.path(), {{"COMSPEC", interpreter}});
    auto state = snapshot(board.dir.path());
    EXPECT_EQ(state.count("injected.log"), 0u) << "a command of the caller's choice ran";
    state.erase("injected.log");
    bool matched = false;
    for (Outcome outcome : row.outcomes) {
      outcome.moved.emplace_back("GOOD.TXT", "text");
      matched = matched || (state == after(before, outcome) && run.exitStatus == outcome.exitStatus);
    }
    EXPECT_TRUE(matched) << "exit status " << run.exitStatus << ", board before:\n"
                         << listed(before) << "after:\n"
                         << listed(state) << run.output << run.errors;
    std::size_t progress = 0;
    for (std::size_t at = run.output.find("Moving"); at != std::string::npos; at = run.output.find("Moving", at + 1)) {
      ++progress;
    }
    EXPECT_EQ(progress, static_cast<std::size_t>(row.progressLines + 1)) << run.output;
    // One line on standard error for each move that was shown but not made.
    if (run.exitStatus == 2) {
      EXPECT_NE(run.errors.find("darvelo: UP\\"), std::string::npos) << run.errors;
    }
  }
}

TEST(HostileInterpreter, NothingOnTheBoardIsLostOrReplacedAndNoInjectedCommandRuns) {
  runTable((binaryDirectory() / "hostile-interpreter").string());
}

TEST(HostileInterpreter, TheSameBoardsWithTheCompanionInterpreter) { runTable(""); }

// What an interpreter, or a caller while it runs, does after darvelo's checks
// before the copy: every such move is not made, said on standard error, and
// the upload stays where it was, as it was.
TEST(HostileInterpreter, AfterEachCommandTheMoveIsVerified) {
  struct Case {
    const char* mode;
    std::string upload;             // its name in up/, a line of its own in the description file
    std::string said;               // in the line on standard error
    std::string uploadThen;         // the upload's bytes afterwards
    std::vector<std::string> gone;  // files of the board the interpreter removed
    std::string nextRunSays{};      // what the next run, by a faultless interpreter, says of it (when set)
  };
  const std::string leftOver =
      " bytes of this user's that are not the upload's 10 (a copy cut short or refused leaves such a file): delete it "
      "if it is no file of the board's own, and a later run moves the upload";
  const Case cases[] = {
      {"twin", "MAZE.ZIP", "not moved: its path no longer names the file checked", "the upload", {}},
      {"rewrite",
       "R.ZIP",
       "not moved: it changed while it was copied; the copy left GAMES\\R.ZIP, 10 of the upload's 10 bytes, which "
       "darvelo does not remove: delete it if it is no file of the board's own (a later run moves the upload only "
       "once it is gone or holds the upload's bytes)",
       std::string(10, 'r'),
       {},
       "not moved: the destination GAMES\\ already holds R.ZIP, 10" + leftOver},
      {"zeros",
       "Z.ZIP",
       "not moved: the destination GAMES\\ holds Z.ZIP without the upload's bytes; the copy left GAMES\\Z.ZIP, "
       "10 of the upload's 10 bytes, which darvelo does not remove: delete it if it is no file of the board's own (a "
       "later run moves the upload only once it is gone or holds the upload's bytes)",
       "the upload",
       {},
       "not moved: the destination GAMES\\ already holds Z.ZIP, 10" + leftOver},
      {"nodel",
       "N.ZIP",
       "copied but not deleted: the del ended with status 0, but the upload is still there",
       "the upload",
       {}},
      {"wildcard",
       "W.ZIP",
       "copied but not deleted: the del removed other files of the upload directory too: KEEP.ZIP",
       "",
       {"up/KEEP.ZIP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Board board;
    board.file("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
    board.file("up/FILES.BBS", c.upload + " 1 GAM\r\n");
    board.file("up/" + c.upload, "the upload");
    board.file("up/KEEP.ZIP", "a caller's upload, not described yet");
    auto before = snapshot(board.dir.path());
    const ProgramResult run =
        runRedirected({(binaryDirectory() / "darvelo").string()}, board.dir.path(),
                      {{"COMSPEC", (binaryDirectory() / "hostile-interpreter").string()}, {"HOSTILE_MODE", c.mode}});
    EXPECT_EQ(run.exitStatus, 2) << run.output << run.errors;
    EXPECT_NE(run.errors.find("darvelo: UP\\" + c.upload + " " + c.said + "\n"), std::string::npos) << run.errors;
    const auto state = snapshot(board.dir.path());
    if (!c.uploadThen.empty()) {
      EXPECT_EQ(board.dir.read("up/" + c.upload), c.uploadThen);
    }
    // Nothing else of the board changed but what the interpreter itself did.
    before.erase("up/" + c.upload);
    for (const std::string& name : c.gone) before.erase(name);
    for (const auto& [name, hash] : before) EXPECT_EQ(state.count(name), 1u) << name << " is gone";
    // What the copy left is named again by every later run that meets it.
    if (!c.nextRunSays.empty()) {
      const ProgramResult next =
          runRedirected({(binaryDirectory() / "darvelo").string()}, board.dir.path(),
                        {{"COMSPEC", (binaryDirectory() / "hostile-interpreter").string()}, {"HOSTILE_MODE", ""}});
      EXPECT_EQ(next.exitStatus, 2) << next.errors;
      EXPECT_NE(next.errors.find("darvelo: UP\\" + c.upload + " " + c.nextRunSays + "\n"), std::string::npos)
          << next.errors;
    }
  }
}

// A command that the break key ended ends the run as the break would: no
// del, no further move, exit 130.
TEST(HostileInterpreter, ACopyEndedByTheBreakKeyEndsTheRun) {
  Board board;
  board.file("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
  board.file("up/FILES.BBS", "A.ZIP 1 GAM\r\nB.ZIP 1 GAM\r\n");
  board.file("up/A.ZIP", "a");
  board.file("up/B.ZIP", "b");
  const ProgramResult run =
      runRedirected({(binaryDirectory() / "darvelo").string()}, board.dir.path(),
                    {{"COMSPEC", (binaryDirectory() / "hostile-interpreter").string()}, {"HOSTILE_MODE", "break"}});
  EXPECT_EQ(run.exitStatus, 130) << run.output << run.errors;
  EXPECT_EQ(board.dir.read("up/A.ZIP"), "a") << "no del after a copy ended by the break";
  EXPECT_EQ(board.dir.read("up/B.ZIP"), "b");
  EXPECT_FALSE(fs::exists(board.dir.path() / "games" / "B.ZIP")) << "the run ended at the break";
}

// A shell as the interpreter expands what a name holds: V{1..3}.ZIP would be
// three other callers' uploads. Such a name is passed over, and said.
TEST(HostileInterpreter, AShellInterpreterIsGivenNoNameItWouldExpand) {
  // The board's names in capitals, as the table's commands carry them, for a shell knows no other letter case.
  TempDir board;
  for (const char* directory : {"UP", "GAMES"}) fs::create_directories(board.path() / directory);
  board.write("shell-interpreter",
              "#!/bin/bash\n[ \"$1\" = /C ] || exit 1\nset -- $2\n"
              "case $1 in copy) cp -- ${2//\\\\//} ${3//\\\\//} ;; del) rm -- ${2//\\\\//} ;; esac\n");
  fs::permissions(board.path() / "shell-interpreter", fs::perms::owner_all);
  board.write("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
  board.write("UP/FILES.BBS", "V{1..3}.ZIP 1 GAM\r\nGOOD.ZIP 1 GAM\r\n");
  for (const char* name : {"UP/V{1..3}.ZIP", "UP/V1.ZIP", "UP/V2.ZIP", "UP/V3.ZIP", "UP/GOOD.ZIP"})
    board.write(name, name);
  const ProgramResult run = runRedirected({(binaryDirectory() / "darvelo").string()}, board.path(),
                                          {{"COMSPEC", (board.path() / "shell-interpreter").string()}});
  EXPECT_EQ(run.exitStatus, 2) << "a line passed over for good" << run.output << run.errors;
  EXPECT_NE(run.errors.find("darvelo: UP\\FILES.BBS line 1: V{1..3}.ZIP passed over: its name holds {"),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(board.read("GAMES/GOOD.ZIP"), "UP/GOOD.ZIP") << "the shell interpreter moves a plain name";
  for (const char* name : {"V1.ZIP", "V2.ZIP", "V3.ZIP"}) {
    EXPECT_EQ(board.read(std::string("UP/") + name), std::string("UP/") + name);
    EXPECT_FALSE(fs::exists(board.path() / "GAMES" / name)) << name;
  }
}

}  // namespace
}  // namespace darvelo::testing
