// darvelo.exe under wine beside the Linux build: the same tables give the same
// bytes on standard output and the same exit status, a real board sorted by
// wine's own cmd.exe as ComSpec loses nothing, and on wine's console in a
// tmux pane the program shows the Linux build's screens cell for cell and
// answers the pause, the break and the key prompt as it does. Run by
// tools/windows.sh, which names the program in DARVELO_WINDOWS_EXE and the
// wine prefix in WINEPREFIX.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/board_snapshot.h"
#include "testing/child_process.h"
#include "testing/piped_board.h"
#include "testing/temp_tree.h"
#include "testing/tmux_screen.h"
#include "testing/upload_board.h"

namespace darvelo::testing {
namespace {

namespace fs = std::filesystem;

std::string windowsProgram() {
  const char* program = std::getenv("DARVELO_WINDOWS_EXE");
  if (program == nullptr || std::getenv("WINEPREFIX") == nullptr) {
    throw std::runtime_error("DARVELO_WINDOWS_EXE and WINEPREFIX are not set: run tools/windows.sh");
  }
  return program;
}

// The Windows path wine gives a host path: drive Z: is the root.
std::string winePath(const fs::path& path) {
  std::string windows = "Z:" + path.string();
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

// darvelo.exe in `directory` under wine, with wine's own environment (its ComSpec is cmd.exe).
ProgramResult runWindows(const std::vector<std::string>& words, const fs::path& directory) {
  std::vector<std::string> argv{"wine", windowsProgram()};
  argv.insert(argv.end(), words.begin(), words.end());
  return runRedirected(argv, directory, {{"WINEDEBUG", "-all"}});
}

// The Linux darvelo in `directory`, moving with its companion interpreter.
ProgramResult runLinux(const std::vector<std::string>& words, const fs::path& directory) {
  std::vector<std::string> argv{(binaryDirectory() / "darvelo").string()};
  argv.insert(argv.end(), words.begin(), words.end());
  return runRedirected(argv, directory, {{"COMSPEC", ""}});
}

std::string routes(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i)
    text += "C:\\FILES\\AREA" + std::to_string(i) + "\\,C" + std::to_string(10 + i) + "\r\n";
  return text;
}

const std::string kTable = "C:\\BBS\\UPLOADS\\\r\nC:\\BBS\\UPLOADS\\FILES.BBS\r\n";

// Two uploads in up/, a game for GAMES\ (made) and a text for TEXT\ (left to the test).
void writeTwoUploads(const TempDir& board) {
  board.write("up/A.ZIP", "a game");
  board.write("up/b.txt", "a text");
  board.write("up/FILES.BBS", "A.ZIP 6 a game GAM\r\nb.txt 6 a text TXT\r\n");
  fs::create_directories(board.path() / "games");
}

TEST(WindowsStream, TheSameBytesAndStatusAsTheLinuxBuild) {
  struct Case {
    const char* name;
    std::string sortTable;  // nothing written when empty and `noTable`
    std::vector<std::string> words;
    int exitStatus;
    std::string message = {};  // the failure report's message
    bool noTable = false;
    bool hostWords = false;  // the log line gives the host's path and reason: alike, not the same
  };
  const std::string relative = "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\nTEXT\\,TXT\r\n";
  const Case cases[] = {
      {"three routing entries",
       kTable + "C:\\FILES\\GAMES\\,GAM\r\nC:\\FILES\\TEXT\\,TXT\r\n\"C:\\MY FILES\\\",PIC\r\n",
       {"TEST"},
       0},
      {"thirty-six routing entries", kTable + routes(36), {"test"}, 0},
      {"blanks, quotes and lower case", "  c:\\up\\ \r\n\"C:\\UP\\A, B.BBS\"\r\n gam , x \r\n", {" TEST"}, 0},
      {"no sort table", "", {}, 1, "File not found", true, true},
      {"an empty sort table", "", {"TEST"}, 1, "Input past end of file"},
      {"thirty-seven routing entries", kTable + routes(37), {"TEST"}, 1, "Subscript out of range"},
      {"a directory over 40 characters",
       kTable + std::string(41, 'X') + ",GAM\r\n",
       {"TEST"},
       1,
       "Illegal function call"},
      {"one line only", "C:\\UP\\\r\n", {}, 1, "Bad file name or number"},
      {"the description file missing", "UP\\\r\nUP\\NONE.BBS\r\nGAMES\\,GAM\r\n", {}, 1, "File not found", false, true},
      {"the description file's directory missing",
       "UP\\\r\nC:\\NOWHERE\\FILES.BBS\r\nGAMES\\,GAM\r\n",
       {},
       1,
       "Path not found",
       false,
       true},
      {"the description file a directory",
       "UP\\\r\nGAMES\r\nGAMES\\,GAM\r\n",
       {},
       1,
       "Path/File access error",
       false,
       true},
      {"the description file a bad name", "UP\\\r\nUP\\A+B.BBS\r\nGAMES\\,GAM\r\n", {}, 1, "Bad file name"},
      {"the description file a printer", "UP\\\r\nLPT1:\r\nGAMES\\,GAM\r\n", {}, 1, "Bad file mode"},
      {"the description file a pipe", "UP\\\r\nPIPE:\r\nGAMES\\,GAM\r\n", {}, 1, "Device unavailable"},
      {"a drive with no current directory", "UP\\\r\nQ:FILES.BBS\r\nGAMES\\,GAM\r\n", {}, 1, "Device unavailable"},
      // TEXT\ is missing: a move a sort would not make, so the dry run ends 2 as the sort would.
      {"a dry run", relative, {"--dry-run"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir board;
    writeTwoUploads(board);
    if (!c.noTable) board.write("sort.dat", c.sortTable);
    const ProgramResult linux = runLinux(c.words, board.path());
    const ProgramResult windows = runWindows(c.words, board.path());
    EXPECT_EQ(linux.exitStatus, c.exitStatus) << linux.output;
    EXPECT_EQ(windows.exitStatus, c.exitStatus) << windows.output << windows.errors;
    EXPECT_EQ(windows.output, linux.output);
    if (c.hostWords) {
      // The same file named; the host path and the reason in each system's own words.
      const std::size_t named = linux.errors.find_first_of(" :", 9);
      EXPECT_EQ(windows.errors.substr(0, named), linux.errors.substr(0, named)) << windows.errors;
      EXPECT_EQ(std::count(windows.errors.begin(), windows.errors.end(), '\n'), 1) << windows.errors;
    } else {
      // Only Windows warns of table paths that cmd.exe reads otherwise (a blank among them).
      std::string windowsErrors;
      std::istringstream lines(windows.errors);
      for (std::string line; std::getline(lines, line);) {
        if (line.find("warning: the system's interpreter reads") == std::string::npos) windowsErrors += line + "\n";
      }
      EXPECT_EQ(windowsErrors, linux.errors);
    }
    if (!c.message.empty()) {
      EXPECT_NE(windows.output.find("\r\n" + c.message + " in line No line number"), std::string::npos)
          << windows.output;
    }
    EXPECT_EQ(board.read("up/A.ZIP"), "a game") << "nothing moved";
  }
}

// --move-descriptions on both builds, on boards made alike: each row sets up
// the categories' description files, and both builds must end with the same
// status, leave the same files (by hash) and say, or not, that lines stay.
// A description already whole in its category's file is not added again;
// one whose first line is there under other continuation lines is; lines go
// in before a Ctrl-Z; a category's file that is a link or has two names takes
// none, and its lines stay in the upload description file.
TEST(WindowsStream, DescriptionsFollowTheirFilesAsTheLinuxBuildMovesThem) {
  constexpr const char* kUploadLines =
      "A.ZIP 6 a game GAM\r\nB.ZIP 6 a board game GAM\r\n             | for two\r\nC.TXT 6 a text TXT\r\n";
  struct Row {
    const char* name;
    std::function<void(const TempDir&, const TempDir&)> setUp;  // the board, and a directory outside it
    bool linesStay;                                             // a line on standard error says some stay
  };
  const Row rows[] = {
      {"no category file yet", [](const TempDir&, const TempDir&) {}, false},
      {"a description there whole already",
       [](const TempDir& board, const TempDir&) { board.write("games/FILES.BBS", "A.ZIP 6 a game GAM\r\n"); }, false},
      {"a first line there under other continuation lines",
       [](const TempDir& board, const TempDir&) {
         board.write("games/FILES.BBS", "B.ZIP 6 a board game GAM\r\n             | for one\r\n");
       },
       false},
      {"a category file with a Ctrl-Z",
       [](const TempDir& board, const TempDir&) { board.write("games/files.bbs", "OLD.ZIP 1 old GAM\r\n\x1a"); },
       false},
      {"a category file that is a link",
       [](const TempDir& board, const TempDir&) {
         board.write("elsewhere.bbs", "X.ZIP 1 GAM\r\n");
         fs::create_symlink("../elsewhere.bbs", board.path() / "games" / "FILES.BBS");
       },
       true},
      {"a category file of two names",
       [](const TempDir& board, const TempDir& outside) {
         fs::create_hard_link(board.write("games/FILES.BBS", "X.ZIP 1 GAM\r\n"), outside.path() / "second.bbs");
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, std::string> left[2];
    int statuses[2] = {};
    for (int build = 0; build < 2; ++build) {
      TempDir board;
      TempDir outside;
      for (const char* name : {"A.ZIP", "B.ZIP", "C.TXT"}) board.write(std::string("up/") + name, name);
      board.write("up/FILES.BBS", kUploadLines);
      board.write("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\nTEXT\\,TXT\r\n");
      fs::create_directories(board.path() / "games");
      fs::create_directories(board.path() / "text");
      row.setUp(board, outside);
      const ProgramResult result = build == 0 ? runWindows({"--move-descriptions"}, board.path())
                                              : runLinux({"--move-descriptions"}, board.path());
      SCOPED_TRACE(build == 0 ? "darvelo.exe" : "darvelo");
      statuses[build] = result.exitStatus;
      EXPECT_EQ(result.errors.find("stay in it") != std::string::npos, row.linesStay) << result.errors;
      EXPECT_EQ(result.errors.find("not moved"), std::string::npos) << result.errors;
      left[build] = snapshot(board.path());
    }
    EXPECT_EQ(statuses[0], statuses[1]);
    EXPECT_EQ(left[0], left[1]) << listed(left[0]) << "--\n" << listed(left[1]);
    if (!row.linesStay) {
      EXPECT_EQ(left[0]["up/FILES.BBS"], hashOf("")) << "every line went";
    }
  }
}

// What a child runs before its exec to send its descriptor `stream` to /dev/full, where every write fails.
std::function<bool()> toFullDevice(int stream) {
  return [stream] {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    return full >= 0 && ::dup2(full, stream) == stream;
  };
}

// A write to standard output or standard error that the system refuses (a
// full disk: wine reports ERROR_DISK_FULL for Linux's /dev/full and for a full
// tmpfs) is told on standard error, when that is not what failed, and ends
// the run 1, as on Linux; a run that writes nothing there ends as it would.
TEST(WindowsStream, AWriteErrorOnStandardOutputOrErrorIsToldAndEndsOne) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int fullStream;    // 1 or 2: the stream that goes to /dev/full
    bool moveRefused;  // the board's TEXT\ category missing, so that a move is not made
    int exitStatus;
    bool told;  // "darvelo: write error: " and the system's words on standard error
  };
  const Case cases[] = {
      {"TEST, its report lost", {"TEST"}, 1, false, 1, true},
      {"a dry run, its lines lost", {"-n"}, 1, false, 1, true},
      {"a sort, its progress lines lost", {}, 1, false, 1, true},
      {"--version lost", {"--version"}, 1, false, 1, true},
      {"/? lost", {"/?"}, 1, false, 1, true},
      {"a move not made, its line lost", {}, 2, true, 1, false},
      {"a sort that writes nothing on standard error", {}, 2, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir board;
    writeTwoUploads(board);
    if (!c.moveRefused) fs::create_directories(board.path() / "text");
    board.write("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\nTEXT\\,TXT\r\n");
    Launch how;
    how.argv = {"wine", windowsProgram()};
    how.argv.insert(how.argv.end(), c.words.begin(), c.words.end());
    how.directory = board.path();
    how.environment = {{"WINEDEBUG", "-all"}};
    how.beforeExec = toFullDevice(c.fullStream);
    const ProgramResult result = runProgram(how);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.output << result.errors;
    const std::string told = "darvelo: write error: ";
    if (c.told) {
      const std::size_t at = result.errors.find(told);
      ASSERT_NE(at, std::string::npos) << result.errors;
      EXPECT_GT(result.errors.find("\r\n", at), at + told.size()) << "the system's words: " << result.errors;
    }
    if (c.words.empty()) {
      EXPECT_FALSE(fs::exists(board.path() / "up" / "A.ZIP")) << "the move is made all the same";
      EXPECT_EQ(board.read("games/A.ZIP"), "a game");
    }
  }

  // darvelo-cmd.exe's own words on standard output, lost the same way.
  for (const char* word : {"--version", "--help"}) {
    SCOPED_TRACE(word);
    Launch how;
    how.argv = {"wine", (fs::path(windowsProgram()).parent_path() / "darvelo-cmd.exe").string(), word};
    how.environment = {{"WINEDEBUG", "-all"}};
    how.beforeExec = toFullDevice(1);
    const ProgramResult result = runProgram(how);
    EXPECT_EQ(result.exitStatus, 1) << result.errors;
    EXPECT_EQ(result.errors.rfind("darvelo-cmd: write error: ", 0), 0u) << result.errors;
  }

  // As a scheduled task's batch file sends it: cmd.exe's redirection to a
  // log, here on a device that is always full (a mount of a full drive made
  // here would not be seen by the wine server, which opens the files).
  TempDir board;
  board.write("up/FILES.BBS", "");
  board.write("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
  const ProgramResult logged = runRedirected({"wine", "cmd", "/c", winePath(windowsProgram()) + " TEST >Z:\\dev\\full"},
                                             board.path(), {{"WINEDEBUG", "-all"}});
  EXPECT_EQ(logged.exitStatus, 1) << logged.output << logged.errors;
  EXPECT_NE(logged.errors.find("darvelo: write error: "), std::string::npos) << logged.output << logged.errors;
}

// A board's sort table with its directories relative to the board, in DOS
// form, so that both builds print the same progress lines.
void writeRelativeTable(const UploadBoard& board, const std::vector<std::pair<std::string, std::string>>& routes) {
  std::string table = "UP\\\r\nUP\\FILES.BBS\r\n";
  for (const auto& [directory, code] : routes) table += directory + "," + code + "\r\n";
  std::ofstream(board.root() / "sort.dat", std::ios::binary) << table;
}

// `count` uploads of their own bytes in four categories, with a destination each.
void fillBoard(UploadBoard& board, int count = 25) {
  const std::vector<std::pair<std::string, std::string>> areas{
      {"GAMES", "GAM"}, {"TEXT", "TXT"}, {"PICS", "PIC"}, {"UTIL", "UTL"}};
  std::vector<std::pair<std::string, std::string>> routes;
  for (const auto& [directory, code] : areas) {
    board.addDestination(directory, code);
    routes.emplace_back(directory + "\\", code);
  }
  const char* extensions[] = {"ZIP", "TXT", "GIF", "EXE", "ARC"};
  for (int i = 1; i <= count; ++i) {
    const auto& area = areas[static_cast<std::size_t>(i % 4)];
    board.addUpload({"UP" + std::to_string(i) + "." + extensions[i % 5], area.second,
                     patternBytes(static_cast<std::uint64_t>(i), static_cast<std::size_t>(i) * 40961 % 300000)});
  }
  board.writeTables();
  writeRelativeTable(board, routes);
}

TEST(WindowsBoard, TwentyFiveUploadsSortedByTheSystemsInterpreter) {
  UploadBoard windowsBoard;
  UploadBoard linuxBoard;
  fillBoard(windowsBoard);
  fillBoard(linuxBoard);
  const ProgramResult windows = runWindows({}, windowsBoard.root());
  const ProgramResult linux = runLinux({}, linuxBoard.root());
  EXPECT_EQ(windows.exitStatus, 0) << windows.output << windows.errors;
  EXPECT_EQ(joinLines(boardFaults(windowsBoard, false)), "");
  for (const Upload& upload : windowsBoard.uploadList()) {
    const UploadPlace place = placeOf(windowsBoard, upload);
    EXPECT_EQ(place.inUploads, std::nullopt) << upload.name << " was moved";
    EXPECT_TRUE(place.inDestination == upload.bytes) << upload.name << " has its bytes in its category";
  }
  EXPECT_EQ(linux.exitStatus, 0) << linux.errors;
  EXPECT_EQ(windows.output, linux.output);
}

// A fault that an interpreter nobody here wrote must not turn into a lost or
// replaced file: wine's cmd.exe replaces a file of the same name silently,
// makes a file for a missing directory and reads `&` as a command separator.
// Each row is a board in DOS form relative to its own directory (uploads and
// FILES.BBS in UP, the categories GAM and TXT); GOOD.TXT moves in every row.
// Afterwards every file on the board is checked by the hash of its bytes.
struct InterpreterRow {
  const char* name;
  std::string gamDirectory;  // the GAM entry's directory as sort.dat names it
  std::function<void(const TempDir&)> setUp;
  std::string lines;                                       // the description file, besides GOOD.TXT's line
  std::vector<std::pair<std::string, std::string>> moved;  // (upload in up/, its category) besides GOOD.TXT
  int exitStatus;                                          // 2 when a move was not made
};

TEST(WindowsBoard, NothingIsLostWhateverTheInterpreterMakesOfAFault) {
  const InterpreterRow rows[] = {
      {"name taken",
       "GAMES\\",
       [](const TempDir& b) {
         b.write("up/MAZE.ZIP", "the caller's MAZE.ZIP");
         b.write("games/MAZE.ZIP", "the board's older MAZE.ZIP");
       },
       "MAZE.ZIP 1 GAM\r\n",
       {},
       2},
      {"name taken in other letters",
       "GAMES\\",
       [](const TempDir& b) {
         b.write("up/MAZE.ZIP", "the caller's MAZE.ZIP");
         b.write("games/maze.zip", "the board's older maze.zip");
       },
       "MAZE.ZIP 1 GAM\r\n",
       {},
       2},
      {"a missing category directory",
       "NOWHERE\\",
       [](const TempDir& b) { b.write("up/MAZE.ZIP", "a game"); },
       "MAZE.ZIP 1 GAM\r\n",
       {},
       2},
      {"a missing category directory without a trailing separator",
       "NODIR",
       [](const TempDir& b) {
         b.write("up/A.ZIP", "first");
         b.write("up/B.ZIP", "second");
       },
       "A.ZIP 1 GAM\r\nB.ZIP 1 GAM\r\n",
       {},
       2},
      {"the upload directory as the destination",
       "UP\\",
       [](const TempDir& b) { b.write("up/SELF.ZIP", "self"); },
       "SELF.ZIP 1 GAM\r\n",
       {},
       2},
      {"an & in a caller's name",
       "GAMES\\",
       [](const TempDir& b) {
         b.write("up/A&DEL.ZIP", "caller's bytes");
         b.write("up/MAZE.ZIP", "a game");
       },
       "A&DEL.ZIP 1 GAM\r\nMAZE.ZIP 1 GAM\r\n",
       {{"MAZE.ZIP", "games"}},
       2},  // passed over for good
      {"X&del with a category directory",
       "GAMES\\",
       [](const TempDir& b) {
         b.write("up/X", "x");
         b.write("games/EARLIER1.ZIP", "one");
         b.write("games/EARLIER2.ZIP", "two");
       },
       "X&DEL GAM\r\n",
       {},
       2},  // passed over for good
      // Passed over as a name that is no plain name, on any host.
      {"a device's name as an upload",
       "GAMES\\",
       [](const TempDir& b) { b.write("up/NUL", "a file, on Linux"); },
       "NUL 1 GAM\r\n",
       {},
       2},  // passed over for good
      {"a directory named as an upload",
       "GAMES\\",
       [](const TempDir& b) { b.write("up/DIR.ZIP/INSIDE", "inside"); },
       "DIR.ZIP 1 GAM\r\n",
       {},
       2},
      {"sort.dat named as an upload through a second name",
       "GAMES\\",
       [](const TempDir& b) { fs::create_hard_link(b.path() / "sort.dat", b.path() / "up" / "TABLE.DAT"); },
       "TABLE.DAT 1 GAM\r\n",
       {},
       2},  // passed over for good
      {"a move cut short between its copy and its del",
       "GAMES\\",
       [](const TempDir& b) {
         b.write("up/HALF.ZIP", "copied, not deleted");
         b.write("games/HALF.ZIP", "copied, not deleted");
       },
       "HALF.ZIP 1 GAM\r\n",
       {{"HALF.ZIP", "games"}},
       0},
  };
  for (const InterpreterRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir board;
    for (const char* directory : {"up", "games", "text"}) fs::create_directories(board.path() / directory);
    board.write("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\n" + row.gamDirectory + ",GAM\r\nTEXT\\,TXT\r\n");
    board.write("up/FILES.BBS", row.lines + "GOOD.TXT 5 moves in every row TXT\r\n");
    board.write("up/GOOD.TXT", "good!");
    row.setUp(board);
    auto expected = snapshot(board.path());
    std::vector<std::pair<std::string, std::string>> moved = row.moved;
    moved.emplace_back("GOOD.TXT", "text");
    for (const auto& [name, directory] : moved) {
      expected[directory + "/" + name] = expected.at("up/" + name);
      expected.erase("up/" + name);
    }

    const ProgramResult run = runWindows({}, board.path());
    const auto state = snapshot(board.path());
    EXPECT_EQ(run.exitStatus, row.exitStatus) << run.output << run.errors;
    EXPECT_EQ(state, expected) << "expected:\n" << listed(expected) << "after:\n" << listed(state) << run.errors;
    // One line on standard error for each move that was shown but not made.
    if (row.exitStatus == 2) {
      EXPECT_NE(run.errors.find("darvelo: UP\\"), std::string::npos) << run.errors;
    }
  }
}

}  // namespace
}  // namespace darvelo::testing

namespace darvelo::testing {
namespace {

// --- The console: darvelo.exe under plain wine in an 80 x 25 tmux pane, the
// Linux build in a pane beside it, the same keys and lines sent to both ------

// How a build is started in a pane.
struct Build {
  const char* name;
  std::vector<std::string> program;
  std::map<std::string, std::string> environment;
};

Build windowsBuild() { return {"darvelo.exe", {"wine", windowsProgram()}, {{"WINEDEBUG", "-all"}}}; }

// The Linux build moves with its companion interpreter.
Build linuxBuild() { return {"Linux", {"env", "-u", "COMSPEC", (binaryDirectory() / "darvelo").string()}, {}}; }

TmuxScreen::Options pane(const Build& build, const fs::path& directory, int width = 80, int height = 25) {
  TmuxScreen::Options options;
  options.width = width;
  options.height = height;
  options.directory = directory;
  options.environment = build.environment;
  return options;
}

TmuxScreen start(const Build& build, const std::vector<std::string>& words, const fs::path& directory, int width = 80,
                 int height = 25) {
  std::vector<std::string> argv = build.program;
  argv.insert(argv.end(), words.begin(), words.end());
  return TmuxScreen(argv, pane(build, directory, width, height));
}

// What a pane showed when the test looked, and how the program ended.
struct Shown {
  std::vector<std::string> rows;
  std::pair<int, int> cursor;
  std::optional<int> exitStatus;
  bool modesUnchanged = false;
};

// The rows a line each, for messages.
std::string screenText(const std::vector<std::string>& rows) {
  std::string text = "\n";
  for (const std::string& row : rows) text += "|" + row + "|\n";
  return text;
}

// The rows and the cursor now; the end once the program has ended (within `limit`).
Shown ending(const TmuxScreen& screen, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  Shown shown;
  shown.exitStatus = screen.waitForExit(limit);
  shown.rows = screen.rows();
  shown.cursor = screen.cursor();
  shown.modesUnchanged = screen.modesUnchanged();
  return shown;
}

// The screen of darvelo.exe cell for cell as the Linux build's, the cursor
// in the same cell, the same status, and the terminal's modes as found.
void expectTheSame(const Shown& windows, const Shown& linux) {
  // A line on standard error, shown once the screen is given back, names the
  // file in each system's own form and gives the reason in its own words:
  // the rows must agree up to the file's name.
  auto named = [](std::vector<std::string> rows) {
    for (std::string& row : rows) {
      if (row.starts_with("darvelo: ")) {
        const std::size_t end = row.find_first_of(" :", 9);
        row = row.substr(0, end) + " ...";
      }
    }
    return rows;
  };
  EXPECT_EQ(screenText(named(windows.rows)), screenText(named(linux.rows)));
  EXPECT_EQ(windows.cursor, linux.cursor);
  EXPECT_EQ(windows.exitStatus, linux.exitStatus);
  EXPECT_TRUE(windows.modesUnchanged) << "darvelo.exe left the terminal's modes changed";
  EXPECT_TRUE(linux.modesUnchanged);
}

std::string bannerOf(const Shown& shown) { return shown.rows.at(24); }

TEST(WindowsConsole, TestModeShowsTheLinuxBuildsScreen) {
  struct Case {
    const char* name;
    std::string sortTable;
    int width = 80;
    int height = 25;
  };
  const std::string three = "C:\\UP\\\r\nC:\\UP\\FILES.BBS\r\nC:\\GAMES\\,GAM\r\nC:\\TEXT\\,TXT\r\nC:\\PICS\\,GIF\r\n";
  std::string thirtySix = "C:\\UP\\\r\nC:\\UP\\FILES.BBS\r\n";
  for (int i = 0; i < 36; ++i) thirtySix += "C:\\FILES\\D" + std::to_string(i) + "\\,GAM\r\n";
  const Case cases[] = {
      {"three routing entries", three},
      {"thirty-six routing entries, scrolled under the banner", thirtySix},
      {"a window of 100 x 40, used from its top-left", three, 100, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, Shown> shown;
    for (const Build& build : {linuxBuild(), windowsBuild()}) {
      TempDir board;
      board.write("sort.dat", c.sortTable);
      const TmuxScreen screen = start(build, {"TEST"}, board.path(), c.width, c.height);
      shown[build.name] = ending(screen);
    }
    EXPECT_EQ(shown["Linux"].exitStatus, 0);
    EXPECT_NE(bannerOf(shown["Linux"]).find("DARVELO"), std::string::npos) << "the banner on row 25";
    expectTheSame(shown["darvelo.exe"], shown["Linux"]);
  }
}

TEST(WindowsConsole, AFailureWaitsForItsKeyPromptToBeAnswered) {
  struct Case {
    const char* name;
    std::optional<std::string> sortTable;
    std::vector<std::string> words;
  };
  std::string thirtySeven = "UP\\\r\nUP\\FILES.BBS\r\n";
  for (int i = 0; i < 37; ++i) thirtySeven += "D" + std::to_string(i) + "\\,GAM\r\n";
  const Case cases[] = {
      {"no sort table", std::nullopt, {}},
      {"thirty-seven routing entries after the report's rows", thirtySeven, {"TEST"}},
      {"the description file missing", "UP\\\r\nUP\\NONE.BBS\r\nGAMES\\,GAM\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, Shown> atPrompt;
    std::map<std::string, Shown> shown;
    for (const Build& build : {linuxBuild(), windowsBuild()}) {
      SCOPED_TRACE(build.name);
      TempDir board;
      fs::create_directories(board.path() / "up");
      if (c.sortTable) board.write("sort.dat", *c.sortTable);
      const TmuxScreen screen = start(build, c.words, board.path());
      ASSERT_TRUE(screen.waitForText("Hit any key to return to system", std::chrono::seconds(60))) << screen.dump();
      atPrompt[build.name] = {screen.rows(), screen.cursor(), screen.waitForExit(std::chrono::milliseconds(500)), true};
      EXPECT_EQ(atPrompt[build.name].exitStatus, std::nullopt) << "it waits for a key";
      screen.sendKeys("x");
      shown[build.name] = ending(screen);
      EXPECT_EQ(shown[build.name].exitStatus, 1);
    }
    expectTheSame(atPrompt["darvelo.exe"], atPrompt["Linux"]);
    expectTheSame(shown["darvelo.exe"], shown["Linux"]);
  }
}

TEST(WindowsConsole, TwentyFiveUploadsSortedByTheSystemsInterpreterOnTheScreen) {
  std::map<std::string, Shown> shown;
  for (const Build& build : {linuxBuild(), windowsBuild()}) {
    SCOPED_TRACE(build.name);
    UploadBoard board;
    fillBoard(board);
    const TmuxScreen screen = start(build, {}, board.root());
    shown[build.name] = ending(screen, std::chrono::seconds(120));
    EXPECT_EQ(joinLines(boardFaults(board, false)), "");
    for (const Upload& upload : board.uploadList()) {
      const UploadPlace place = placeOf(board, upload);
      EXPECT_EQ(place.inUploads, std::nullopt) << upload.name << " was moved";
      EXPECT_TRUE(place.inDestination == upload.bytes) << upload.name << " has its bytes in its category";
    }
  }
  EXPECT_EQ(shown["Linux"].exitStatus, 0);
  EXPECT_NE(bannerOf(shown["Linux"]).find("Moving"), std::string::npos) << "the 25th move wrote over the banner";
  expectTheSame(shown["darvelo.exe"], shown["Linux"]);
}

// On a piped board as a Windows board is written (wine reads a named pipe as
// it reads a file), the first move is done once a.zip is moved and its last
// command has ended.
bool finishTheFirstMove(PipedBoard& board, const TmuxScreen& screen) {
  return testing::finishTheFirstMove(board, screen, [&] {
    for (int i = 0; i < 3000 && !board.moved("a.zip"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The interpreter ends a moment after its del; a break within a moment of
    // a command's end is still the command's.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return board.moved("a.zip");
  });
}

TEST(WindowsConsole, PauseHoldsTheRunUntilAnotherKey) {
  std::map<std::string, Shown> shown;
  for (const Build& build : {linuxBuild(), windowsBuild()}) {
    SCOPED_TRACE(build.name);
    PipedBoard board(PipedBoard::TablePaths::kDos);
    const TmuxScreen screen = start(build, {}, board.path());
    ASSERT_TRUE(finishTheFirstMove(board, screen)) << screen.dump();
    screen.sendKeys("C-s");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    board.line("B.ZIP GAM");
    EXPECT_FALSE(screen.waitForText("B.ZIP", std::chrono::milliseconds(800))) << "paused" << screen.dump();
    EXPECT_TRUE(board.untouched("b.zip")) << "no move while paused";
    screen.sendKeys("x");
    EXPECT_TRUE(screen.waitForText("B.ZIP")) << screen.dump();
    board.close();
    shown[build.name] = ending(screen);
    EXPECT_EQ(shown[build.name].exitStatus, 0);
    EXPECT_TRUE(board.moved("b.zip"));
  }
  expectTheSame(shown["darvelo.exe"], shown["Linux"]);
}

TEST(WindowsConsole, ABreakBetweenCommandsStopsTheRunAtTheNextStatement) {
  std::map<std::string, Shown> shown;
  for (const Build& build : {linuxBuild(), windowsBuild()}) {
    SCOPED_TRACE(build.name);
    PipedBoard board(PipedBoard::TablePaths::kDos);
    const TmuxScreen screen = start(build, {}, board.path());
    ASSERT_TRUE(finishTheFirstMove(board, screen)) << screen.dump();
    screen.sendKeys("C-c");
    // tmux hands the key to the terminal a moment after send-keys returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    board.line("B.ZIP GAM");
    ASSERT_TRUE(screen.waitForText("*Break*")) << screen.dump();
    EXPECT_TRUE(screen.waitForText("Hit any key to return to system")) << screen.dump();
    screen.sendKeys("x");
    board.close();
    shown[build.name] = ending(screen);
    EXPECT_EQ(shown[build.name].exitStatus, 130);
    EXPECT_TRUE(board.untouched("b.zip")) << "the break came before B.ZIP's move";
  }
  expectTheSame(shown["darvelo.exe"], shown["Linux"]);
}

}  // namespace
}  // namespace darvelo::testing

namespace darvelo::testing {
namespace {

// --- What wine's cmd.exe makes of an upload in use, a path it reads as
// switches or separators, and a name listed by a short alias ----------------

// A program holding a board's file open under wine (file_holder.exe, beside
// darvelo.exe) until release(): then a writer appends its tail and ends.
class Holder {
 public:
  Holder(const fs::path& file, const std::string& mode)
      : release_(scratch_.path() / "release"), child_(launch(file, mode, release_)) {
    for (int i = 0; i < 3000 && child_.output().find("held") == std::string::npos && !child_.ended(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (child_.output().find("held") == std::string::npos) throw std::runtime_error("file_holder.exe held nothing");
  }
  static Launch launch(const fs::path& file, const std::string& mode, const fs::path& release) {
    Launch how;
    how.argv = {"wine", (fs::path(windowsProgram()).parent_path() / "file_holder.exe").string(), file.string(), mode,
                release.string()};
    how.environment = {{"WINEDEBUG", "-all"}};
    return how;
  }
  /// Lets the holder write its tail and end; its exit status.
  int release() {
    std::ofstream(release_) << "go";
    return child_.wait().exitStatus;
  }

 private:
  TempDir scratch_;
  fs::path release_;
  ChildProcess child_;
};

struct CmdRow {
  const char* name;
  std::string sortTable;  // sort.dat; the board has up/ with FILES.BBS, games/ and text/
  std::function<void(const TempDir&)> setUp;
  std::string lines;                                       // FILES.BBS
  std::vector<std::pair<std::string, std::string>> moved;  // (upload in up/, its category)
  int exitStatus;
  std::string errorsHold;      // a part of what darvelo.exe writes on standard error
  const char* held = nullptr;  // an upload in up/ that file_holder.exe holds during the run
  const char* holdMode = nullptr;
  std::function<void(std::map<std::string, std::string>&)> alsoExpected = {};  // what else the board holds after
};

TEST(WindowsCmd, NothingIsLostWhateverCmdExeMakesOfAFileInUseOrAPath) {
  const std::string table = "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\nTEXT\\,TXT\r\n";
  const std::string tail = " and its tail";
  const CmdRow rows[] = {
      // A writer sharing read, write and delete: the copy took part of it, the del removed it.
      {"an upload being written, shared for read, write and delete",
       table,
       [](const TempDir& b) { b.write("up/LOG.ZIP", "the first part of an upload still coming in"); },
       "LOG.ZIP GAM\r\nGOOD.TXT TXT\r\n",
       {{"GOOD.TXT", "text"}},
       2,
       "still being written",
       "LOG.ZIP",
       "append-rwd",
       [&](std::map<std::string, std::string>& e) {
         e["up/LOG.ZIP"] = hashOf("the first part of an upload still coming in" + tail);
       }},
      // Sharing read and write: the del failed ("Sharing violation."), the partial copy published.
      {"an upload being written, shared for read and write",
       table,
       [](const TempDir& b) { b.write("up/LOG.ZIP", "the first part of an upload still coming in"); },
       "LOG.ZIP GAM\r\nGOOD.TXT TXT\r\n",
       {{"GOOD.TXT", "text"}},
       2,
       "still being written",
       "LOG.ZIP",
       "append-rw",
       [&](std::map<std::string, std::string>& e) {
         e["up/LOG.ZIP"] = hashOf("the first part of an upload still coming in" + tail);
       }},
      // A reader that shares no delete: cmd's del prints "Sharing violation." and exits 0.
      {"an upload a reader holds without delete sharing",
       table,
       [](const TempDir& b) { b.write("up/READ.ZIP", "read by a viewer"); },
       "READ.ZIP GAM\r\nGOOD.TXT TXT\r\n",
       {{"GOOD.TXT", "text"}},
       2,
       "copied but not deleted: the del ended with status 0, but the upload is still there",
       "READ.ZIP",
       "read-r",
       [](std::map<std::string, std::string>& e) { e["games/READ.ZIP"] = e.at("up/READ.ZIP"); }},
      // "Access denied." from a del that exits 0.
      {"a read-only upload",
       table,
       [](const TempDir& b) {
         b.write("up/RO.ZIP", "read-only");
         fs::permissions(b.path() / "up" / "RO.ZIP", fs::perms::owner_read | fs::perms::group_read);
       },
       "RO.ZIP GAM\r\nGOOD.TXT TXT\r\n",
       {{"GOOD.TXT", "text"}},
       2,
       "UP\\RO.ZIP"},
      // cmd reads "/" as a switch: "copy UP/Q.ZIP GAMES/" copied the whole upload directory.
      {"\"/\" in the upload directory and a category",
       "UP/\r\nUP/FILES.BBS\r\nGAMES/,GAM\r\nTEXT\\,TXT\r\n",
       [](const TempDir& b) {
         b.write("up/Q.ZIP", "q");
         b.write("up/UNLISTED.ZIP", "not listed");
       },
       "Q.ZIP GAM\r\nGOOD.TXT TXT\r\n",
       {},
       2,
       "its path UP/Q.ZIP holds \"/\""},
      {"\"/\" in a category",
       "UP\\\r\nUP\\FILES.BBS\r\nGAMES/,GAM\r\nTEXT\\,TXT\r\n",
       [](const TempDir& b) { b.write("up/Q.ZIP", "q"); },
       "Q.ZIP GAM\r\nGOOD.TXT TXT\r\n",
       {{"GOOD.TXT", "text"}},
       2,
       "the destination GAMES/ holds \"/\""},
      // "copy UP\Q.ZIP C++\" left a stray copy named C in the board's root.
      {"\"+\" in a category",
       "UP\\\r\nUP\\FILES.BBS\r\nC++\\,GAM\r\nTEXT\\,TXT\r\n",
       [](const TempDir& b) {
         b.write("up/Q.ZIP", "q");
         fs::create_directories(b.path() / "C++");
       },
       "Q.ZIP GAM\r\nGOOD.TXT TXT\r\n",
       {{"GOOD.TXT", "text"}},
       2,
       "the destination C++\\ holds \"+\""},
      {"a blank in a category",
       "UP\\\r\nUP\\FILES.BBS\r\n\"MY GAMES\\\",GAM\r\nTEXT\\,TXT\r\n",
       [](const TempDir& b) {
         b.write("up/Q.ZIP", "q");
         fs::create_directories(b.path() / "MY GAMES");
       },
       "Q.ZIP GAM\r\nGOOD.TXT TXT\r\n",
       {{"GOOD.TXT", "text"}},
       2,
       "the destination MY GAMES\\ holds a blank"},
      // Listed by a short alias, checked under it, while cmd writes the long name over an older file.
      {"an upload listed by the short alias of another name",
       table,
       [](const TempDir& b) {
         b.write("up/LONGNAME-DELUXE.ZIP", "the caller's deluxe edition");
         b.write("games/LONGNAME-DELUXE.ZIP", "the board's older deluxe edition");
       },
       "LONGNA~1.ZIP GAM\r\nGOOD.TXT TXT\r\n",
       {{"GOOD.TXT", "text"}},
       2,  // passed over for good: no later run moves it either
       "LONGNA~1.ZIP passed over"},
  };
  for (const CmdRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir board;
    for (const char* directory : {"up", "games", "text"}) fs::create_directories(board.path() / directory);
    board.write("sort.dat", row.sortTable);
    board.write("up/FILES.BBS", row.lines);
    board.write("up/GOOD.TXT", "good!");
    row.setUp(board);
    auto expected = snapshot(board.path());
    for (const auto& [name, directory] : row.moved) {
      expected[directory + "/" + name] = expected.at("up/" + name);
      expected.erase("up/" + name);
    }
    if (row.alsoExpected) row.alsoExpected(expected);

    std::optional<Holder> holder;
    if (row.held != nullptr) holder.emplace(board.path() / "up" / row.held, row.holdMode);
    const ProgramResult run = runWindows({}, board.path());
    if (holder) {
      EXPECT_EQ(holder->release(), 0) << "the holder kept its file open to the end";
    }
    auto state = snapshot(board.path());
    // A read-only upload's copy may stay in its category beside it: every byte is kept either way.
    if (std::string(row.name) == "a read-only upload" && state.count("games/RO.ZIP") != 0) {
      EXPECT_EQ(state.at("games/RO.ZIP"), state.at("up/RO.ZIP"));
      expected["games/RO.ZIP"] = state.at("games/RO.ZIP");
    }
    EXPECT_EQ(run.exitStatus, row.exitStatus) << run.output << run.errors;
    EXPECT_EQ(state, expected) << "expected:\n" << listed(expected) << "after:\n" << listed(state) << run.errors;
    EXPECT_NE(run.errors.find(row.errorsHold), std::string::npos) << run.errors;
  }
}

// A sort.dat path that cmd.exe reads otherwise is named by TEST, which reads and moves nothing.
TEST(WindowsCmd, TestModeWarnsOfTablePathsCmdExeReadsOtherwise) {
  TempDir board;
  board.write("sort.dat", "UP\\\r\nUP/FILES.BBS\r\nGAMES/,GAM\r\nC++\\,CPP\r\nTEXT\\,TXT\r\n");
  const ProgramResult run = runWindows({"TEST"}, board.path());
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_NE(run.errors.find("sort.dat entry 3 (GAMES/): warning: the system's interpreter reads \"/\""),
            std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("sort.dat entry 4 (C++\\): warning: the system's interpreter reads \"+\""),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(run.errors.find("entry 2"), std::string::npos) << "the description file is in no command";
  EXPECT_EQ(run.errors.find("entry 5"), std::string::npos) << run.errors;
}

// A Windows sysop's switches: "/?" and "/h" are help, any other a usage error
// that reads and moves nothing ("/TEST" is no test mode).
TEST(WindowsCmd, ASlashBeginsAnOption) {
  struct Case {
    std::vector<std::string> words;
    int exitStatus;
    std::string outputHolds;
    std::string errorsHold;
  };
  const Case cases[] = {
      {{"/?"}, 0, "See darvelo.txt and README.txt beside darvelo.exe.\r\n", ""},
      {{"/h"}, 0, "-h, --help, /?", ""},
      {{"/TEST"}, 64, "", "darvelo: unknown option \"/TEST\"\r\n"},
      {{"/Q"}, 64, "", "Try \"darvelo /?\" for more."},
      {{"TEST", "/bogus"}, 64, "", "unknown option \"/bogus\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    TempDir board;
    board.write("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
    board.write("up/FILES.BBS", "A.ZIP GAM\r\n");
    board.write("up/A.ZIP", "a game");
    fs::create_directories(board.path() / "games");
    const auto before = snapshot(board.path());
    const ProgramResult run = runWindows(c.words, board.path());
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.output << run.errors;
    if (c.outputHolds.empty()) {
      EXPECT_EQ(run.output, "") << "nothing read or shown";
    } else {
      EXPECT_NE(run.output.find(c.outputHolds), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("darvelo(1)"), std::string::npos) << run.output;
    }
    EXPECT_NE(run.errors.find(c.errorsHold), std::string::npos) << run.errors;
    EXPECT_EQ(snapshot(board.path()), before) << "nothing moved";
  }
}

}  // namespace
}  // namespace darvelo::testing

namespace darvelo::testing {
namespace {

// Ctrl+C while cmd.exe copies: cmd.exe's copy takes the break and ends with
// status 0, leaving part of the upload in the category. The break still
// stops the run: no del, the break stop, exit 130, and the part named.
TEST(WindowsConsole, ABreakDuringTheCopyStopsTheRunAndNamesWhatTheCopyLeft) {
  TempDir board;
  fs::create_directories(board.path() / "games");
  board.write("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
  board.write("up/FILES.BBS", "BIG.ZIP GAM\r\nNEXT.ZIP GAM\r\n");
  board.write("up/NEXT.ZIP", "the next upload");
  const fs::path upload = board.path() / "up" / "BIG.ZIP";
  constexpr std::uintmax_t kSize = std::uintmax_t{3} << 30;  // long enough a copy to press the key during it
  { std::ofstream(upload, std::ios::binary); }
  fs::resize_file(upload, kSize);
  const auto written = fs::last_write_time(upload);
  const fs::path copy = board.path() / "games" / "BIG.ZIP";

  const TmuxScreen screen = start(windowsBuild(), {}, board.path());
  bool copying = false;
  for (int i = 0; i < 6000 && !copying; ++i) {
    std::error_code error;
    copying = fs::file_size(copy, error) > 0 && !error;
    if (!copying) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(copying) << screen.dump();
  screen.sendKeys("C-c");
  ASSERT_TRUE(screen.waitForText("Hit any key to return to system", std::chrono::seconds(60))) << screen.dump();
  screen.sendKeys("x");
  const Shown shown = ending(screen);
  // The line on standard error waits until the screen has been given back.
  EXPECT_TRUE(screen.waitForText("not moved: the break key stopped the run during its copy")) << screen.dump();
  EXPECT_TRUE(screen.waitForText("e copy left GAMES\\BIG.ZIP, ")) << screen.dump();  // on its own row
  EXPECT_EQ(shown.exitStatus, 130) << screen.dump();
  EXPECT_EQ(fs::file_size(upload), kSize) << "the upload is whole";
  EXPECT_EQ(fs::last_write_time(upload), written) << "the upload is untouched";
  EXPECT_LT(fs::file_size(copy), kSize) << "the copy was cut short";
  EXPECT_EQ(board.read("up/NEXT.ZIP"), "the next upload") << "no move after the break";
  EXPECT_FALSE(fs::exists(board.path() / "games" / "NEXT.ZIP"));
}

}  // namespace
}  // namespace darvelo::testing

namespace darvelo::testing {
namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The zip's sample board (DARVELO_WINDOWS_BOARD, staged by tools/windows.sh):
// darvelo.exe TEST reads its sort.dat as it is, and a sort by cmd.exe moves
// each upload into its category.
TEST(WindowsZip, TheSampleBoardIsReadAsItIsAndSorts) {
  const char* staged = std::getenv("DARVELO_WINDOWS_BOARD");
  if (staged == nullptr) throw std::runtime_error("DARVELO_WINDOWS_BOARD is not set: run tools/windows.sh");
  TempDir work;
  fs::copy(staged, work.path() / "board", fs::copy_options::recursive);
  const fs::path board = work.path() / "board";
  EXPECT_NE(readFile(board / "sort.dat").find("UPLOADS\\\r\nUPLOADS\\FILES.BBS\r\n"), std::string::npos)
      << "\\ paths, CR LF";

  const ProgramResult test = runWindows({"TEST"}, board);
  EXPECT_EQ(test.exitStatus, 0) << test.errors;
  EXPECT_EQ(test.errors, "") << "no warning about the sample's own paths";
  for (const char* line :
       {"New uploads go to:                     UPLOADS\\\r\n", "FILES\\GAMES\\............................GAM\r\n",
        "FILES\\TEXT\\.............................TXT\r\n", "FILES\\UTIL\\.............................UTL\r\n"}) {
    EXPECT_NE(test.output.find(line), std::string::npos) << line << test.output;
  }

  const auto before = snapshot(board);
  const ProgramResult sort = runWindows({}, board);
  EXPECT_EQ(sort.exitStatus, 0) << sort.output << sort.errors;
  for (const std::string moved : {"files/games/maze.zip", "files/text/notes.txt", "files/util/diskfix.arc"}) {
    const std::string name = moved.substr(moved.rfind('/') + 1);
    EXPECT_FALSE(fs::exists(board / "uploads" / name)) << name;
    ASSERT_TRUE(fs::exists(board / moved)) << moved;
    EXPECT_EQ(hashOf(readFile(board / moved)), before.at("uploads/" + name)) << moved;
  }

  // The next night: the description lines stay, their uploads are sorted already and passed over in silence.
  const auto sorted = snapshot(board);
  const ProgramResult again = runWindows({}, board);
  EXPECT_EQ(again.exitStatus, 0) << again.output << again.errors;
  EXPECT_EQ(again.errors, "");
  EXPECT_EQ(again.output.find("Moving"), std::string::npos) << again.output;
  EXPECT_EQ(snapshot(board), sorted) << "nothing touched";
}

// --- darvelo-cmd.exe as ComSpec: darvelo.exe run by the batch file that the
// zip holds, beside both programs in a directory of the test's own, as a
// sysop unpacks them --------------------------------------------------------

fs::path windowsBinary(const std::string& name) { return fs::path(windowsProgram()).parent_path() / name; }

fs::path batchFileSource() {
  const char* path = std::getenv("DARVELO_WINDOWS_BATCH");
  if (path == nullptr) throw std::runtime_error("DARVELO_WINDOWS_BATCH is not set: run tools/windows.sh");
  return path;
}

std::string readText(const fs::path& path) { return readWholeFile(path).value_or(std::string()); }

// The zip's programs and batch file (with CR LF line ends, as in the zip) in
// a folder of their own whose names hold a blank, &, ^ and (x86), as
// C:\\Program Files (x86) and worse.
class Installed {
 public:
  Installed() : programs_(root_.path() / "Program Files (x86)" / "DAR&VELO ^1") {
    fs::create_directories(programs_);
    for (const char* name : {"darvelo.exe", "darvelo-cmd.exe"}) fs::copy_file(windowsBinary(name), programs_ / name);
    std::string batch;
    for (const char c : readText(batchFileSource())) batch += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::ofstream(programs_ / "darvelo-sort.bat", std::ios::binary) << batch;
    // cmd /c takes no such path as its command: a batch file in a plain folder starts it, as a task's would.
    root_.write("sort.bat", "@\"" + winePath(programs_ / "darvelo-sort.bat") + "\" %*\r\n");
  }
  /// The folder of the programs.
  const fs::path& path() const { return programs_; }
  /// darvelo-sort.bat run by wine's cmd.exe in `board`, waited for.
  ProgramResult sort(const fs::path& board) const {
    return runRedirected(sortCommand(), board, {{"WINEDEBUG", "-all"}});
  }
  std::vector<std::string> sortCommand() const { return {"wine", "cmd", "/c", winePath(root_.path() / "sort.bat")}; }
  /// The Linux process of the darvelo-cmd.exe of this directory that runs now; 0 when none.
  pid_t companionProcess() const {
    const std::string program = winePath(path() / "darvelo-cmd.exe");
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string line = readText(entry.path() / "cmdline");
      std::replace(line.begin(), line.end(), '\0', ' ');
      if (line.find(program) != std::string::npos) return static_cast<pid_t>(std::stol(name));
    }
    return 0;
  }

 private:
  TempDir root_;
  fs::path programs_;
};

// The immutable flag on `directory` while this lives, so that no file can be
// made in it (not even by root, whom no permission bit stops); then cleared.
class Immutable {
 public:
  explicit Immutable(const fs::path& directory) : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int flags = 0;
    set_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags |= FS_IMMUTABLE_FL, ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0);
  }
  ~Immutable() {
    int flags = 0;
    if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool set() const { return set_; }

 private:
  int fd_;
  bool set_ = false;
};

// The names in `directory` that are darvelo-cmd's new files.
std::vector<std::string> newFilesIn(const fs::path& directory) { return temporariesIn(directory); }

TEST(WindowsCompanion, TwentyFiveUploadsSortedWithTheCompanionAsComSpec) {
  const Installed installed;
  UploadBoard windowsBoard;
  UploadBoard linuxBoard;
  fillBoard(windowsBoard);
  fillBoard(linuxBoard);
  const ProgramResult windows = installed.sort(windowsBoard.root());
  const ProgramResult linux = runLinux({}, linuxBoard.root());
  EXPECT_EQ(windows.exitStatus, 0) << windows.output << windows.errors;
  EXPECT_EQ(windows.errors, "");
  EXPECT_EQ(joinLines(boardFaults(windowsBoard, false)), "");
  for (const Upload& upload : windowsBoard.uploadList()) {
    const UploadPlace place = placeOf(windowsBoard, upload);
    EXPECT_EQ(place.inUploads, std::nullopt) << upload.name << " was moved";
    EXPECT_TRUE(place.inDestination == upload.bytes) << upload.name << " has its bytes in its category";
  }
  for (const char* category : {"GAMES", "TEXT", "PICS", "UTIL"}) {
    EXPECT_EQ(newFilesIn(windowsBoard.root() / category), std::vector<std::string>{}) << category;
  }
  EXPECT_EQ(windows.output, linux.output) << "the same progress lines";

  // The companion's description and the README show the batch file as the zip holds it.
  const fs::path docs = batchFileSource().parent_path();
  for (const fs::path& text : {docs / "windows-companion.txt", docs / "windows" / "README.txt"}) {
    const std::string description = readText(text);
    std::string batch = readText(batchFileSource());
    for (std::size_t start = 0; start < batch.size();) {
      const std::size_t end = batch.find('\n', start);
      const std::string line = batch.substr(start, end - start);
      EXPECT_NE(description.find("\n    " + line + "\n"), std::string::npos) << text << " quotes: " << line;
      start = end == std::string::npos ? batch.size() : end + 1;
    }
  }
}

// Makes `board` a board of relative paths with the uploads `names` (their bytes their names) for GAMES.
void fillSmallBoard(const TempDir& board, const std::vector<std::string>& names) {
  fs::create_directories(board.path() / "games");
  std::string lines;
  for (const std::string& name : names) {
    board.write("up/" + name, "the bytes of " + name);
    lines += name + " 1 GAM\r\n";
  }
  board.write("up/FILES.BBS", lines);
  board.write("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
}

TEST(WindowsCompanion, AnUploadHeldOpenByAWriterIsNotMoved) {
  const Installed installed;
  const TempDir board;
  fillSmallBoard(board, {"A.ZIP", "B.ZIP"});
  {
    Launch writer;
    writer.argv = {"wine", windowsBinary("open_for_writing.exe").string(), winePath(board.path() / "up" / "A.ZIP")};
    writer.environment = {{"WINEDEBUG", "-all"}};
    ChildProcess holding(writer);
    for (int i = 0; i < 6000 && holding.output().find("open") == std::string::npos && !holding.ended(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(holding.output().find("open"), std::string::npos) << "the writer holds A.ZIP" << holding.errors();

    const ProgramResult held = installed.sort(board.path());
    EXPECT_EQ(held.exitStatus, 2) << held.output << held.errors;
    // darvelo.exe, holding the upload against writers before the copy, refuses it first.
    EXPECT_NE(held.errors.find("darvelo: UP\\A.ZIP not moved: it is still being written"), std::string::npos)
        << held.errors;
    EXPECT_EQ(board.read("up/A.ZIP"), "the bytes of A.ZIP") << "the upload stays";
    EXPECT_FALSE(fs::exists(board.path() / "games" / "A.ZIP")) << "no copy of an upload being written";
    EXPECT_EQ(board.read("games/B.ZIP"), "the bytes of B.ZIP");
    EXPECT_FALSE(fs::exists(board.path() / "up" / "B.ZIP"));
    EXPECT_EQ(newFilesIn(board.path() / "games"), std::vector<std::string>{});
  }
  // The writer gone, the next run moves it.
  board.write("up/FILES.BBS", "A.ZIP 1 GAM\r\n");
  const ProgramResult next = installed.sort(board.path());
  EXPECT_EQ(next.exitStatus, 0) << next.output << next.errors;
  EXPECT_EQ(board.read("games/A.ZIP"), "the bytes of A.ZIP");
  EXPECT_FALSE(fs::exists(board.path() / "up" / "A.ZIP"));
}

TEST(WindowsCompanion, ARefusedCopyLeavesTheBoardWhole) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> setUp;
    std::string after;  // the GAMES entry the row checks, and its bytes
    std::string bytes;
  };
  const Installed installed;
  const Case cases[] = {
      {"the name taken in another letter case", [](const TempDir& b) { b.write("games/a.zip", "the board's older"); },
       "games/a.zip", "the board's older"},
      {"a file of the same bytes that no copy made",
       [](const TempDir& b) { b.write("games/A.ZIP", "the bytes of A.ZIP"); }, "games/A.ZIP", "the bytes of A.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir board;
    fillSmallBoard(board, {"A.ZIP"});
    c.setUp(board);
    const ProgramResult run = installed.sort(board.path());
    EXPECT_EQ(run.exitStatus, 2) << run.output << run.errors;
    EXPECT_EQ(board.read("up/A.ZIP"), "the bytes of A.ZIP");
    EXPECT_EQ(board.read(c.after), c.bytes);
    EXPECT_EQ(entryNames(board.path() / "games").size(), 1u) << "nothing added";
  }

  // A destination in which no file can be made.
  const TempDir board;
  fillSmallBoard(board, {"A.ZIP"});
  const Immutable readOnlyGames(board.path() / "games");
  if (!readOnlyGames.set()) GTEST_SKIP() << "the file system keeps no immutable flag";
  const ProgramResult run = installed.sort(board.path());
  EXPECT_EQ(run.exitStatus, 2) << run.output << run.errors;
  EXPECT_NE(run.errors.find("darvelo-cmd: copy: GAMES\\A.ZIP: "), std::string::npos) << run.errors;
  EXPECT_EQ(board.read("up/A.ZIP"), "the bytes of A.ZIP");
  EXPECT_EQ(entryNames(board.path() / "games"), std::vector<std::string>{});
}

// 256 MiB: a copy that takes long enough to be caught part-way.
std::string bigUpload() { return patternBytes(7, std::size_t{256} << 20); }

// Waits until a new file of darvelo-cmd is in `directory`; false when `stillRunning` stops first.
bool waitForNewFile(const fs::path& directory, const std::function<bool()>& stillRunning) {
  while (stillRunning()) {
    if (!newFilesIn(directory).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(WindowsCompanion, ACopyKilledPartWayLeavesNothingAndTheNextRunFinishesTheMove) {
  const Installed installed;
  const TempDir board;
  fillSmallBoard(board, {});
  const std::string big = bigUpload();
  board.write("up/BIG.ZIP", big);
  board.write("up/FILES.BBS", "BIG.ZIP 1 GAM\r\n");
  {
    Launch sort;
    sort.argv = installed.sortCommand();
    sort.directory = board.path();
    sort.environment = {{"WINEDEBUG", "-all"}};
    ChildProcess run(sort);
    ASSERT_TRUE(waitForNewFile(board.path() / "games", [&] { return !run.ended(); })) << run.output() << run.errors();
    const pid_t companion = installed.companionProcess();
    ASSERT_NE(companion, 0) << "darvelo-cmd.exe runs";
    ASSERT_EQ(::kill(companion, SIGKILL), 0);
    const ProgramResult& killed = run.wait();
    EXPECT_NE(killed.exitStatus, 0) << killed.output << killed.errors;
    EXPECT_FALSE(fs::exists(board.path() / "games" / "BIG.ZIP")) << "nothing under the final name";
    EXPECT_EQ(newFilesIn(board.path() / "games"), std::vector<std::string>{}) << "its new file went with it";
    EXPECT_TRUE(readWholeFile(board.path() / "up" / "BIG.ZIP") == big) << "the upload stays whole";
  }
  const ProgramResult next = installed.sort(board.path());
  EXPECT_EQ(next.exitStatus, 0) << next.output << next.errors;
  EXPECT_TRUE(readWholeFile(board.path() / "games" / "BIG.ZIP") == big) << "moved whole by the next run";
  EXPECT_FALSE(fs::exists(board.path() / "up" / "BIG.ZIP"));
}

TEST(WindowsCompanion, TheBreakDuringACopyLeavesNothingUnderTheFinalName) {
  const Installed installed;
  const TempDir board;
  fs::create_directories(board.path() / "games");
  const std::string big = bigUpload();
  board.write("up/BIG.ZIP", big);
  // Word by word: wine would quote a text with blanks.
  const std::vector<std::string> copy{
      "wine", winePath(installed.path() / "darvelo-cmd.exe"), "/C", "copy", "UP\\BIG.ZIP", "GAMES\\"};
  {
    TmuxScreen::Options options;
    options.directory = board.path();
    options.environment = {{"WINEDEBUG", "-all"}};
    const TmuxScreen screen(copy, options);
    ASSERT_TRUE(waitForNewFile(board.path() / "games", [&] {
      return !screen.waitForExit(std::chrono::milliseconds(1));
    })) << screen.dump();
    screen.sendKeys("C-c");
    // The low byte of STATUS_CONTROL_C_EXIT, as wine ends its process with it.
    EXPECT_EQ(screen.waitForExit(std::chrono::seconds(60)), 0x3A) << screen.dump();
    EXPECT_TRUE(screen.waitForText("darvelo-cmd: copy: interrupted")) << screen.dump();
  }
  EXPECT_EQ(entryNames(board.path() / "games"), std::vector<std::string>{}) << "nothing under any name";
  const ProgramResult again = runRedirected(copy, board.path(), {{"WINEDEBUG", "-all"}});
  EXPECT_EQ(again.exitStatus, 0) << again.errors;
  EXPECT_TRUE(readWholeFile(board.path() / "games" / "BIG.ZIP") == big);
}

// 30 uploads, with cmd.exe and with darvelo-cmd.exe as ComSpec: the first
// run stops at its 25 moves (exit 3), the next passes over those as sorted
// (their lines stay in the description file) and moves the other 5 (exit 0),
// and a third finds nothing to do; the Linux build prints the same lines.
TEST(WindowsBoard, ThirtyUploadsAreSortedInTwoRunsAndTheThirdFindsThemSorted) {
  const Installed installed;
  struct Row {
    const char* interpreter;
    std::function<ProgramResult(const fs::path&)> run;
  };
  const Row rows[] = {
      {"cmd.exe", [](const fs::path& board) { return runWindows({}, board); }},
      {"darvelo-cmd.exe", [&](const fs::path& board) { return installed.sort(board); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.interpreter);
    UploadBoard windowsBoard;
    UploadBoard linuxBoard;
    fillBoard(windowsBoard, 30);
    fillBoard(linuxBoard, 30);
    const std::vector<Upload>& uploads = windowsBoard.uploadList();
    const auto movedCount = [&] {
      return std::count_if(uploads.begin(), uploads.end(), [&](const Upload& upload) {
        const UploadPlace place = placeOf(windowsBoard, upload);
        return !place.inUploads && place.inDestination == upload.bytes;
      });
    };
    const int statuses[] = {3, 0, 0};
    const long moved[] = {25, 30, 30};
    for (int night = 0; night < 3; ++night) {
      SCOPED_TRACE("run " + std::to_string(night + 1));
      const ProgramResult windows = row.run(windowsBoard.root());
      const ProgramResult linux = runLinux({}, linuxBoard.root());
      EXPECT_EQ(windows.exitStatus, statuses[night]) << windows.output << windows.errors;
      EXPECT_EQ(windows.errors.find("not moved"), std::string::npos) << windows.errors;
      EXPECT_EQ(linux.exitStatus, statuses[night]) << linux.errors;
      EXPECT_EQ(windows.output, linux.output) << "the same progress lines";
      EXPECT_EQ(joinLines(boardFaults(windowsBoard, false)), "");
      EXPECT_EQ(movedCount(), moved[night]);
    }
    EXPECT_EQ(readFile(windowsBoard.descriptionFile()), *windowsBoard.description()) << "its lines stay";
  }
}

// POSIX symbolic links on the drive wine serves from Linux directories, met
// by darvelo.exe with cmd.exe as they are by the Linux build: an upload that
// is a link is not moved (its target, outside the board, neither copied nor
// deleted), an entry of the upload's name in the category that is a link is
// a name taken, and a category reached through a link is its directory. Each
// row is set up on two boards alike; both builds must end the same, say the
// same and leave the same files (by hash). Wine 8 shows a link to a directory
// as a reparse point and a link to a file as the file it names; darvelo.exe
// tells the second by the path the system gives the file it opened.
TEST(WindowsBoard, SymbolicLinksAreRefusedAsTheLinuxBuildRefusesThem) {
  struct Row {
    const char* name;
    std::string lines;  // FILES.BBS
    std::function<void(const TempDir&)> setUp;
    int exitStatus;
    std::vector<std::string> gone;  // uploads in up/ that are moved
  };
  const auto outside = [](const TempDir& b) {
    b.write("outside/SECRET.ZIP", "a file outside the board");
    fs::create_directories(b.path() / "outside/DIR");
  };
  const Row rows[] = {
      {"an upload that links to a file outside the board",
       "LINK.ZIP GAM\r\nGOOD.ZIP GAM\r\n",
       [&](const TempDir& b) {
         outside(b);
         fs::create_symlink("../outside/SECRET.ZIP", b.path() / "up/LINK.ZIP");
       },
       2,
       {"GOOD.ZIP"}},
      {"an upload that links to a file of its own name",
       "SECRET.ZIP GAM\r\nGOOD.ZIP GAM\r\n",
       [&](const TempDir& b) {
         outside(b);
         fs::create_symlink("../outside/SECRET.ZIP", b.path() / "up/SECRET.ZIP");
       },
       2,
       {"GOOD.ZIP"}},
      {"an upload that links to a directory",
       "DIR.ZIP GAM\r\nGOOD.ZIP GAM\r\n",
       [&](const TempDir& b) {
         outside(b);
         fs::create_directory_symlink("../outside/DIR", b.path() / "up/DIR.ZIP");
       },
       2,
       {"GOOD.ZIP"}},
      {"the upload's name in the category a link to a file of its bytes",
       "GOOD.ZIP GAM\r\n",
       [](const TempDir& b) {
         b.write("outside/COPY.ZIP", "the bytes of GOOD.ZIP");
         fs::create_symlink("../outside/COPY.ZIP", b.path() / "games/GOOD.ZIP");
       },
       2,
       {}},
      {"a category reached through a link to a directory",
       "GOOD.ZIP LNK\r\n",
       [&](const TempDir& b) {
         outside(b);
         fs::create_directory_symlink("outside/DIR", b.path() / "linked");
       },
       0,
       {"GOOD.ZIP"}},
      {"a category that links to the upload directory",
       "GOOD.ZIP SLF\r\n",
       [](const TempDir& b) { fs::create_directory_symlink("up", b.path() / "self"); },
       2,
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, std::string> after[2];
    ProgramResult results[2];
    for (int build = 0; build < 2; ++build) {
      TempDir board;
      fs::create_directories(board.path() / "games");
      board.write("up/GOOD.ZIP", "the bytes of GOOD.ZIP");
      board.write("up/FILES.BBS", row.lines);
      board.write("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\nLINKED\\,LNK\r\nSELF\\,SLF\r\n");
      row.setUp(board);
      const auto before = snapshot(board.path());
      results[build] = build == 0 ? runWindows({}, board.path()) : runLinux({}, board.path());
      after[build] = snapshot(board.path());
      for (const auto& [entry, hash] : before) {
        const bool moved = std::any_of(row.gone.begin(), row.gone.end(),
                                       [&](const std::string& name) { return entry == "up/" + name; });
        EXPECT_EQ(after[build].count(entry), moved ? 0u : 1u) << (build == 0 ? "Windows: " : "Linux: ") << entry;
        if (!moved && after[build].count(entry) == 1) {
          EXPECT_EQ(after[build].at(entry), hash) << entry;
        }
      }
    }
    EXPECT_EQ(results[0].exitStatus, row.exitStatus) << results[0].output << results[0].errors;
    EXPECT_EQ(results[1].exitStatus, row.exitStatus) << results[1].errors;
    EXPECT_EQ(results[0].errors, results[1].errors) << "the same lines on standard error";
    EXPECT_EQ(listed(after[0]), listed(after[1])) << "the same files after";
  }
}

// A writer that opens the upload, sharing its removal, the moment darvelo.exe
// lets go of it (file_holder.exe after-copy: from when the copy is there it
// tries again and again) loses nothing, with cmd.exe and with
// darvelo-cmd.exe: with cmd.exe darvelo.exe holds the upload, sharing only
// reading and its removal, until the del has ended, so the writer never gets
// in; with darvelo-cmd.exe a writer that gets in before the companion's del
// makes that del refuse, and the upload stays with what it wrote.
TEST(WindowsBoard, AWriterThatOpensTheUploadWhenDarveloLetsGoLosesNothing) {
  const Installed installed;
  struct Row {
    const char* interpreter;
    std::function<ProgramResult(const fs::path&)> run;
    bool writerKeptOut;  // the writer never gets in
  };
  const Row rows[] = {
      {"cmd.exe", [](const fs::path& board) { return runWindows({}, board); }, true},
      {"darvelo-cmd.exe", [&](const fs::path& board) { return installed.sort(board); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.interpreter);
    int gotIn = 0;
    for (int attempt = 1; attempt <= 20; ++attempt) {
      SCOPED_TRACE("try " + std::to_string(attempt));
      const TempDir board;
      fillSmallBoard(board, {"A.ZIP"});
      Launch writer;
      writer.argv = {"wine", windowsBinary("file_holder.exe").string(), winePath(board.path() / "up" / "A.ZIP"),
                     "after-copy", winePath(board.path() / "games" / "A.ZIP")};
      writer.environment = {{"WINEDEBUG", "-all"}};
      ChildProcess lurking(writer);
      const ProgramResult sort = row.run(board.path());
      const int wrote = lurking.wait().exitStatus;
      ASSERT_TRUE(wrote == 0 || wrote == 3) << "file_holder.exe ended with " << wrote << ": " << lurking.output();
      const std::optional<std::string> left = readWholeFile(board.path() / "up" / "A.ZIP");
      EXPECT_EQ(readWholeFile(board.path() / "games" / "A.ZIP"), std::optional<std::string>("the bytes of A.ZIP"));
      if (wrote == 0) {
        gotIn += 1;
        EXPECT_EQ(left, std::optional<std::string>("the bytes of A.ZIP and a record written after the copy"))
            << "the record is lost: " << sort.errors;
        EXPECT_EQ(sort.exitStatus, 2) << sort.errors;
      } else {
        EXPECT_EQ(left, std::nullopt);
        EXPECT_EQ(sort.exitStatus, 0) << sort.output << sort.errors;
      }
    }
    if (row.writerKeptOut) {
      EXPECT_EQ(gotIn, 0) << "the writer got in";
    }
    std::cout << row.interpreter << ": the writer got in " << gotIn << " times in 20, and lost nothing\n";
  }
}

// darvelo.exe knows its companion by its file, not its name: ComSpec naming
// the darvelo-cmd.exe beside it in any spelling or by another hard link is
// the companion (darvelo lets go of the upload for its del, which then
// removes it: exit 0); a copy of it elsewhere is another interpreter, for
// whose del darvelo keeps the upload open, so the companion's del, which
// removes no file another program holds open, refuses (exit 2, nothing
// lost). Without ComSpec the darvelo-cmd.exe beside darvelo.exe moves the
// upload, and where there is none the run says so.
TEST(WindowsCompanion, TheCompanionIsKnownByItsFileAndUsedWithoutComSpec) {
  const Installed installed;
  TempDir elsewhere;
  fs::create_hard_link(installed.path() / "darvelo-cmd.exe", elsewhere.path() / "MOVER.EXE");
  fs::copy_file(installed.path() / "darvelo-cmd.exe", elsewhere.path() / "COPY.EXE");
  fs::copy_file(installed.path() / "darvelo.exe", elsewhere.path() / "darvelo.exe");
  const std::string beside = winePath(installed.path() / "darvelo-cmd.exe");
  struct Row {
    const char* name;
    std::optional<std::string> comspec;  // nullopt: ComSpec unset
    fs::path program;
    int exitStatus;
    std::string errorsHold;
  };
  const Row rows[] = {
      {"the companion beside darvelo.exe", beside, installed.path() / "darvelo.exe", 0, ""},
      {"its name in capitals", beside.substr(0, beside.rfind('\\') + 1) + "DARVELO-CMD.EXE",
       installed.path() / "darvelo.exe", 0, ""},
      {"a hard link of it under another name", winePath(elsewhere.path() / "MOVER.EXE"),
       installed.path() / "darvelo.exe", 0, ""},
      {"a copy of it elsewhere", winePath(elsewhere.path() / "COPY.EXE"), installed.path() / "darvelo.exe", 2,
       "darvelo: UP\\A.ZIP copied but not deleted: the del ended with status 1"},
      {"no ComSpec", std::nullopt, installed.path() / "darvelo.exe", 0, ""},
      {"no ComSpec and no darvelo-cmd.exe beside darvelo.exe", std::nullopt, elsewhere.path() / "darvelo.exe", 1,
       winePath(elsewhere.path() / "darvelo-cmd.exe")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TempDir board;
    fillSmallBoard(board, {"A.ZIP"});
    const std::string set = row.comspec ? "set \"ComSpec=" + *row.comspec + "\"" : std::string("set ComSpec=");
    board.write("run.bat", "@echo off\r\n" + set + "\r\n\"" + winePath(row.program) + "\"\r\nexit /b %errorlevel%\r\n");
    const ProgramResult sort =
        runRedirected({"wine", "cmd", "/c", winePath(board.path() / "run.bat")}, board.path(), {{"WINEDEBUG", "-all"}});
    EXPECT_EQ(sort.exitStatus, row.exitStatus) << sort.output << sort.errors;
    if (row.errorsHold.empty()) {
      EXPECT_EQ(sort.errors, "");
    } else {
      EXPECT_NE(sort.errors.find(row.errorsHold), std::string::npos) << sort.errors;
    }
    const bool moved = row.exitStatus == 0;
    EXPECT_EQ(readWholeFile(board.path() / "up" / "A.ZIP"),
              moved ? std::nullopt : std::optional<std::string>("the bytes of A.ZIP"));
    if (row.exitStatus != 1) {
      EXPECT_EQ(board.read("games/A.ZIP"), "the bytes of A.ZIP");
    }
  }
}

// The README's SORT.BAT, its three folders set as a sysop sets them (the
// programs and the log in folders whose names hold blanks, &, ^ and
// (x86)), run by cmd /c from another directory as a task starts it: 30
// uploads take two runs (3, then 0), each told in the log, and the task ends
// 0 with every upload in its category; the zip's sample board in such a
// folder is sorted the same way.
// darvelo.exe --move-descriptions killed at moments spread over a whole run
// (found by timing one), then run again to its end: each upload is whole in
// its category, and each description in exactly one description file (its
// category's, or the upload description file, where the next run names it,
// when the kill came after the move and before the description followed),
// whatever moment the kill came at.
TEST(WindowsBoard, KilledRunsWithDescriptionsLoseAndDoubleNoLine) {
  constexpr int kUploads = 6;
  // Half the kills spread over the whole run, half at moments after the
  // first category's description file appeared, where the descriptions
  // follow the moves: between the categories' writes and the replacement.
  constexpr int kSpread = 8;
  const int afterFirstLine[] = {0, 200, 500, 1000, 2000, 3500, 5000, 8000};  // microseconds
  constexpr int kKills = kSpread + static_cast<int>(std::size(afterFirstLine));
  const auto killAt = [&](int kill) { return (kill + 1.0) / (kSpread + 1); };
  std::map<std::string, int> states;  // what the kills left, for the log
  const auto makeBoard = [](const TempDir& board) {
    fs::create_directories(board.path() / "games");
    fs::create_directories(board.path() / "text");
    std::string lines;
    for (int i = 1; i <= kUploads; ++i) {
      const std::string name = "U" + std::to_string(i) + ".ZIP";
      board.write("up/" + name, patternBytes(static_cast<std::uint64_t>(i), static_cast<std::size_t>(i) * 30011));
      lines += name + " upload " + std::to_string(i) + (i % 2 == 0 ? " GAM\r\n" : " TXT\r\n");
      if (i % 3 == 0) lines += "             | more of " + name + "\r\n";
    }
    board.write("up/FILES.BBS", lines);
    board.write("games/FILES.BBS", "OLD.ZIP an old game GAM\r\n");
    board.write("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\nTEXT\\,TXT\r\n");
    return lines;
  };
  const auto start = [](const TempDir& board) {
    Launch sort;
    sort.argv = {"wine", windowsProgram(), "--move-descriptions"};
    sort.directory = board.path();
    sort.environment = {{"WINEDEBUG", "-all"}};
    return sort;
  };
  std::chrono::steady_clock::duration whole{};
  {
    const TempDir board;
    makeBoard(board);
    const auto began = std::chrono::steady_clock::now();
    const ProgramResult timed = runProgram(start(board));
    whole = std::chrono::steady_clock::now() - began;
    ASSERT_EQ(timed.exitStatus, 0) << timed.output << timed.errors;
  }
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(kill < kSpread ? "killed after " + std::to_string(killAt(kill)) + " of a run"
                                : "killed " + std::to_string(afterFirstLine[kill - kSpread]) +
                                      " microseconds after the first category's file appeared");
    const TempDir board;
    const std::string described = makeBoard(board);
    std::map<std::string, std::string> bytes;
    for (int i = 1; i <= kUploads; ++i) {
      const std::string name = "U" + std::to_string(i) + ".ZIP";
      bytes[name] = readFile(board.path() / "up" / name);
    }
    {
      ChildProcess run(start(board));
      if (kill < kSpread) {
        std::this_thread::sleep_for(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(whole * killAt(kill)));
      } else {
        // text\ has no description file before the update makes it.
        while (!run.ended() && !fs::exists(board.path() / "text" / "FILES.BBS")) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(afterFirstLine[kill - kSpread]));
      }
      run.kill();
      run.wait();
    }
    const std::size_t moved = std::count_if(bytes.begin(), bytes.end(), [&](const auto& upload) {
      return !fs::exists(board.path() / "up" / upload.first);
    });
    const std::string inCategories =
        readFile(board.path() / "games" / "FILES.BBS") + readFile(board.path() / "text" / "FILES.BBS");
    const std::string left = readFile(board.path() / "up" / "FILES.BBS");
    const bool inBoth = left.find("U2.ZIP") != std::string::npos && inCategories.find("U2.ZIP") != std::string::npos;
    const bool someInCategories = inCategories.find("upload") != std::string::npos;
    states[moved == 0         ? "before any move"
           : left.empty()     ? "after the update"
           : inBoth           ? "after the categories' writes, before the replacement"
           : someInCategories ? "between two categories' writes"
                              : "after " + std::to_string(moved) + " moves"] += 1;
    ProgramResult next = runProgram(start(board));
    if (next.exitStatus == 3) next = runProgram(start(board));
    EXPECT_EQ(next.exitStatus, 0) << next.output << next.errors;
    const std::string all = readFile(board.path() / "up" / "FILES.BBS") +
                            readFile(board.path() / "games" / "FILES.BBS") +
                            readFile(board.path() / "text" / "FILES.BBS");
    // The lines of uploads that the killed run moved before their
    // descriptions followed stay, and the next run names them.
    if (!readFile(board.path() / "up" / "FILES.BBS").empty()) {
      EXPECT_NE(next.errors.find("their uploads are in their categories since an earlier run"), std::string::npos)
          << next.errors;
    }
    std::istringstream lines(described);
    for (std::string line; std::getline(lines, line);) {
      int found = 0;
      for (std::size_t at = all.find(line + "\n"); at != std::string::npos; at = all.find(line + "\n", at + 1)) {
        ++found;
      }
      EXPECT_EQ(found, 1) << line << " in:\n" << all;
    }
    for (const auto& [name, content] : bytes) {
      const int number = std::stoi(name.substr(1));
      EXPECT_FALSE(fs::exists(board.path() / "up" / name)) << name;
      EXPECT_TRUE(readFile(board.path() / (number % 2 == 0 ? "games" : "text") / name) == content) << name;
    }
    for (const char* directory : {"up", "games", "text"}) {
      for (const auto& entry : fs::directory_iterator(board.path() / directory)) {
        EXPECT_EQ(entry.path().filename().string().find(".darvelo-"), std::string::npos)
            << "left beside: " << entry.path();
      }
    }
  }
  for (const auto& [state, count] : states) std::cout << "killed " << state << ": " << count << "\n";
}

// The board software holds the upload description file open for writing
// while darvelo.exe runs: the descriptions go into their categories, the
// file is not replaced (the writer keeps it, and what it writes stays), and
// the next run takes the lines out, adding none twice.
TEST(WindowsBoard, AnUploadDescriptionFileHeldByAWriterIsReplacedByTheNextRun) {
  const TempDir board;
  fillSmallBoard(board, {"A.ZIP", "B.ZIP"});
  board.write("up/FILES.BBS", "A.ZIP 1 GAM\r\nB.ZIP 1 GAM\r\nZ.ZIP 1 XYZ\r\n");
  Holder writer(board.path() / "up" / "FILES.BBS", "append-rwd");
  const ProgramResult held = runWindows({"--move-descriptions"}, board.path());
  EXPECT_EQ(held.exitStatus, 0) << held.output << held.errors;
  EXPECT_NE(held.errors.find("UP\\FILES.BBS: the descriptions of lines 1, 2 stay in it: another program holds it "
                             "open for writing"),
            std::string::npos)
      << held.errors;
  EXPECT_EQ(readFile(board.path() / "games" / "FILES.BBS"), "A.ZIP 1 GAM\r\nB.ZIP 1 GAM\r\n");
  EXPECT_EQ(writer.release(), 0);
  EXPECT_EQ(readFile(board.path() / "up" / "FILES.BBS"), "A.ZIP 1 GAM\r\nB.ZIP 1 GAM\r\nZ.ZIP 1 XYZ\r\n and its tail")
      << "the writer's bytes went into the file it held";

  const ProgramResult next = runWindows({"--move-descriptions"}, board.path());
  EXPECT_EQ(next.exitStatus, 0) << next.output << next.errors;
  EXPECT_EQ(next.errors.find("stay in it"), std::string::npos) << next.errors;
  EXPECT_EQ(readFile(board.path() / "up" / "FILES.BBS"), "Z.ZIP 1 XYZ\r\n and its tail");
  EXPECT_EQ(readFile(board.path() / "games" / "FILES.BBS"), "A.ZIP 1 GAM\r\nB.ZIP 1 GAM\r\n") << "none added twice";
}

// The README's SORT.BAT with its three folders set to the installed
// programs, a board and a log in a folder whose names hold a blank, &, ^ and
// (x86); run by wine's cmd.exe from another directory, as a task starts it.
class NightlyTask {
 public:
  explicit NightlyTask(const Installed& installed) : installed_(installed) {
    const std::string readme = readText(batchFileSource().parent_path() / "windows" / "README.txt");
    const std::size_t from = readme.find("\n  @echo off\n");
    const std::string last = "\n  exit /b %status%\n";
    const std::size_t to = readme.find(last, from);
    if (from == std::string::npos || to == std::string::npos) throw std::runtime_error("the README gives no SORT.BAT");
    recipe_ = readme.substr(from + 1, to + last.size() - from - 1);
    fs::create_directories(log_.parent_path());
  }
  /// The recipe as the README gives it.
  const std::string& recipe() const { return recipe_; }
  /// SORT.BAT run on `board`, waited for.
  ProgramResult run(const fs::path& board) const {
    const std::map<std::string, std::string> folders{
        {"DARVELO", winePath(installed_.path())}, {"BOARD", winePath(board)}, {"LOG", winePath(log_)}};
    std::string batch;
    std::istringstream lines(recipe_);
    int set = 0;
    for (std::string line; std::getline(lines, line);) {
      line = line.substr(std::min<std::size_t>(2, line.size()));
      for (const auto& [name, value] : folders) {
        if (line.rfind("set \"" + name + "=", 0) == 0) {
          line = "set \"" + name + "=" + value + "\"";
          set += 1;
        }
      }
      batch += line + "\r\n";
    }
    EXPECT_EQ(set, 3) << "SORT.BAT sets DARVELO, BOARD and LOG";
    elsewhere_.write("SORT.BAT", batch);
    return runRedirected({"wine", "cmd", "/c", winePath(elsewhere_.path() / "SORT.BAT")}, elsewhere_.path(),
                         {{"WINEDEBUG", "-all"}});
  }
  /// The log's lines that tell how each run of darvelo.exe ended, so far.
  std::vector<std::string> endings() const {
    std::vector<std::string> found;
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find("darvelo.exe ended with exit status ");
      if (at != std::string::npos) found.push_back(line.substr(at));
    }
    return found;
  }
  std::string log() const { return readText(log_); }

 private:
  const Installed& installed_;
  std::string recipe_;
  TempDir logs_;
  TempDir elsewhere_;
  fs::path log_ = logs_.path() / "Log Files (x86)" / "A&B ^C" / "SORT.LOG";
};

TEST(WindowsCompanion, TheReadmesNightlyBatchFileRunsAgainWhileTheStatusIsThree) {
  const Installed installed;
  const NightlyTask task(installed);
  UploadBoard board;
  fillBoard(board, 30);
  const ProgramResult night = task.run(board.root());
  EXPECT_EQ(night.exitStatus, 0) << night.output << night.errors << task.log();
  EXPECT_EQ(night.output + night.errors, "") << "everything goes to the log";
  EXPECT_EQ(task.endings(), (std::vector<std::string>{"darvelo.exe ended with exit status 3\r",
                                                      "darvelo.exe ended with exit status 0\r"}))
      << task.log();
  for (const Upload& upload : board.uploadList()) {
    const UploadPlace place = placeOf(board, upload);
    EXPECT_EQ(place.inUploads, std::nullopt) << upload.name;
    EXPECT_TRUE(place.inDestination == upload.bytes) << upload.name;
  }
  EXPECT_EQ(readFile(board.descriptionFile()), "") << "SORT.BAT moves the descriptions with their files";
}

// The sample board as the zip holds it, unpacked under a folder of odd
// characters, sorted on four nights by the README's SORT.BAT with its
// darvelo-cmd.exe: 30 uploads the first night (two runs, the first ending 3),
// three the second and third, none the fourth. Every night ends 0, every
// upload is whole in its category (by hash), and its description is in its
// category's FILES.BBS once, and nowhere else.
TEST(WindowsCompanion, FourNightsOnTheSampleBoardMoveEveryUploadAndItsDescription) {
  const Installed installed;
  const NightlyTask task(installed);
  ASSERT_NE(task.recipe().find("--move-descriptions"), std::string::npos) << "SORT.BAT moves the descriptions";
  const char* staged = std::getenv("DARVELO_WINDOWS_BOARD");
  if (staged == nullptr) throw std::runtime_error("DARVELO_WINDOWS_BOARD is not set: run tools/windows.sh");
  TempDir work;
  const fs::path board = work.path() / "B B&S ^(x86)";
  fs::copy(staged, board, fs::copy_options::recursive);
  struct Sorted {
    std::string name;      // as the description line names it, which is the file's name
    std::string category;  // its folder below files/
    std::string hash;      // of its bytes
    std::string lines;     // its description, CR LF ended
  };
  std::vector<Sorted> uploads{
      {"maze.zip", "games", hashOf(readFile(board / "uploads" / "maze.zip")),
       "MAZE.ZIP     1024 12-20-26 A little maze game            GAM\r\n"
       "             | three levels, for two players\r\n"},
      {"notes.txt", "text", hashOf(readFile(board / "uploads" / "notes.txt")),
       "NOTES.TXT     512 12-21-26 Notes on the board            TXT\r\n"},
      {"diskfix.arc", "util", hashOf(readFile(board / "uploads" / "diskfix.arc")),
       "DISKFIX.ARC  2048 12-21-26 A disk utility                UTL\r\n"},
  };
  const std::pair<const char*, const char*> areas[] = {{"games", "GAM"}, {"text", "TXT"}, {"util", "UTL"}};
  // Uploads `count` new files, described at the end of the upload description file.
  const auto upload = [&](int night, int count) {
    std::string described;
    for (int i = 1; i <= count; ++i) {
      const auto& [category, code] = areas[static_cast<std::size_t>(i % 3)];
      const std::string name = "N" + std::to_string(night) + "U" + std::to_string(i) + ".ZIP";
      const std::string bytes =
          patternBytes(static_cast<std::uint64_t>(night * 100 + i), static_cast<std::size_t>(i) * 7919 % 40000);
      std::ofstream(board / "uploads" / name, std::ios::binary) << bytes;
      std::string lines = name + " night " + std::to_string(night) + " " + code + "\r\n";
      if (i % 4 == 0) lines += "             | a second line of " + name + "\r\n";
      described += lines;
      uploads.push_back({name, category, hashOf(bytes), lines});
    }
    std::ofstream(board / "uploads" / "files.bbs", std::ios::binary | std::ios::app) << described;
  };
  const auto timesIn = [](const std::string& text, const std::string& lines) {
    int found = 0;
    for (std::size_t at = text.find(lines); at != std::string::npos; at = text.find(lines, at + 1)) ++found;
    return found;
  };
  const int newUploads[] = {27, 3, 3, 0};
  for (int night = 1; night <= 4; ++night) {
    SCOPED_TRACE("night " + std::to_string(night));
    upload(night, newUploads[night - 1]);
    const auto before = snapshot(board);
    const std::size_t runsBefore = task.endings().size();
    const ProgramResult result = task.run(board);
    EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors << task.log();
    const std::vector<std::string> endings = task.endings();
    ASSERT_GT(endings.size(), runsBefore) << task.log();
    EXPECT_EQ(endings.back(), "darvelo.exe ended with exit status 0\r") << task.log();
    if (night == 1) {
      EXPECT_EQ(endings.size() - runsBefore, 2u) << "30 uploads take two runs: " << task.log();
    }
    if (night == 4) {
      EXPECT_EQ(snapshot(board), before) << "nothing to do, nothing touched";
    }
    EXPECT_EQ(readFile(board / "uploads" / "files.bbs"), "") << "every description left";
    for (const Sorted& sorted : uploads) {
      SCOPED_TRACE(sorted.name);
      EXPECT_FALSE(fs::exists(board / "uploads" / sorted.name));
      EXPECT_EQ(hashOf(readFile(board / "files" / sorted.category / sorted.name)), sorted.hash);
      for (const auto& [category, code] : areas) {
        const std::string there = readFile(board / "files" / category / "files.bbs");
        EXPECT_EQ(timesIn(there, sorted.lines), category == sorted.category ? 1 : 0) << category << ": " << there;
      }
    }
    for (const auto& [category, code] : areas) {
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(board / "files" / category)) {
        names.push_back(entry.path().filename().string());
      }
      const auto expected = static_cast<std::size_t>(
          1 + std::count_if(uploads.begin(), uploads.end(), [&](const Sorted& u) { return u.category == category; }));
      EXPECT_EQ(names.size(), expected) << category << ": its uploads and files.bbs, nothing else";
    }
  }
}

}  // namespace
}  // namespace darvelo::testing
