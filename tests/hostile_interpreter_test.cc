// Moves on real boards with a hostile interpreter as COMSPEC: one that
// replaces files, makes a file for a missing directory, runs whatever follows
// a `&` and empties a directory it is told to del. Each row is a board; the
// same table runs with darvelo-cmd. Afterwards every file on the board is
// checked by the hash of its bytes: nothing lost, nothing replaced, no
// injected command run.
#include <gtest/gtest.h>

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
  void file(const std::string& name, const std::string& bytes) const { dir.write(name, bytes); }
  TempDir dir;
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
  std::string lines;  // the description file, besides GOOD.TXT's line
  int progressLines;  // besides GOOD.TXT's
  std::vector<Outcome> outcomes;  // any of them; the first is what a permissive interpreter gives
};

const std::string kGood = "GOOD.TXT 5 moves in every row TXT\r\n";

std::vector<Row> rows() {
  return {
      {"name taken", "GAMES\\", [](const Board& b) {
         b.file("up/a.zip", "the caller's a.zip");
         b.file("games/A.ZIP", "the board's older A.ZIP");
       }, "A.ZIP 1 GAM\r\n", 1, {{{}, 2}}},
      {"name taken in other letters", "GAMES\\", [](const Board& b) {
         b.file("up/A.ZIP", "the caller's A.ZIP");
         b.file("games/a.zip", "the board's older a.zip");
       }, "A.ZIP 1 GAM\r\n", 1, {{{}, 2}}},
      {"missing category directory without trailing separator", "NODIR", [](const Board& b) {
         b.file("up/A.ZIP", "first");
         b.file("up/B.ZIP", "second");
       }, "A.ZIP 1 GAM\r\nB.ZIP 1 GAM\r\n", 2, {{{}, 2}}},
      {"X&echo Y", "GAMES\\", [](const Board& b) { b.file("up/X&ECHO", "x"); }, "X&ECHO Y GAM\r\n", 0,
       {{{}, 0}}},
      {"X&del with a category directory", "GAMES\\", [](const Board& b) {
         b.file("up/X", "x");
         b.file("games/EARLIER1.ZIP", "one");
         b.file("games/EARLIER2.ZIP", "two");
       }, "X&DEL GAM\r\n", 0, {{{}, 0}}},
      {"the upload directory as destination", "UP\\", [](const Board& b) { b.file("up/SELF.ZIP", "self"); },
       "SELF.ZIP 1 GAM\r\n", 1, {{{}, 2}}},
      {"a link upload", "GAMES\\", [](const Board& b) {
         b.file("secret.txt", "the sysop's secret");
         fs::create_symlink("../secret.txt", b.dir.path() / "up" / "LINK.ZIP");
       }, "LINK.ZIP 1 GAM\r\n", 1, {{{}, 2}}},
      {"the description file named as an upload", "GAMES\\", [](const Board&) {}, "FILES.BBS 1 GAM\r\n", 0,
       {{{}, 0}}},
      {"sort.dat named as an upload through a second name", "GAMES\\", [](const Board& b) {
         fs::create_hard_link(b.dir.path() / "sort.dat", b.dir.path() / "up" / "TABLE.DAT");
       }, "TABLE.DAT 1 GAM\r\n", 0, {{{}, 0}}},
      {"a directory named as an upload", "GAMES\\", [](const Board& b) {
         fs::create_directories(b.dir.path() / "up" / "DIR.ZIP");
         b.file("up/DIR.ZIP/INSIDE", "inside");
       }, "DIR.ZIP 1 GAM\r\n", 1, {{{}, 2}}},
      {"a move cut short between its copy and its del", "GAMES\\", [](const Board& b) {
         b.file("up/HALF.ZIP", "copied, not deleted");
         b.file("games/HALF.ZIP", "copied, not deleted");
       }, "HALF.ZIP 1 GAM\r\n", 1, {{{{"HALF.ZIP", "games"}}, 0}, {{}, 2}}},
      {"an upload moved by an earlier run", "GAMES\\", [](const Board& b) {
         b.file("games/OLD.ZIP", "moved last night");
       }, "OLD.ZIP 1 GAM\r\n", 1, {{{}, 2}}},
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

    const ProgramResult run = runRedirected({(binaryDirectory() / "darvelo").string()}, board.dir.path(),
                                            {{"COMSPEC", interpreter}});
    auto state = snapshot(board.dir.path());
    EXPECT_EQ(state.count("injected.log"), 0u) << "a command of the caller's choice ran";
    state.erase("injected.log");
    bool matched = false;
    for (Outcome outcome : row.outcomes) {
      outcome.moved.emplace_back("GOOD.TXT", "text");
      matched = matched || (state == after(before, outcome) && run.exitStatus == outcome.exitStatus);
    }
    EXPECT_TRUE(matched) << "exit status " << run.exitStatus << ", board before:\n"
                         << listed(before) << "after:\n" << listed(state) << run.output << run.errors;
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

}  // namespace
}  // namespace darvelo::testing
