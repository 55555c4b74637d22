// darvelo.exe under wine beside the Linux build: the same tables give the same
// bytes on standard output and the same exit status, and a real board sorted
// by wine's own cmd.exe as ComSpec loses nothing. Run by tools/windows.sh,
// which names the program in DARVELO_WINDOWS_EXE and the wine prefix in WINEPREFIX.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/tmux_screen.h"
#include "tests/upload_board.h"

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
  for (int i = 1; i <= count; ++i) text += "C:\\FILES\\AREA" + std::to_string(i) + "\\,C" + std::to_string(10 + i) + "\r\n";
  return text;
}

const std::string kTable = "C:\\BBS\\UPLOADS\\\r\nC:\\BBS\\UPLOADS\\FILES.BBS\r\n";

TEST(WindowsStream, TheSameBytesAndStatusAsTheLinuxBuild) {
  struct Case {
    const char* name;
    std::string sortTable;  // nothing written when empty and `noTable`
    std::vector<std::string> words;
    int exitStatus;
    std::string message = {};  // the failure report's message
    bool noTable = false;
  };
  const std::string relative = "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\nTEXT\\,TXT\r\n";
  const Case cases[] = {
      {"three routing entries", kTable + "C:\\FILES\\GAMES\\,GAM\r\nC:\\FILES\\TEXT\\,TXT\r\n\"C:\\MY FILES\\\",PIC\r\n",
       {"TEST"}, 0},
      {"thirty-six routing entries", kTable + routes(36), {"test"}, 0},
      {"blanks, quotes and lower case", "  c:\\up\\ \r\n\"C:\\UP\\A, B.BBS\"\r\n gam , x \r\n", {" TEST"}, 0},
      {"no sort table", "", {}, 1, "File not found", true},
      {"an empty sort table", "", {"TEST"}, 1, "Input past end of file"},
      {"thirty-seven routing entries", kTable + routes(37), {"TEST"}, 1, "Subscript out of range"},
      {"a directory over 40 characters", kTable + std::string(41, 'X') + ",GAM\r\n", {"TEST"}, 1, "Illegal function call"},
      {"one line only", "C:\\UP\\\r\n", {}, 1, "Bad file name or number"},
      {"the description file missing", "UP\\\r\nUP\\NONE.BBS\r\nGAMES\\,GAM\r\n", {}, 1, "File not found"},
      {"the description file's directory missing", "UP\\\r\nC:\\NOWHERE\\FILES.BBS\r\nGAMES\\,GAM\r\n", {}, 1, "Path not found"},
      {"the description file a directory", "UP\\\r\nGAMES\r\nGAMES\\,GAM\r\n", {}, 1, "Path/File access error"},
      {"the description file a bad name", "UP\\\r\nUP\\A+B.BBS\r\nGAMES\\,GAM\r\n", {}, 1, "Bad file name"},
      {"the description file a printer", "UP\\\r\nLPT1:\r\nGAMES\\,GAM\r\n", {}, 1, "Bad file mode"},
      {"the description file a pipe", "UP\\\r\nPIPE:\r\nGAMES\\,GAM\r\n", {}, 1, "Device unavailable"},
      {"a drive with no current directory", "UP\\\r\nQ:FILES.BBS\r\nGAMES\\,GAM\r\n", {}, 1, "Device unavailable"},
      {"a dry run", relative, {"--dry-run"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir board;
    board.write("up/A.ZIP", "a game");
    board.write("up/b.txt", "a text");
    board.write("up/FILES.BBS", "A.ZIP 6 a game GAM\r\nb.txt 6 a text TXT\r\n");
    fs::create_directories(board.path() / "games");
    if (!c.noTable) board.write("sort.dat", c.sortTable);
    const ProgramResult linux = runLinux(c.words, board.path());
    const ProgramResult windows = runWindows(c.words, board.path());
    EXPECT_EQ(linux.exitStatus, c.exitStatus) << linux.output;
    EXPECT_EQ(windows.exitStatus, c.exitStatus) << windows.output << windows.errors;
    EXPECT_EQ(windows.output, linux.output);
    if (!c.message.empty()) {
      EXPECT_NE(windows.output.find("\r\n" + c.message + " in line No line number"), std::string::npos)
          << windows.output;
    }
    EXPECT_EQ(board.read("up/A.ZIP"), "a game") << "nothing moved";
  }
}

// A board's sort table with its directories relative to the board, in DOS
// form, so that both builds print the same progress lines.
void writeRelativeTable(const UploadBoard& board, const std::vector<std::pair<std::string, std::string>>& routes) {
  std::string table = "UP\\\r\nUP\\FILES.BBS\r\n";
  for (const auto& [directory, code] : routes) table += directory + "," + code + "\r\n";
  std::ofstream(board.root() / "sort.dat", std::ios::binary) << table;
}

// 25 uploads of their own bytes in four categories, with a destination each.
void fillBoard(UploadBoard& board) {
  const std::vector<std::pair<std::string, std::string>> areas{
      {"GAMES", "GAM"}, {"TEXT", "TXT"}, {"PICS", "PIC"}, {"UTIL", "UTL"}};
  std::vector<std::pair<std::string, std::string>> routes;
  for (const auto& [directory, code] : areas) {
    board.addDestination(directory, code);
    routes.emplace_back(directory + "\\", code);
  }
  const char* extensions[] = {"ZIP", "TXT", "GIF", "EXE", "ARC"};
  for (int i = 1; i <= 25; ++i) {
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

// A fault that an interpreter nobody here wrote must not turn into a lost
// upload. Each row makes its board; the run must leave every upload complete
// in the upload directory or its destination, and `check` finds what else
// the row needs (empty when all is well).
struct InterpreterCase {
  const char* name;
  std::function<void(UploadBoard&)> make;
  std::function<std::string(const UploadBoard&)> check = [](const UploadBoard&) { return std::string(); };
};

std::string stillInUploads(const UploadBoard& board) {
  std::string faults;
  for (const Upload& upload : board.uploadList()) {
    if (placeOf(board, upload).inUploads != upload.bytes) faults += upload.name + " left the upload directory\n";
  }
  return faults;
}

TEST(WindowsBoard, NothingIsLostWhateverTheInterpreterMakesOfAFault) {
  const Upload game{"MAZE.ZIP", "GAM", patternBytes(7, 5000)};
  const InterpreterCase cases[] = {
      {"a missing category directory",
       [&](UploadBoard& board) {
         board.addRoute(board.root() / "NOWHERE", "GAM");
         board.addUpload(game);
         board.writeTables();
         writeRelativeTable(board, {{"NOWHERE\\", "GAM"}});
       },
       stillInUploads},
      {"the upload directory as the destination",
       [&](UploadBoard& board) {
         board.addRoute(board.uploads(), "GAM");
         board.addUpload(game);
         board.writeTables();
         writeRelativeTable(board, {{"UP\\", "GAM"}});
       },
       stillInUploads},
      {"an & in a caller's name",
       [&](UploadBoard& board) {
         board.addDestination("GAMES", "GAM");
         board.addUpload({"A&DEL.ZIP", "GAM", "caller's bytes"});
         board.addUpload(game);
         board.writeTables();
         writeRelativeTable(board, {{"GAMES\\", "GAM"}});
       },
       [](const UploadBoard& board) {
         return fs::exists(board.uploads() / "A&DEL.ZIP") ? std::string() : "the odd name was moved\n";
       }},
  };
  for (const InterpreterCase& c : cases) {
    SCOPED_TRACE(c.name);
    UploadBoard board;
    c.make(board);
    const ProgramResult run = runWindows({}, board.root());
    EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
    EXPECT_EQ(joinLines(boardFaults(board, false)), "");
    EXPECT_EQ(c.check(board), "");
  }
}

}  // namespace
}  // namespace darvelo::testing
