// The sort table, the table report, the upload scan and the file move, on
// real files in a temporary directory, a cell-grid screen and a recording
// command runner.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "control/command_interpreter.h"
#include "control/statement_check.h"
#include "host/host.h"
#include "sorter/file_move.h"
#include "sorter/run_limits.h"
#include "sorter/sort_table.h"
#include "sorter/table_report.h"
#include "sorter/upload_scan.h"
#include "testing/failure_capture.h"
#include "testing/fake_board_files.h"
#include "testing/fake_keyboard.h"
#include "testing/grid_display.h"
#include "testing/recording_runner.h"
#include "testing/recording_sink.h"
#include "testing/temp_tree.h"
#include "textio/channel_table.h"

namespace darvelo {

// gtest finds PrintTo by argument-dependent lookup, so it stands in the namespace of the type and
// outside the unnamed one below. Without it, a failed comparison of sorted lines would show them
// as raw bytes.
void PrintTo(const SortedLine& line, std::ostream* out) {
  *out << "line " << line.lineNumber << " in " << line.category;
}

namespace {

using testing::RecordingRunner;

// A run's sorter parts, with a temporary directory as drive C:'s current
// directory (the sort table file is always found there).
class SorterTest : public ::testing::Test {
 protected:
  // Binary mode keeps `\r\n` and Ctrl-Z as given, which the end-of-line cases rely on. The stream
  // is a temporary, so the file is flushed and closed before the next statement reads it.
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  // A table with one destination, C:\\GAMES\\, and a description file of two uploads, A.ZIP and B.ZIP, both there.
  void twoUploads() {
    // Two places are filled here: sort.dat and files.bbs are real files that the channels read,
    // while the uploads and /games exist just on the fake board, where C:\UP\A.ZIP is /up/A.ZIP.
    write("sort.dat", "C:\\UP\\\r\nFILES.BBS\r\nC:\\GAMES\\,GAM\r\n");
    write("files.bbs", "A.ZIP GAM\r\nB.ZIP GAM\r\n");
    board.directory("/games");
    board.file("/up/A.ZIP", "a");
    board.file("/up/B.ZIP", "b");
  }

  // Loads the table, then runs `body`; the error number it raised, 0 for none.
  int run(const std::function<void()>& body) { return testing::failureNumberOf(body); }
  int load() {
    return run([&] { table.load(channels, check); });
  }
  int scan() {
    return run([&] {
      table.load(channels, check);
      uploads.scan(table, channels, move, check);
    });
  }
  // The same, the limit at which the scan stopped the run in `*limit` (none when it stopped at none).
  int scanNotingLimit(std::optional<RunLimit>* limit) {
    return run([&] {
      try {
        table.load(channels, check);
        uploads.scan(table, channels, move, check);
      } catch (const RunLimitReached& reached) {
        *limit = reached.limit();
        throw;
      }
    });
  }

  // Members are built in this order and destroyed in reverse, so each one stands after those it is
  // handed: dir_ refers into tree_, channels takes store and files, check takes keyboard and
  // console, and move takes table, console, runner, check, store, board, channels and errors.
  // Moving a line up can hand out a reference to something not yet built.
  testing::TempTree tree_;
  const std::filesystem::path& dir_ = tree_.root();
  TextStore store;
  GridDisplay grid{80, 25};
  RecordingSink out;
  RecordingSink printer;
  Console console{Geometry{80, 25, false}, grid, out, printer};
  std::unique_ptr<FileHost> files = makeFileHost(dir_.string());
  ChannelTable channels{store, *files};
  FakeKeyboard keyboard;
  StatementCheck check{keyboard, console};
  testing::FakeBoardFiles board;
  RecordingSink errors;
  // The runner works on the same fake board that move inspects, so a recorded copy or del also
  // changes what the next check of a file finds.
  RecordingRunner runner{board};
  SortTable table{store};
  UploadList uploads{store};
  FileMove move{table, console, runner, check, store, board, channels, errors};
};

std::string sortFile(int routingEntries, const std::string& code = "GAM") {
  std::string text = "c:\\up\\\r\nC:\\BBS\\FILES.BBS\r\n";
  for (int i = 0; i < routingEntries; ++i) text += "C:\\FILES\\D" + std::to_string(i) + "\\," + code + "\r\n";
  return text;
}

TEST_F(SorterTest, LoadUpperCasesEveryText) {
  write("sort.dat", "c:\\up\\\r\nc:\\bbs\\files.bbs\r\nc:\\files\\games\\,gam\r\n  \"C:\\MY FILES\\\" , Txt\r\n");
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(table.count(), 4);
  EXPECT_EQ(table.uploadDirectory(), "C:\\UP\\");
  EXPECT_EQ(table.descriptionFile(), "C:\\BBS\\FILES.BBS");
  EXPECT_EQ(table.entry(3).directory, "C:\\FILES\\GAMES\\");
  EXPECT_EQ(table.entry(3).categoryCode, "GAM");
  EXPECT_EQ(table.entry(4).directory, "C:\\MY FILES\\");
  EXPECT_EQ(table.entry(4).categoryCode, "TXT");
  EXPECT_FALSE(channels.isOpen(1)) << "the sort table file is closed after the load";
}

// Failure and count are checked together because a failing pass is counted. An empty file fails on
// its first read with 62 and leaves 1. An extra `\r\n` after X,GAM is not the end of the file, so
// pass 4 starts, runs out of data while reading its two fields and leaves 62 with 4. An empty
// second line is no failure, since slots 1 and 2 are read as whole lines, which may be empty.
TEST_F(SorterTest, LoadOutcomes) {
  struct Case {
    const char* name;
    std::string bytes;
    int failure;
    int count;
  };
  const Case cases[] = {
      {"two lines", "A\r\nB\r\n", 0, 2},
      {"one line", "A\r\n", 0, 1},
      {"one line then an empty line", "A\r\n\r\n", 0, 2},
      {"LF alone ends no line", "A\nB\nX,GAM\n", 0, 1},
      {"Ctrl-Z after the last line", "A\r\nB\r\nX,GAM\r\n\x1A", 0, 3},
      {"no line end at the end", "A\r\nB\r\nX,GAM", 0, 3},
      {"empty file", "", 62, 1},
      {"only a Ctrl-Z", "\x1A", 62, 1},
      {"extra empty line", "A\r\nB\r\nX,GAM\r\n\r\n", 62, 4},
      {"blanks behind the last line end", "A\r\nB\r\n   ", 62, 3},
      {"36 routing entries", sortFile(36), 0, 38},
      {"37 routing entries", sortFile(37), 9, 39},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("sort.dat", c.bytes);
    SortTable fresh(store);
    const int failure = run([&] { fresh.load(channels, check); });
    // A load that fails skips its own close, so channel 1 is freed here before the next case opens
    // it again.
    channels.closeAll();
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(fresh.count(), c.count);
  }
}

// The same name gives two numbers: 53 while nothing is there, then 75 once a directory bears it.
// The order matters, as the first load needs the name to be absent.
TEST_F(SorterTest, MissingOrDirectorySortFile) {
  EXPECT_EQ(load(), 53);
  std::filesystem::create_directory(dir_ / "sort.dat");
  EXPECT_EQ(load(), 75);
}

TEST_F(SorterTest, ReportShowsTheTableUnderItsHeadings) {
  write("sort.dat", "C:\\UP\\\r\nC:\\BBS\\FILES.BBS\r\nC:\\FILES\\GAMES\\,GAM\r\n" + std::string(39, 'D') + ",TXT\r\n" +
                        std::string(40, 'E') + ",ABC\r\n");
  ASSERT_EQ(load(), 0);
  ASSERT_EQ(run([&] { printTableReport(table, console, channels, check); }), 0);
  auto pad = [](std::string text) { return text + std::string(80 - text.size(), ' '); };
  EXPECT_EQ(grid.row(1), pad("New uploads go to:" + std::string(21, ' ') + "C:\\UP\\"));
  EXPECT_EQ(grid.row(2), pad("Upload descriptions are copied to:     C:\\BBS\\FILES.BBS"));
  EXPECT_EQ(grid.row(3), pad(""));
  EXPECT_EQ(grid.row(4), pad("DOS SUB DIRECTORIES                     CAT-CODES"));
  EXPECT_EQ(grid.row(5), pad("C:\\FILES\\GAMES\\" + std::string(25, '.') + "GAM"));
  EXPECT_EQ(grid.row(6), pad(std::string(39, 'D') + ".TXT"));
  EXPECT_EQ(grid.row(7), pad(std::string(40, 'E') + "ABC"));
  EXPECT_EQ(console.cursor(), (CellPlace{8, 1}));
}

// Four heading lines and 36 entries make 40 lines, more than the screen holds. The banner is put
// on row 25 before the report to show that the scrolling leaves that row alone.
TEST_F(SorterTest, ReportOfTheLargestTableScrollsAndKeepsRow25) {
  write("sort.dat", sortFile(36));
  ASSERT_EQ(load(), 0);
  grid.writeCells({25, 11}, "BANNER");
  ASSERT_EQ(run([&] { printTableReport(table, console, channels, check); }), 0);
  // 40 report lines: rows 1 to 23 show lines 18 to 40; line k >= 5 is routing entry k - 5.
  for (int rowNumber = 1; rowNumber <= 23; ++rowNumber) {
    const int entry = rowNumber + 17 - 5;
    const std::string dir = "C:\\FILES\\D" + std::to_string(entry) + "\\";
    EXPECT_EQ(grid.row(rowNumber).substr(0, 43), dir + std::string(40 - dir.size(), '.') + "GAM") << rowNumber;
  }
  EXPECT_EQ(grid.row(24), std::string(80, ' '));
  EXPECT_EQ(grid.row(25).substr(10, 6), "BANNER");
  EXPECT_EQ(console.cursor(), (CellPlace{24, 1}));
}

// The load accepts a directory of 41 characters; it is the report that raises 5. Row 5, the first
// below the headings, already holds all 41 characters by then, so the failure comes after the
// directory is printed. Exactly 40 characters pass, as the E's in the report test show.
TEST_F(SorterTest, ReportFailsAfterPrintingADirectoryOver40Characters) {
  write("sort.dat", "A\r\nB\r\n" + std::string(41, 'L') + ",GAM\r\n");
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(run([&] { printTableReport(table, console, channels, check); }), 5);
  EXPECT_EQ(grid.row(5).substr(0, 41), std::string(41, 'L'));
}

// GAM stands in slots 3 and 5, so A.ZIP matches twice and NOTES.TXT once: three moves counted. The
// first match takes A.ZIP out of /up, and /more holds no file of that name, so the second is a
// move not made rather than an upload already sorted. ZZZ matches no entry, yet its line is read
// and counted. Names and codes in small letters match because they are upper-cased, and C:\GAMES
// works without its closing `\`.
TEST_F(SorterTest, ScanComposesTheCommandLinesOfEveryMatch) {
  write("sort.dat", "C:\\UP\\\r\nFILES.BBS\r\nC:\\GAMES,GAM\r\nC:\\TEXT\\,TXT\r\nC:\\MORE\\,GAM\r\n");
  write("files.bbs", "a.zip 1234 12-01-26 A game  gam\r\nnotes.txt  some text   TXT\r\nx.arc other ZZZ\r\n");
  for (const char* directory : {"/games", "/text", "/more"}) board.directory(directory);
  board.file("/up/a.zip", "a game");
  board.file("/up/notes.txt", "some text");
  ASSERT_EQ(scan(), 0);
  // The second match of A.ZIP finds it moved already: its move is shown and
  // counted, and runs nothing.
  const std::vector<std::string> expected{
      "copy C:\\UP\\A.ZIP C:\\GAMES",
      "del C:\\UP\\A.ZIP",
      "copy C:\\UP\\NOTES.TXT C:\\TEXT\\",
      "del C:\\UP\\NOTES.TXT",
  };
  EXPECT_EQ(runner.commands, expected);
  EXPECT_EQ(uploads.count(), 3);
  EXPECT_EQ(uploads.line(3).categoryCode, "ZZZ");
  EXPECT_EQ(move.moveCount(), 3);
  EXPECT_EQ(move.movesNotMade(), 1);
  EXPECT_EQ(errors.bytes(), "darvelo: C:\\UP\\A.ZIP not moved: it is not there\n");
  EXPECT_EQ(*board.bytesOf("/games/a.zip"), "a game");
}

// The del must depend on the copy: if it ran after a failed one, the upload would be lost. With
// both copies failing, two commands are recorded instead of four, and both moves count as shown
// and as not made.
TEST_F(SorterTest, FailedCopyIsNotFollowedByItsDelete) {
  twoUploads();
  runner.failCopies = true;
  ASSERT_EQ(scan(), 0);
  EXPECT_EQ(runner.commands,
            (std::vector<std::string>{"copy C:\\UP\\A.ZIP C:\\GAMES\\", "copy C:\\UP\\B.ZIP C:\\GAMES\\"}));
  EXPECT_EQ(move.moveCount(), 2) << "a failed copy still was a move on the screen";
  EXPECT_EQ(move.movesNotMade(), 2);
  EXPECT_EQ(errors.bytes(),
            "darvelo: C:\\UP\\A.ZIP not moved: the copy failed: it ended with status 1\n"
            "darvelo: C:\\UP\\B.ZIP not moved: the copy failed: it ended with status 1\n");
}

// A writer that opens the upload while another interpreter's del removes it
// breaks the hold that lasts through that del: the move is told as not made,
// with what is lost, and the other upload is moved.
TEST_F(SorterTest, AWriterWhileTheDelRanIsToldFromTheHoldThatLastedThroughIt) {
  twoUploads();
  move.setCompanionInterprets(false);
  board.holdsLikeLeases = true;
  runner.writerAtDel = "/up/A.ZIP";
  ASSERT_EQ(scan(), 0);
  EXPECT_EQ(runner.commands.size(), 4u);
  EXPECT_EQ(move.movesNotMade(), 1);
  EXPECT_EQ(errors.bytes(),
            "darvelo: C:\\UP\\A.ZIP copied but not deleted: a process opened it for writing while the del ran, and "
            "what it writes from then on is lost\n");
}

// What a line passed over for good says to do.
const std::string kRename =
    "; rename the upload to a plain name (ASCII letters and digits, . _ - @ #) and its line with it, or take the line "
    "out\n";

TEST_F(SorterTest, NamesThatAreNotPlainFileNamesAreSkippedWhole) {
  write("sort.dat", "C:\\UP\\\r\nFILES.BBS\r\nC:\\GAMES\\,GAM\r\n");
  write("files.bbs",
        " LEADING GAM\r\n..\\..\\ETC\\X GAM\r\n* GAM\r\nA+B GAM\r\n.. GAM\r\nC:X GAM\r\nX&DEL GAM\r\n"
        "GOOD.ZIP GAM\r\n");
  board.directory("/games");
  board.file("/up/X", "x");
  board.file("/up/GOOD.ZIP", "good");
  ASSERT_EQ(scan(), 0);
  EXPECT_EQ(runner.commands, (std::vector<std::string>{"copy C:\\UP\\GOOD.ZIP C:\\GAMES\\", "del C:\\UP\\GOOD.ZIP"}));
  EXPECT_EQ(move.moveCount(), 1);
  EXPECT_EQ(grid.row(1).substr(0, 30), "Moving   C:\\UP\\GOOD.ZIP       ");
  // Each line passed over is told: the file, the line and why. The first,
  // which begins with a blank, carries more of a description: no upload's line.
  const std::string holds = " passed over: its name holds ";
  EXPECT_EQ(errors.bytes(),
            "darvelo: FILES.BBS line 2: ..\\..\\ETC\\X" + holds + "\\, which an interpreter may read otherwise" +
                kRename + "darvelo: FILES.BBS line 3: *" + holds + "*, which an interpreter may read otherwise" +
                kRename + "darvelo: FILES.BBS line 4: A+B" + holds + "+, which an interpreter may read otherwise" +
                kRename + "darvelo: FILES.BBS line 5: .. passed over: its name is . or .." + kRename +
                "darvelo: FILES.BBS line 6: C:X" + holds + ":, which an interpreter may read otherwise" + kRename +
                "darvelo: FILES.BBS line 7: X&DEL" + holds + "&, which an interpreter may read otherwise" + kRename);
  EXPECT_EQ(move.linesRefused(), 6);
}

// What DOS interpreters read otherwise: a short-name alias (ALPHAB~1.ZIP for
// ALPHABETA.ZIP), a brace list of a shell, a device name.
TEST_F(SorterTest, AliasesListsAndDeviceNamesArePassedOver) {
  write("sort.dat", "C:\\UP\\\r\nFILES.BBS\r\nC:\\GAMES\\,GAM\r\n");
  write("files.bbs",
        "ALPHAB~1.ZIP GAM\r\nV{1..3}.ZIP GAM\r\nNUL.ZIP GAM\r\ncon.txt GAM\r\nCOM1 GAM\r\nGOOD.ZIP GAM\r\n");
  board.directory("/games");
  for (const char* name : {"ALPHAB~1.ZIP", "ALPHABETA.ZIP", "V{1..3}.ZIP", "NUL.ZIP", "CON.TXT", "COM1", "GOOD.ZIP"}) {
    board.file(std::string("/up/") + name, name);
  }
  ASSERT_EQ(scan(), 0);
  EXPECT_EQ(runner.commands, (std::vector<std::string>{"copy C:\\UP\\GOOD.ZIP C:\\GAMES\\", "del C:\\UP\\GOOD.ZIP"}));
  const std::string device = " passed over: its name is a DOS device name";
  EXPECT_EQ(errors.bytes(),
            "darvelo: FILES.BBS line 1: ALPHAB~1.ZIP passed over: its name holds ~, which an "
            "interpreter may read otherwise" +
                kRename +
                "darvelo: FILES.BBS line 2: V{1..3}.ZIP passed over: its name holds {, which an "
                "interpreter may read otherwise" +
                kRename + "darvelo: FILES.BBS line 3: NUL.ZIP" + device + kRename +
                "darvelo: FILES.BBS line 4: CON.TXT" + device + kRename + "darvelo: FILES.BBS line 5: COM1" + device +
                kRename);
  EXPECT_EQ(move.movesNotMade(), 0);
  EXPECT_EQ(move.linesRefused(), 5) << "no later run moves them either";
}

// A name that alone makes the copy command too long is one move not made;
// a table whose own paths leave no room for a short name is failure 5.
TEST_F(SorterTest, ALongNameIsAMoveNotMadeAndTheRunGoesOn) {
  // The name has 114 characters. The command is then 5 for `copy `, 6 for C:\UP\, 114, 1 for the
  // blank and 9 for C:\GAMES\, which makes 135, over the limit of 124.
  const std::string longName = std::string(110, 'L') + ".ZIP";
  write("sort.dat", "C:\\UP\\\r\nFILES.BBS\r\nC:\\GAMES\\,GAM\r\n");
  write("files.bbs", longName + " GAM\r\nGOOD.ZIP GAM\r\n");
  board.directory("/games");
  board.file("/up/" + longName, "long");
  board.file("/up/GOOD.ZIP", "good");
  ASSERT_EQ(scan(), 0);
  EXPECT_EQ(runner.commands, (std::vector<std::string>{"copy C:\\UP\\GOOD.ZIP C:\\GAMES\\", "del C:\\UP\\GOOD.ZIP"}));
  EXPECT_EQ(move.moveCount(), 2);
  EXPECT_EQ(move.movesNotMade(), 1);
  EXPECT_EQ(errors.bytes(), "darvelo: C:\\UP\\" + longName +
                                " not moved: its name makes the copy command 135 bytes long (124 at most)\n");
  // The upload must still be in its place, since neither its copy nor its del ran.
  EXPECT_NE(board.bytesOf("/up/" + longName), nullptr);
}

TEST_F(SorterTest, ATableWhosePathsAreTooLongStillFails) {
  // The category path has 119 characters: 3 for C:\, 115 G's and the closing `\`. With `copy
  // C:\UP\A.ZIP ` before it, 17 characters, the command has 136. Here the table and not the name
  // is at fault, so the run ends with 5 instead of counting a move not made.
  const std::string category = "C:\\" + std::string(115, 'G') + "\\";
  write("sort.dat", "C:\\UP\\\r\nFILES.BBS\r\n" + category + ",GAM\r\n");
  write("files.bbs", "A.ZIP GAM\r\n");
  board.directory("/" + std::string(115, 'g'));
  board.file("/up/A.ZIP", "a");
  // Short names, a long table path: the copy command goes to the interpreter call, which refuses it.
  runner.limitLength = true;
  EXPECT_EQ(scan(), 5);
  EXPECT_TRUE(runner.commands.empty()) << "nothing ran";
}

// The break key that ended a command is the run's own break: no del, the break stop.
TEST_F(SorterTest, ACommandEndedByTheBreakKeyEndsTheRun) {
  // Command 1 is the copy of A.ZIP and command 2 its del. A break in either must leave A.ZIP in
  // /up and keep B.ZIP from being started.
  for (const int command : {1, 2}) {
    SCOPED_TRACE(command);
    write("sort.dat", "C:\\UP\\\r\nFILES.BBS\r\nC:\\GAMES\\,GAM\r\n");
    write("files.bbs", "A.ZIP GAM\r\nB.ZIP GAM\r\n");
    board.directory("/games");
    board.file("/up/A.ZIP", "a");
    board.file("/up/B.ZIP", "b");
    // Both rounds share one board, so a copy left in /games is cleared first; otherwise A.ZIP
    // could be met there from the start of a round.
    board.remove("/games/A.ZIP");
    runner.commands.clear();
    runner.breakAtCommand = command;
    // The errors sink keeps the text of earlier rounds. Its size is noted here so that only this
    // round's lines are searched below.
    const std::size_t before = errors.bytes().size();
    EXPECT_THROW(
        {
          table.load(channels, check);
          uploads.scan(table, channels, move, check);
        },
        BreakStop);
    // The break leaves load or scan before its own close, so the channels are freed for the next
    // round.
    channels.closeAll();
    EXPECT_EQ(runner.commands.size(), static_cast<std::size_t>(command)) << "nothing runs after the break";
    EXPECT_NE(board.bytesOf("/up/A.ZIP"), nullptr);
    // A copy that the break cut short is a move not made, named with what it left (here nothing).
    const std::string cutShort = "darvelo: C:\\UP\\A.ZIP not moved: the break key stopped the run during its copy\n";
    const std::string lines = errors.bytes().substr(before);
    // The message must be there in round 1 and absent in round 2: a break during the del comes
    // after a whole copy, so that copy was not cut short.
    EXPECT_EQ(lines.find(cutShort) != std::string::npos, command == 1) << lines;
  }
}

// A device name is judged by the part before the first dot, in any letter case: nul.zip, PRN. and
// AUX.TAR.GZ are refused. COM and LPT need exactly one digit from 1 to 9 after them, so COM0,
// COM10.ZIP and LPT.ZIP are plain, as are longer words such as CONSOLE. Plain does not mean 8.3:
// .HIDDEN and A..B pass here, while componentsNotDos83 would report both.
TEST_F(SorterTest, PlainFileNames) {
  for (const char* name : {"A.ZIP", "NAME", "X-1_2.TAR", "\xE1.TXT", "a@b#c.zip", "COM10.ZIP", "COM0", "CONSOLE",
                           "NULL.TXT", "LPT.ZIP", ".HIDDEN", "A..B"}) {
    EXPECT_TRUE(isPlainFileName(name)) << name;
  }
  for (const char* name :
       {"",         ".",      "..",  "A\\B",    "A/B",     "C:A",  "A*",         "A?",   "A\"",          "<",
        ">",        "|",      "A+B", "A,B",     "A;B",     "A=B",  "[A]",        "A\tB", "A\x01",        "X&ECHO",
        "A^B",      "%PATH%", "A!",  "(A)",     "$A",      "A'B",  "A`B",        "~A",   "ALPHAB~1.ZIP", "V{1..3}.ZIP",
        "A B",      "A\x7F",  "NUL", "nul.zip", "Con.Txt", "PRN.", "AUX.TAR.GZ", "COM1", "com9.zip",     "LPT1",
        "lpt9.doc", "CLOCK$"}) {
    EXPECT_FALSE(isPlainFileName(name)) << name;
  }
}

// What a DOS interpreter reads as another name: a part longer than 8.3, or one holding `/`.
TEST(SortTablePaths, PartsThatAreNotDos83Names) {
  using Parts = std::vector<std::string>;
  // The drive is taken off first, and the empty parts next to the leading and closing `\` are
  // skipped, so FILES and GAMES are the two parts tested.
  EXPECT_EQ(componentsNotDos83("C:\\FILES\\GAMES\\"), Parts{});
  EXPECT_EQ(componentsNotDos83("GAMES.OLD\\..\\.\\A\\"), Parts{});
  EXPECT_EQ(componentsNotDos83("C:\\GAMESARCHIVE\\"), Parts{"GAMESARCHIVE"});
  // Each part breaks another rule: TEXTARCHIVE has 11 characters before any dot, A.TEXT has an
  // extension of four, and .X has nothing before its dot. B.C.D is split at its first dot, which
  // leaves C.D: three characters, but with a dot among them.
  EXPECT_EQ(componentsNotDos83("TEXTARCHIVE\\A.TEXT\\B.C.D\\.X\\"), (Parts{"TEXTARCHIVE", "A.TEXT", "B.C.D", ".X"}));
  // Just `\` separates parts, so a path written with `/` stays one part and is reported whole.
  EXPECT_EQ(componentsNotDos83("/srv/bbs/"), Parts{"/srv/bbs/"});
  EXPECT_EQ(componentsNotDos83("UP\\FILES.BBS"), Parts{});
  EXPECT_EQ(componentsNotDos83("UP\\DESCRIPT.IONS"), Parts{"DESCRIPT.IONS"});
}

TEST_F(SorterTest, ProgressLinesAndTheTwentySixthMove) {
  write("sort.dat", "C:\\UP\\\r\nFILES.BBS\r\nC:\\GAMES\\,GAM\r\n");
  std::string lines;
  board.directory("/games");
  for (int i = 1; i <= 30; ++i) {
    lines += "F" + std::to_string(i) + ".ZIP GAM\r\n";
    board.file("/up/F" + std::to_string(i) + ".ZIP", "file " + std::to_string(i));
  }
  write("files.bbs", lines);
  std::optional<RunLimit> limit;
  EXPECT_EQ(scanNotingLimit(&limit), 5);
  EXPECT_EQ(limit, RunLimit::kLastRow) << "the stop at the run's limit, of its own kind";
  EXPECT_EQ(move.moveCount(), 26);
  EXPECT_EQ(runner.commands.size(), 50u) << "the 26th move runs nothing";
  EXPECT_EQ(uploads.count(), 26);
  // Move 24 scrolled once, move 25 wrote on row 25 and scrolled again: rows
  // 1 to 22 hold moves 3 to 24, row 25 move 25.
  auto progress = [](const std::string& path) {
    std::string row = "Moving    " + std::string(70, ' ');
    row.replace(9, path.size(), path);
    row.replace(34, 15, " to   C:\\GAMES\\");
    return row;
  };
  EXPECT_EQ(grid.row(1), progress("C:\\UP\\F3.ZIP"));
  EXPECT_EQ(grid.row(22).substr(0, 23), "Moving   C:\\UP\\F24.ZIP ");
  EXPECT_EQ(grid.row(23), std::string(80, ' '));
  EXPECT_EQ(grid.row(25), progress("C:\\UP\\F25.ZIP"));
}

TEST_F(SorterTest, ARefusedMoveIsShownReportedCountedAndRunsNothing) {
  write("sort.dat", "C:\\UP\\\r\nFILES.BBS\r\nC:\\GAMES\\,GAM\r\n");
  // A.ZIP is listed but not on the board, and B.ZIP is. The refused move still takes row 1, which
  // puts B.ZIP on row 2, and the run goes on to it.
  write("files.bbs", "A.ZIP GAM\r\nB.ZIP GAM\r\n");
  board.directory("/games");
  board.file("/up/B.ZIP", "b");
  ASSERT_EQ(scan(), 0);
  EXPECT_EQ(runner.commands, (std::vector<std::string>{"copy C:\\UP\\B.ZIP C:\\GAMES\\", "del C:\\UP\\B.ZIP"}));
  EXPECT_EQ(errors.bytes(), "darvelo: C:\\UP\\A.ZIP not moved: it is not there\n");
  EXPECT_EQ(grid.row(1).substr(0, 21), "Moving   C:\\UP\\A.ZIP ");
  EXPECT_EQ(grid.row(2).substr(0, 21), "Moving   C:\\UP\\B.ZIP ");
  EXPECT_EQ(move.moveCount(), 2);
  EXPECT_EQ(move.movesNotMade(), 1);
}

// An upload gone from the upload directory whose category holds a file of its
// name was sorted by an earlier run: passed over without a progress line, a
// command or a count, said only in a dry run. Found nowhere, it is a move not made.
TEST_F(SorterTest, AnUploadAlreadySortedIsPassedOver) {
  struct Case {
    std::string name;
    std::function<void(testing::FakeBoardFiles&)> board;
    bool sorted;
  };
  const std::vector<Case> cases = {
      {"in its category", [](auto& b) { b.file("/games/A.ZIP", "a"); }, true},
      {"in another letter case", [](auto& b) { b.file("/games/a.zip", "a"); }, true},
      {"nowhere", [](auto&) {}, false},
      {"twice, in two letter cases",
       [](auto& b) {
         b.file("/games/a.zip", "a");
         b.file("/games/A.ZIP", "a");
       },
       false},
      {"a directory of its name", [](auto& b) { b.directory("/games/A.ZIP"); }, false},
      {"in another directory only", [](auto& b) { b.file("/text/A.ZIP", "a"); }, false},
  };
  write("sort.dat", "C:\\UP\\\r\nFILES.BBS\r\nC:\\GAMES\\,GAM\r\n");
  write("files.bbs", "A.ZIP GAM\r\nB.ZIP GAM\r\n");
  for (const Case& c : cases) {
    for (const bool dryRun : {false, true}) {
      SCOPED_TRACE(c.name + (dryRun ? " (dry run)" : ""));
      testing::FakeBoardFiles here;
      here.directory("/up");
      here.directory("/games");
      here.file("/up/B.ZIP", "b");
      c.board(here);
      RecordingRunner commands(here);
      RecordingSink told;
      GridDisplay screen(80, 25);
      Console shown(Geometry{80, 25, false}, screen, out, printer);
      StatementCheck checks(keyboard, shown);
      TextStore texts;
      ChannelTable read(texts, *files);
      SortTable rules(texts);
      UploadList lines(texts);
      FileMove mover(rules, shown, commands, checks, texts, here, read, told, dryRun);
      // What follows a move made sees its copy and del run, and the upload gone.
      std::vector<SortedLine> followed;
      mover.setAfterMove([&](const SortedLine& line) {
        followed.push_back(line);
        EXPECT_EQ(commands.commands.size(), 2u);
        EXPECT_FALSE(here.entryFacts("/up/B.ZIP").exists());
        EXPECT_TRUE(here.entryFacts("/games/B.ZIP").exists());
      });
      ASSERT_EQ(run([&] {
                  rules.load(read, checks);
                  lines.scan(rules, read, mover, checks);
                }),
                0);
      const std::string progressOfB = "Moving   C:\\UP\\B.ZIP ";
      if (c.sorted) {
        EXPECT_EQ(screen.row(1).substr(0, 21), progressOfB) << "no progress line for A.ZIP";
        EXPECT_EQ(mover.moveCount(), 1);
        EXPECT_EQ(mover.movesNotMade(), 0);
        EXPECT_EQ(told.bytes(), dryRun ? "darvelo: FILES.BBS line 1: A.ZIP passed over: it is already sorted into "
                                         "C:\\GAMES\\\n"
                                       : "");
        EXPECT_EQ(mover.sortedLines().front(), (SortedLine{1, "/games/", true}));
      } else {
        EXPECT_EQ(screen.row(1).substr(0, 21), "Moving   C:\\UP\\A.ZIP ");
        EXPECT_EQ(mover.moveCount(), 2);
        EXPECT_EQ(mover.movesNotMade(), 1);
        EXPECT_EQ(told.bytes(), std::string("darvelo: C:\\UP\\A.ZIP ") + (dryRun ? "would not be" : "not") +
                                    " moved: it is not there\n");
      }
      // Only a move made (or a line already sorted, told apart) is a sorted line.
      const std::vector<SortedLine> expected =
          dryRun ? (c.sorted ? std::vector<SortedLine>{{1, "/games/", true}} : std::vector<SortedLine>{})
                 : (c.sorted ? std::vector<SortedLine>{{1, "/games/", true}, {2, "/games/"}}
                             : std::vector<SortedLine>{{2, "/games/"}});
      EXPECT_EQ(mover.sortedLines(), expected);
      EXPECT_EQ(commands.commands.size(), dryRun ? 0u : 2u);
      // Only the move made: not a line already sorted, a move not made, or a dry run's.
      const std::vector<SortedLine> made = dryRun ? std::vector<SortedLine>() : std::vector<SortedLine>{{2, "/games/"}};
      EXPECT_EQ(followed, made);
    }
  }
}

TEST_F(SorterTest, ADryRunChecksEveryMoveAndRunsNothing) {
  write("sort.dat", "C:\\UP\\\r\nFILES.BBS\r\nC:\\GAMES\\,GAM\r\n");
  write("files.bbs", "A.ZIP GAM\r\nB.ZIP GAM\r\n");
  board.directory("/games");
  board.file("/up/B.ZIP", "b");
  // The last argument makes it a dry run. It counts moves as a real sort does, B.ZIP included, and
  // the wording changes to `would not be moved`.
  FileMove dry(table, console, runner, check, store, board, channels, errors, true);
  ASSERT_EQ(run([&] {
              table.load(channels, check);
              uploads.scan(table, channels, dry, check);
            }),
            0);
  EXPECT_TRUE(runner.commands.empty());
  EXPECT_EQ(errors.bytes(), "darvelo: C:\\UP\\A.ZIP would not be moved: it is not there\n");
  EXPECT_EQ(dry.moveCount(), 2);
  EXPECT_EQ(dry.movesNotMade(), 1) << "the move a sort would not make either";
}

// A dry run names what darvelo-cmd will refuse where that is known without
// moving: an upload held open for writing, or one no lease can tell of.
// Another interpreter refuses neither.
TEST_F(SorterTest, ADryRunNamesWhatTheCompanionWillRefuse) {
  twoUploads();
  const struct {
    Writers writers;
    bool companion;
    std::string told;
  } cases[] = {
      {Writers::kSome, true,
       "darvelo: C:\\UP\\A.ZIP would not be moved: another process holds it open for writing, and darvelo-cmd "
       "copies no file being written; run again when it is closed\n"},
      // The advice fits the cause: rights for another user's file, none that root could follow otherwise.
      {Writers::kNoLeaseRights, true,
       "darvelo: C:\\UP\\A.ZIP would not be moved: no lease can tell whether a process writes it (it is another "
       "user's file), and darvelo-cmd copies no file it cannot tell of: run darvelo as the upload's owner or with "
       "CAP_LEASE\n"},
      {Writers::kNoLeases, true,
       "darvelo: C:\\UP\\A.ZIP would not be moved: its file system gives no leases to tell whether a process writes "
       "it, and darvelo-cmd copies no file it cannot tell of: keep the uploads on a file system that does (ext4, "
       "xfs, btrfs, tmpfs)\n"},
      {Writers::kUnknown, true,
       "darvelo: C:\\UP\\A.ZIP would not be moved: darvelo cannot open it to tell whether a process writes it, and "
       "darvelo-cmd copies no file it cannot tell of\n"},
      {Writers::kSome, false, ""},
      {Writers::kNone, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told.empty() ? "nothing refused" : c.told);
    board.holdForWriting("/up/A.ZIP", c.writers);
    RecordingSink told;
    TextStore texts;
    ChannelTable read(texts, *files);
    SortTable rules(texts);
    UploadList lines(texts);
    FileMove dry(rules, console, runner, check, texts, board, read, told, true);
    dry.setCompanionInterprets(c.companion);
    ASSERT_EQ(run([&] {
                rules.load(read, check);
                lines.scan(rules, read, dry, check);
              }),
              0);
    EXPECT_EQ(told.bytes(), c.told);
    EXPECT_EQ(dry.movesNotMade(), c.told.empty() ? 0 : 1);
    EXPECT_TRUE(runner.commands.empty());
  }
}

// On a network or FUSE file system no lease tells of another machine's
// writer: an upload is moved only once unchanged for the settle time, by its
// facts read fresh; one not yet settled is passed over for this run, as a
// line that is no move. A.ZIP changed one second before B.ZIP.
TEST_F(SorterTest, OnASharedFileSystemOnlyASettledUploadIsMoved) {
  const std::string waitsA = "darvelo: FILES.BBS line 1: A.ZIP passed over: it is on a network file system (nfs) and ";
  const std::string waitsB = "darvelo: FILES.BBS line 2: B.ZIP passed over: it is on a network file system (nfs) and ";
  const std::string rule = "; it is moved once unchanged for 60 seconds (--settle)\n";
  const std::vector<std::string> moveA{"copy C:\\UP\\A.ZIP C:\\GAMES\\", "del C:\\UP\\A.ZIP"};
  const std::vector<std::string> moveB{"copy C:\\UP\\B.ZIP C:\\GAMES\\", "del C:\\UP\\B.ZIP"};
  struct Case {
    const char* name;
    int settle;
    std::int64_t clockAfter;  // the clock, in seconds after B.ZIP's change
    bool dryRun;
    std::vector<std::string> commands;
    std::string told;
    int moves;  // progress lines shown
  };
  const Case cases[] = {
      {"both settled", 60, 60, false, {moveA[0], moveA[1], moveB[0], moveB[1]}, "", 2},
      {"one settled", 60, 59, false, moveA, waitsB + "changed 59 seconds ago" + rule, 1},
      {"neither settled",
       60,
       0,
       false,
       {},
       waitsA + "changed 1 second ago" + rule + waitsB + "changed 0 seconds ago" + rule,
       0},
      {"timed after this machine's clock",
       60,
       -5,
       false,
       {},
       waitsA + "its last change is timed 4 seconds after this machine's clock (set both clocks right)" + rule +
           waitsB + "its last change is timed 5 seconds after this machine's clock (set both clocks right)" + rule,
       0},
      {"no settle time", 0, 0, false, {moveA[0], moveA[1], moveB[0], moveB[1]}, "", 2},
      {"no settle time, yet timed ahead", 0, -1, false, moveA,
       waitsB + "its last change is timed 1 second after this machine's clock (set both clocks right); it is moved "
                "once unchanged for 0 seconds (--settle)\n",
       1},
      {"a dry run names the one that waits", 60, 59, true, {}, waitsB + "changed 59 seconds ago" + rule, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeBoardFiles shared;
    shared.shareFileSystem("/up", "nfs");
    write("sort.dat", "C:\\UP\\\r\nFILES.BBS\r\nC:\\GAMES\\,GAM\r\n");
    write("files.bbs", "A.ZIP GAM\r\nB.ZIP GAM\r\n");
    shared.directory("/games");
    shared.file("/up/A.ZIP", "a");
    shared.file("/up/B.ZIP", "b");
    // A writer on another machine is not seen there: the host tells of none.
    shared.holdForWriting("/up/A.ZIP", Writers::kSome);
    shared.clockAfterLastChange(c.clockAfter);
    RecordingRunner commands{shared};
    RecordingSink told;
    TextStore texts;
    ChannelTable read(texts, *files);
    SortTable rules(texts);
    UploadList lines(texts);
    FileMove sort(rules, console, commands, check, texts, shared, read, told, c.dryRun);
    sort.setSettleSeconds(c.settle);
    ASSERT_EQ(run([&] {
                rules.load(read, check);
                lines.scan(rules, read, sort, check);
              }),
              0);
    EXPECT_EQ(commands.commands, c.commands);
    EXPECT_EQ(told.bytes(), c.told);
    EXPECT_EQ(sort.moveCount(), c.moves) << "a line passed over counts toward no limit";
    EXPECT_EQ(sort.movesNotMade(), 0) << "waiting is no move not made";
    EXPECT_EQ(sort.sortedLines().size(), c.dryRun ? 0u : c.commands.size() / 2);
    EXPECT_GT(shared.freshReads, 0) << "the facts come from the server, not a cache";
  }
}

// On a local file system the lease decides, and no fresh read or clock is asked.
TEST_F(SorterTest, OnALocalFileSystemTheLeaseStillDecides) {
  twoUploads();
  board.clockAfterLastChange(-3600);
  board.holdForWriting("/up/A.ZIP", Writers::kSome);
  FileMove dry(table, console, runner, check, store, board, channels, errors, true);
  ASSERT_EQ(run([&] {
              table.load(channels, check);
              uploads.scan(table, channels, dry, check);
            }),
            0);
  EXPECT_EQ(errors.bytes(),
            "darvelo: C:\\UP\\A.ZIP would not be moved: another process holds it open for writing, and darvelo-cmd "
            "copies no file being written; run again when it is closed\n");
  EXPECT_EQ(dry.moveCount(), 2);
  EXPECT_EQ(board.freshReads, 0);
}

TEST_F(SorterTest, TheFilesTheRunReadsAreSkippedWhole) {
  // The upload directory is the current one, where sort.dat and the description file are.
  write("sort.dat", "\r\nFILES.BBS\r\nGAMES\\,GAM\r\n");
  write("files.bbs", "FILES.BBS 1 GAM\r\nsort.dat 1 GAM\r\nALIAS.BBS 1 GAM\r\nREAL.ZIP 1 GAM\r\n");
  // The hard link is the description file under a second name. Skipping it takes a comparison of
  // the files themselves, as its name matches neither sort.dat nor files.bbs.
  std::filesystem::create_hard_link(dir_ / "files.bbs", dir_ / "alias.bbs");
  std::filesystem::create_directory(dir_ / "games");
  write("real.zip", "a real upload");
  // Hard links need a real file system, so this move looks at the temporary directory instead of
  // the fake board.
  const std::unique_ptr<BoardFiles> realBoard = makeBoardFiles(dir_.string());
  FileMove onDisk(table, console, runner, check, store, *realBoard, channels, errors);
  ASSERT_EQ(run([&] {
              table.load(channels, check);
              uploads.scan(table, channels, onDisk, check);
            }),
            0);
  EXPECT_EQ(onDisk.moveCount(), 1) << "no progress line, no move counted for the board's own files";
  EXPECT_EQ(grid.row(1).substr(0, 18), "Moving   REAL.ZIP ");
  // Stops the test before the next line would index an empty list.
  ASSERT_FALSE(runner.commands.empty());
  EXPECT_EQ(runner.commands[0], "copy REAL.ZIP GAMES\\");
}

TEST_F(SorterTest, ScanLimitsAndFailures) {
  struct Case {
    const char* name;
    std::string sortDat;
    std::string description;
    int failure;
    int linesRead;
  };
  std::string lines101, lines102;
  for (int i = 1; i <= 101; ++i) lines101 += "F" + std::to_string(i) + " XXX\r\n";
  lines102 = lines101 + "LAST XXX\r\n";
  const std::string withEntry = "C:\\UP\\\r\nFILES.BBS\r\nC:\\G\\,GAM\r\n";
  const std::string noEntry = "C:\\UP\\\r\nFILES.BBS\r\n";
  const Case cases[] = {
      {"101 lines", withEntry, lines101, 0, 101},
      {"102 lines", withEntry, lines102, 9, 102},
      {"a line without a blank", withEntry, "A.ZIP GAM\r\nNOBLANK\r\nB GAM\r\n", 5, 2},
      {"no blank, no routing entry", noEntry, "NOBLANK\r\n\r\n", 0, 2},
      {"extra empty line", withEntry, "A.ZIP GAM\r\n\r\n", 5, 2},
      // An empty file lists no upload; a line end alone is a line, read as such.
      {"empty description file", withEntry, "", 0, 0},
      {"only a Ctrl-Z", withEntry, "\x1A", 0, 0},
      {"a Ctrl-Z before lines", withEntry,
       "\x1A"
       "A.ZIP GAM\r\n",
       0, 0},
      {"a line end alone", withEntry, "\r\n", 5, 1},
      {"LF alone: one line", withEntry, "A.ZIP GAM\nB.ZIP GAM\n", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("sort.dat", c.sortDat);
    write("files.bbs", c.description);
    SortTable freshTable(store);
    UploadList freshUploads(store);
    FileMove freshMove(freshTable, console, runner, check, store, board, channels, errors);
    std::optional<RunLimit> limit;
    const int failure = run([&] {
      try {
        freshTable.load(channels, check);
        freshUploads.scan(freshTable, channels, freshMove, check);
      } catch (const RunLimitReached& reached) {
        limit = reached.limit();
        throw;
      }
    });
    channels.closeAll();
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(freshUploads.count(), c.linesRead);
    // Only the 102nd line is the stop at the run's limit; a line's failure 5 is another.
    EXPECT_EQ(limit, c.linesRead > UploadList::kLastSlot ? std::optional(RunLimit::kLastLine) : std::nullopt);
  }
}

TEST(RunLimits, TheLinesForCodesTheTableDoesNotNameAreToldInOneLine) {
  struct Case {
    std::vector<UnnamedCode> unnamed;
    std::string line;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"PIC", 60}},
       "UP\\FILES.BBS: 60 lines for PIC, which sort.dat does not name, count toward the 101-line limit: add an entry "
       "for PIC or take those lines out"},
      {{{"PIC", 1}},
       "UP\\FILES.BBS: 1 line for PIC, which sort.dat does not name, counts toward the 101-line limit: add an entry "
       "for PIC or take those lines out"},
      {{{"PIC", 3}, {"ZZZ", 2}},
       "UP\\FILES.BBS: 5 lines for PIC (3) and ZZZ (2), which sort.dat does not name, count toward the 101-line "
       "limit: add entries for them or take those lines out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(unnamedCodesLine(c.unnamed, "UP\\FILES.BBS"), c.line);
  }
}

// The second line of sort.dat is the description file's path, so each case loads well and then
// fails when the scan opens it. A missing file gives 53, but a missing directory on the way to it
// gives 76.
TEST_F(SorterTest, DescriptionFileOpenFailures) {
  struct Case {
    const char* name;
    std::string secondLine;
    int failure;
  };
  std::filesystem::create_directory(dir_ / "adir");
  const Case cases[] = {
      {"empty path", "", 52},      {"missing file", "NOFILE.BBS", 53}, {"missing directory", "NODIR\\FILES.BBS", 76},
      {"a directory", "ADIR", 75}, {"an unusable name", "A;B", 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("sort.dat", "C:\\UP\\\r\n" + c.secondLine + "\r\nC:\\G\\,GAM\r\n");
    SortTable freshTable(store);
    UploadList freshUploads(store);
    const int failure = run([&] {
      freshTable.load(channels, check);
      // The fixture's move was built on another table, which is not loaded here. That does no
      // harm, as the open fails before any line could reach it.
      freshUploads.scan(freshTable, channels, move, check);
    });
    channels.closeAll();
    EXPECT_EQ(failure, c.failure);
  }
}

TEST_F(SorterTest, BreakAtAStatementCheckStopsBeforeTheNextStatement) {
  write("sort.dat", "C:\\UP\\\r\nFILES.BBS\r\nC:\\GAMES\\,GAM\r\n");
  write("files.bbs", "A.ZIP GAM\r\n");
  // The break is waiting before the load starts, so the very first check raises it. Both files are
  // in place, which rules out a missing file as the reason the channel is not open.
  KeyArrivals breakKey;
  breakKey.interrupts = 1;
  keyboard.arrive(breakKey);
  EXPECT_THROW(table.load(channels, check), BreakStop);
  EXPECT_FALSE(channels.isOpen(1)) << "the break came before the open";
}

}  // namespace
}  // namespace darvelo
