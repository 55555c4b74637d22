// Moves on real boards with a hostile interpreter as COMSPEC: one that
// replaces files, makes a file for a missing directory, runs whatever follows
// a `&` and empties a directory it is told to del. Each row is a board; the
// same table runs with darvelo-cmd. Afterwards every file on the board is
// checked by the hash of its bytes: nothing lost, nothing replaced, no
// injected command run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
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
  int otherProgressLines = -1;    // with another interpreter than darvelo-cmd, when not progressLines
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
      // Another interpreter passes it over before that, for good: a DOS-era one would read it cut to 8.3.
      {"a name that alone makes the copy too long",
       "GAMES\\",
       [](const Board& b) { b.file("up/" + std::string(110, 'L') + ".ZIP", "long"); },
       std::string(110, 'L') + ".ZIP 1 GAM\r\n",
       1,
       {{{}, 2}},
       0},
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

// That `run` said `told` on standard error and ended with `status`.
void expectToldAndEnded(const ProgramResult& run, const std::string& told, int status) {
  EXPECT_EQ(run.exitStatus, status) << run.output << run.errors;
  EXPECT_NE(run.errors.find(told), std::string::npos) << run.errors;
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
    const int shown = !interpreter.empty() && row.otherProgressLines >= 0 ? row.otherProgressLines : row.progressLines;
    EXPECT_EQ(progress, static_cast<std::size_t>(shown + 1)) << run.output;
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
      // The rewrite opens the upload for writing, which breaks darvelo's lease.
      {"rewrite",
       "R.ZIP",
       "not moved: a process opened it for writing while it was copied (an upload still arriving): run again when it "
       "is closed; the copy left GAMES\\R.ZIP, 10 of the upload's 10 bytes, which "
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
      // A twin that came after the last look, and went with the del: named, for it was never copied.
      {"othercase",
       "MAZE.ZIP",
       "copied but not deleted: the del ended with status 0, but the upload is still there; the del removed another "
       "file of the upload directory instead: maze.zip (it came after darvelo's check, and no copy of it was made)",
       "the upload",
       {}},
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

// A caller's upload still being written on one descriptor (1 MB, a pause,
// 1 MB more), whether the writer had it open before the run or opens it
// while the interpreter copies: darvelo's lease on the upload tells, the
// upload is not deleted, no byte is lost, and the run ends 2.
TEST(HostileInterpreter, AnUploadStillBeingWrittenIsNeverDeleted) {
  struct Case {
    const char* name;
    bool duringCopy;   // the writer opens the upload while the interpreter copies it; else before the run
    std::string said;  // in the line on standard error
    bool copyLeft;     // the category holds what the copy made of it
  };
  const Case cases[] = {
      {"open before the run", false,
       "not moved: another process holds it open for writing (an upload still arriving): run again when it is "
       "closed\n",
       false},
      {"opened during the copy", true,
       "not moved: a process opened it for writing while it was copied (an upload still arriving): run again when it "
       "is closed; the copy left GAMES\\BIG.ZIP",
       true},
  };
  const std::string first(1 << 20, 'A');
  const std::string second(1 << 20, 'B');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    const fs::path root = board.dir.path();
    for (const char* fifo : {"go.fifo", "opened.fifo", "more.fifo"})
      ASSERT_EQ(::mkfifo((root / fifo).c_str(), 0600), 0);
    board.file("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
    board.file("up/FILES.BBS", "BIG.ZIP 1 GAM\r\n");
    board.file("up/BIG.ZIP", "the start of a caller's upload");
    // The writer: its first megabyte before or after the copy let it in, the second once the run has ended.
    const std::string opens = "exec 3>>up/BIG.ZIP; ";
    const std::string firstPart = "head -c 1048576 /dev/zero | tr '\\0' A >&3; ";
    const std::string script = c.duringCopy ? "read -r _ < go.fifo; " + opens +
                                                  "echo opened > opened.fifo; read -r _ < more.fifo; " + firstPart +
                                                  "head -c 1048576 /dev/zero | tr '\\0' B >&3"
                                            : opens + firstPart + "echo opened > opened.fifo; read -r _ < more.fifo; " +
                                                  "head -c 1048576 /dev/zero | tr '\\0' B >&3";
    Launch writerLaunch;
    writerLaunch.argv = {"/bin/bash", "-c", script};
    writerLaunch.directory = root;
    ChildProcess writer(writerLaunch);
    if (!c.duringCopy) {
      std::string line;
      std::ifstream opened(root / "opened.fifo");
      std::getline(opened, line);  // the first megabyte is written, the writer pauses
    }
    const ProgramResult run = runRedirected({(binaryDirectory() / "darvelo").string()}, root,
                                            {{"COMSPEC", (binaryDirectory() / "hostile-interpreter").string()},
                                             {"HOSTILE_MODE", c.duringCopy ? "writer" : ""},
                                             {"HOSTILE_WRITER_GO", (root / "go.fifo").string()},
                                             {"HOSTILE_WRITER_OPENED", (root / "opened.fifo").string()}});
    {
      // The rest of the upload arrives; a line on each FIFO the writer may still wait on.
      const int more = ::open((root / "more.fifo").c_str(), O_RDWR | O_CLOEXEC);
      const int go = ::open((root / "go.fifo").c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_EQ(::write(more, "go\n", 3), 3);
      ASSERT_EQ(::write(go, "go\n", 3), 3);
      EXPECT_EQ(writer.wait().exitStatus, 0) << writer.errors();
      ::close(more);
      ::close(go);
    }
    EXPECT_EQ(run.exitStatus, 2) << run.output << run.errors;
    EXPECT_NE(run.errors.find("darvelo: UP\\BIG.ZIP " + c.said), std::string::npos) << run.errors;
    const std::string upload = board.dir.read("up/BIG.ZIP");
    EXPECT_EQ(upload.size(), 30 + first.size() + second.size());
    EXPECT_TRUE(upload == "the start of a caller's upload" + first + second) << "every byte the writer wrote is in it";
    EXPECT_EQ(fs::exists(root / "games" / "BIG.ZIP"), c.copyLeft);
  }
}

// darvelo run as another user than the upload's, without CAP_LEASE, can take
// no lease on it: with another interpreter the move then waits until the
// upload has been unchanged for the settle time, as on a share, and is made
// once it has.
TEST(HostileInterpreter, WhereNoLeaseCanBeHadAnotherInterpretersMoveWaitsForTheUploadToSettle) {
  if (::geteuid() != 0) GTEST_SKIP() << "the board is given to another user by the superuser";
  constexpr uid_t kBoardUser = 65534;
  Board board;
  board.file("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
  board.file("up/FILES.BBS", "A.ZIP 1 GAM\r\n");
  board.file("up/A.ZIP", "the superuser's upload");
  const fs::path root = board.dir.path();
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() != "A.ZIP") {
      ASSERT_EQ(::chown(entry.path().c_str(), kBoardUser, kBoardUser), 0);
    }
  }
  ASSERT_EQ(::chown(root.c_str(), kBoardUser, kBoardUser), 0);
  // The programs where that user reaches them (the build may be in root's home).
  const TempDir programs;
  ASSERT_EQ(::chmod(programs.path().c_str(), 0755), 0);
  for (const char* program : {"darvelo", "hostile-interpreter"}) {
    fs::copy_file(binaryDirectory() / program, programs.path() / program);
  }
  Launch launch;
  launch.directory = root;
  launch.environment = {{"COMSPEC", (programs.path() / "hostile-interpreter").string()}, {"HOSTILE_MODE", ""}};
  launch.beforeExec = [] {
    return ::setgroups(0, nullptr) == 0 && ::setgid(kBoardUser) == 0 && ::setuid(kBoardUser) == 0;
  };

  launch.argv = {(programs.path() / "darvelo").string()};
  expectToldAndEnded(runProgram(launch),
                     "darvelo: UP\\FILES.BBS line 1: A.ZIP passed over: it is another user's file, whose writers no "
                     "lease tells of while darvelo runs without CAP_LEASE, and changed ",
                     0);
  EXPECT_EQ(board.dir.read("up/A.ZIP"), "the superuser's upload");
  EXPECT_FALSE(fs::exists(root / "games" / "A.ZIP"));

  launch.argv = {(programs.path() / "darvelo").string(), "--settle=0"};
  const ProgramResult settled = runProgram(launch);
  EXPECT_EQ(settled.exitStatus, 0) << settled.errors;
  EXPECT_EQ(board.dir.read("games/A.ZIP"), "the superuser's upload");
  EXPECT_FALSE(fs::exists(root / "up" / "A.ZIP"));
}

// A local user who may write the upload directory puts a link to a file only
// the superuser may read in the upload's place between darvelo's check and
// the interpreter's copy (and the upload back after it), so that the copy
// would write that file into a finished copy in the category, which all may
// read. darvelo refuses the move before any copy, and TEST warns of it.
TEST(HostileInterpreter, AnUploadDirectoryOthersMayWriteGetsNoCopyFromAnotherInterpreter) {
  Board board;
  board.file("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
  board.file("up/FILES.BBS", "A.ZIP 1 GAM\r\n");
  board.file("up/A.ZIP", "the caller's upload");
  board.file("games/A.ZIP", "the caller's upload");  // a finished copy of a move cut short
  board.file("secret.txt", "the superuser's secret");
  const fs::path root = board.dir.path();
  fs::permissions(root / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(root / "games" / "A.ZIP",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(root / "up", fs::perms::all);  // any local user may write it
  const std::map<std::string, std::string> environment{
      {"COMSPEC", (binaryDirectory() / "hostile-interpreter").string()},
      {"HOSTILE_MODE", "swap"},
      {"HOSTILE_SWAP_TARGET", (root / "secret.txt").string()}};

  const ProgramResult test = runRedirected({(binaryDirectory() / "darvelo").string(), "TEST"}, root, environment);
  EXPECT_NE(test.errors.find("darvelo: sort.dat entry 1 (UP\\): warning: other users may write it, so that no "
                             "upload in it is moved by another interpreter than darvelo-cmd"),
            std::string::npos)
      << test.errors;

  const ProgramResult run = runRedirected({(binaryDirectory() / "darvelo").string()}, root, environment);
  EXPECT_EQ(run.exitStatus, 2) << run.output << run.errors;
  EXPECT_NE(
      run.errors.find("darvelo: UP\\A.ZIP not moved: another user may change its directory (" + (root / "up").string() +
                      " may be written by every user (mode 0777)), and could put a "
                      "link to another file in its place before the copy"),
      std::string::npos)
      << run.errors;
  EXPECT_EQ(board.dir.read("games/A.ZIP"), "the caller's upload") << "no copy ran";
  EXPECT_EQ(board.dir.read("up/A.ZIP"), "the caller's upload");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "up" / "A.ZIP"))) << "no swap took place";
}

// What another interpreter's copy left in the category besides its copy is
// named; the move itself is made.
TEST(HostileInterpreter, AnEntryTheCopyLeftBesideItsCopyIsNamed) {
  Board board;
  board.file("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
  board.file("up/FILES.BBS", "A.ZIP 1 GAM\r\n");
  board.file("up/A.ZIP", "the upload");
  expectToldAndEnded(
      runRedirected({(binaryDirectory() / "darvelo").string()}, board.dir.path(),
                    {{"COMSPEC", (binaryDirectory() / "hostile-interpreter").string()}, {"HOSTILE_MODE", "stray"}}),
      "darvelo: UP\\A.ZIP: its copy left GAMES\\COPY0001.TMP, an entry of another name that the destination did "
      "not hold before",
      0);
  EXPECT_EQ(board.dir.read("games/A.ZIP"), "the upload");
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
