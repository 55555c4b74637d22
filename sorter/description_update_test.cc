// The descriptions that follow their files, on an in-memory board: what goes
// into each category's description file, what stays in the upload
// description file, in which order the files are written, and what is told
// when lines stay.
#include "sorter/description_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "testing/fake_board_files.h"
#include "testing/fake_description_files.h"
#include "testing/recording_sink.h"
#include "textio/text_lines.h"

namespace darvelo {
namespace {

using testing::FakeBoardFiles;
using testing::FakeDescriptionFiles;

const std::string A = "A.ZIP 1 a game GAM\r\n";
const std::string MORE = "             | the second line of it\r\n";
const std::string X = "X.ZIP matches nothing ZZZ\r\n";
const std::string B = "B.ZIP 1 b game GAM\r\n";
const std::string C = "C.TXT some text TXT\r\n";
const std::string OLD = "OLD.ZIP sorted long ago GAM\r\n";
const std::string V2 = "             | v2: now with levels\r\n";
// Kept apart as a string because a hex escape runs on through the hex digits after it: written as
// one literal with "after", the escape would swallow the "af" too.
const std::string CTRLZ = "\x1a";

// The host path of the file that runCase names C:\BBS\UP\FILES.BBS: the board and the write log
// use this one, the lines on standard error the other.
constexpr const char* kUploads = "/bbs/up/FILES.BBS";

struct Case {
  std::string name;
  std::string uploads;                               // the upload description file
  std::map<std::string, std::string> categoryFiles;  // by host path, before
  std::vector<SortedLine> sorted;
  std::function<void(FakeBoardFiles&, FakeDescriptionFiles&)> meanwhile;  // after the scan, before the update
  std::string uploadsAfter;
  std::map<std::string, std::string> categoryFilesAfter;  // by host path; absent: no file
  std::string told;                                       // a part of what standard error says; empty: nothing
  int lasting = 0;                                        // the sets of lines told that no later run moves by itself
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"each description, its continuation lines too, made in a new file",
       A + MORE + X + B,
       {},
       {{1, "/bbs/games"}, {4, "/bbs/games"}},
       {},
       X,
       {{"/bbs/games/FILES.BBS", A + MORE + B}},
       ""},
      {"two categories",
       A + C + X,
       {},
       {{1, "/bbs/games"}, {2, "/bbs/text"}},
       {},
       X,
       {{"/bbs/games/FILES.BBS", A}, {"/bbs/text/FILES.BBS", C}},
       ""},
      {"added at the end of the category's file, found in any letter case",
       A + X,
       {{"/bbs/games/files.bbs", OLD}},
       {{1, "/bbs/games"}},
       {},
       X,
       {{"/bbs/games/files.bbs", OLD + A}},
       ""},
      {"a line there already is not added twice",
       A + B,
       {{"/bbs/games/FILES.BBS", OLD + A}},
       {{1, "/bbs/games"}, {2, "/bbs/games"}},
       {},
       "",
       {{"/bbs/games/FILES.BBS", OLD + A + B}},
       ""},
      {"a category's file without a line end at its end gets one first",
       A,
       {{"/bbs/games/FILES.BBS", "OLD.ZIP no end GAM"}},
       {{1, "/bbs/games"}},
       {},
       "",
       {{"/bbs/games/FILES.BBS", "OLD.ZIP no end GAM\r\n" + A}},
       ""},
      {"a category's file ended by a Ctrl-Z takes the lines before it",
       A,
       {{"/bbs/games/FILES.BBS", OLD + CTRLZ + "after"}},
       {{1, "/bbs/games"}},
       {},
       "",
       {{"/bbs/games/FILES.BBS", OLD + A + CTRLZ + "after"}},
       ""},
      {"a last line without its line end gets one in the category",
       X + "A.ZIP the last GAM",
       {},
       {{2, "/bbs/games"}},
       {},
       X,
       {{"/bbs/games/FILES.BBS", "A.ZIP the last GAM\r\n"}},
       ""},
      {"several descriptions for a category's file ended by a Ctrl-Z go before it, in their order",
       A + MORE + X + B,
       {{"/bbs/games/FILES.BBS", OLD + CTRLZ + "after"}},
       {{1, "/bbs/games"}, {4, "/bbs/games"}},
       {},
       X,
       {{"/bbs/games/FILES.BBS", OLD + A + MORE + B + CTRLZ + "after"}},
       ""},
      {"the bytes after a Ctrl-Z stay as they were",
       A + X + CTRLZ + "B.ZIP hidden GAM\r\n",
       {},
       {{1, "/bbs/games"}},
       {},
       X + CTRLZ + "B.ZIP hidden GAM\r\n",
       {{"/bbs/games/FILES.BBS", A}},
       ""},
      {"line ends and NULs kept to the byte",
       "A.ZIP one" + std::string(1, '\0') + " GAM\r" + "\n\n" + X,
       {},
       {{1, "/bbs/games"}},
       {},
       "\n" + X,
       {{"/bbs/games/FILES.BBS", "A.ZIP one" + std::string(1, '\0') + " GAM\r\n"}},
       ""},
      {"a line sorted twice into one category goes once",
       A + X,
       {},
       {{1, "/bbs/games"}, {1, "/bbs/games"}},
       {},
       X,
       {{"/bbs/games/FILES.BBS", A}},
       ""},
      {"two files of the name in some letter case: that category's lines stay",
       A + C,
       {{"/bbs/games/FILES.BBS", OLD}, {"/bbs/games/files.bbs", OLD}},
       {{1, "/bbs/games"}, {2, "/bbs/text"}},
       {},
       A,
       {{"/bbs/games/FILES.BBS", OLD}, {"/bbs/games/files.bbs", OLD}, {"/bbs/text/FILES.BBS", C}},
       "the descriptions of line 1 stay in it: /bbs/games holds FILES.BBS, files.bbs, more than one of its name in "
       "some letter case: keep one of them; once that is mended, copy these descriptions into it by hand, and a "
       "run then takes them out of here\n",
       1},
      {"a category's file that takes no line: its lines stay",
       A + C,
       {{"/bbs/games/FILES.BBS", OLD}},
       {{1, "/bbs/games"}, {2, "/bbs/text"}},
       [](FakeBoardFiles&, FakeDescriptionFiles& files) { files.refusals["/bbs/games/FILES.BBS"] = "disk full"; },
       A,
       {{"/bbs/games/FILES.BBS", OLD}, {"/bbs/text/FILES.BBS", C}},
       "line 1 stay in it: /bbs/games/FILES.BBS: disk full; once that is mended, copy these descriptions into it",
       1},
      {"a category's file that takes no line: the lines whose descriptions it holds leave all the same",
       A + X + B,
       {{"/bbs/games/FILES.BBS", OLD + A}},
       {{1, "/bbs/games"}, {3, "/bbs/games"}},
       [](FakeBoardFiles&, FakeDescriptionFiles& files) { files.refusals["/bbs/games/FILES.BBS"] = "disk full"; },
       X + B,
       {{"/bbs/games/FILES.BBS", OLD + A}},
       "the descriptions of line 3 stay in it: /bbs/games/FILES.BBS: disk full; once that is mended",
       1},
      {"a category's file refused without a stated reason: its lines stay all the same",
       A + C,
       {{"/bbs/games/FILES.BBS", OLD}},
       {{1, "/bbs/games"}, {2, "/bbs/text"}},
       [](FakeBoardFiles&, FakeDescriptionFiles& files) { files.refusals["/bbs/games/FILES.BBS"] = ""; },
       A,
       {{"/bbs/games/FILES.BBS", OLD}, {"/bbs/text/FILES.BBS", C}},
       "line 1 stay in it: /bbs/games/FILES.BBS: refused for no stated reason; once that is mended",
       1},
      {"a line sorted into two categories stays when one of them refuses",
       A,
       {},
       {{1, "/bbs/games"}, {1, "/bbs/more"}},
       [](FakeBoardFiles&, FakeDescriptionFiles& files) { files.refusals["/bbs/more/FILES.BBS"] = "disk full"; },
       A,
       {{"/bbs/games/FILES.BBS", A}},
       "line 1 stay in it",
       1},
      {"an upload description file held open for writing keeps its lines, which its category takes, for the next run",
       A + X,
       {},
       {{1, "/bbs/games"}},
       [](FakeBoardFiles& board, FakeDescriptionFiles&) { board.holdForWriting(kUploads, Writers::kSome); },
       A + X,
       {{"/bbs/games/FILES.BBS", A}},
       "line 1 stay in it: another process holds it open for writing (they are in their categories' files already; "
       "the next run takes them out)\n"},
      {"an upload description file that no lease can be taken on keeps its lines, in the category already, for good",
       A + X,
       {},
       {{1, "/bbs/games"}},
       [](FakeBoardFiles& board, FakeDescriptionFiles&) { board.holdForWriting(kUploads, Writers::kNoLeaseRights); },
       A + X,
       {{"/bbs/games/FILES.BBS", A}},
       "line 1 stay in it: no lease can be taken on it (they are in their categories' files already",
       1},
      {"an upload description file that cannot be replaced after all keeps its lines, in the category already",
       A + X,
       {},
       {{1, "/bbs/games"}},
       [](FakeBoardFiles&, FakeDescriptionFiles& files) { files.refusals[kUploads] = "disk full"; },
       A + X,
       {{"/bbs/games/FILES.BBS", A}},
       "line 1 stay in it: disk full (they are in their categories' files already; the next run takes them out)"},
      {"an upload description file added to since the run read it: the lines read move, the new one stays",
       A + X,
       {},
       {{1, "/bbs/games"}},
       [](FakeBoardFiles& board, FakeDescriptionFiles&) { board.rewrite(kUploads, A + X + B); },
       X + B,
       {{"/bbs/games/FILES.BBS", A}},
       ""},
      {"an upload description file rewritten since the run read it keeps every line",
       A + X,
       {},
       {{1, "/bbs/games"}},
       [](FakeBoardFiles& board, FakeDescriptionFiles&) { board.rewrite(kUploads, B + X); },
       B + X,
       {},
       "line 1 stay in it: line 1 is not the line the run read: copy these descriptions into their categories' files",
       1},
      {"an upload description file put in the place of the one read keeps every line",
       A + X,
       {},
       {{1, "/bbs/games"}},
       [](FakeBoardFiles& board, FakeDescriptionFiles&) { board.file(kUploads, A + X); },
       A + X,
       {},
       "it changed while the run read it",
       1},
      // Every description line exactly once: the whole description, its continuation lines too.
      {"a new upload under a first line its category's file holds with other continuation lines is added",
       A + V2 + X,
       {{"/bbs/games/FILES.BBS", OLD + A + MORE}},
       {{1, "/bbs/games"}},
       {},
       X,
       {{"/bbs/games/FILES.BBS", OLD + A + MORE + A + V2}},
       ""},
      {"a new upload of one line under a first line its category's file holds with a continuation line is added",
       A + X,
       {{"/bbs/games/FILES.BBS", A + MORE}},
       {{1, "/bbs/games"}},
       {},
       X,
       {{"/bbs/games/FILES.BBS", A + MORE + A}},
       ""},
      {"a whole description its category's file holds, continuation lines and all, is not added again",
       A + MORE + X,
       {{"/bbs/games/FILES.BBS", A + MORE + OLD}},
       {{1, "/bbs/games"}},
       {},
       X,
       {{"/bbs/games/FILES.BBS", A + MORE + OLD}},
       ""},
      {"a category's description file that is a second name of the upload description file: nothing doubled",
       A + X,
       {},
       {{1, "/bbs/games"}},
       [](FakeBoardFiles& board, FakeDescriptionFiles&) { board.hardLink("/bbs/games/FILES.BBS", kUploads); },
       A + X,
       {{"/bbs/games/FILES.BBS", A + X}},
       "line 1 stay in it: it has 2 names (hard links)",
       1},
      {"a category's description file with two names takes nothing",
       A + X,
       {{"/bbs/games/FILES.BBS", OLD}},
       {{1, "/bbs/games"}},
       [](FakeBoardFiles& board, FakeDescriptionFiles&) {
         board.hardLink("/bbs/more/FILES.BBS", "/bbs/games/FILES.BBS");
       },
       A + X,
       {{"/bbs/games/FILES.BBS", OLD}, {"/bbs/more/FILES.BBS", OLD}},
       "line 1 stay in it: /bbs/games/FILES.BBS: it has 2 names (hard links), and its lines would be under each: "
       "leave it one",
       1},
      {"an upload description file with two names keeps every line, and the categories take none",
       A + X,
       {},
       {{1, "/bbs/games"}},
       [](FakeBoardFiles& board, FakeDescriptionFiles&) { board.hardLink("/bbs/more/FILES.BBS", kUploads); },
       A + X,
       {{"/bbs/more/FILES.BBS", A + X}},
       "line 1 stay in it: it has 2 names (hard links), and a new file in its place would leave its old lines under "
       "the other: leave it one",
       1},
      // An upload sorted by an earlier run: its line leaves only when its category's file holds it already.
      {"an upload sorted earlier, its description in its category's file: it leaves",
       A + MORE + X,
       {{"/bbs/games/FILES.BBS", OLD + A + MORE}},
       {{1, "/bbs/games", true}},
       {},
       X,
       {{"/bbs/games/FILES.BBS", OLD + A + MORE}},
       ""},
      {
          "an upload sorted earlier, its description not in its category's file: it stays, told",
          A + X,
          {{"/bbs/games/FILES.BBS", OLD}},
          {{1, "/bbs/games", true}},
          {},
          A + X,
          {{"/bbs/games/FILES.BBS", OLD}},
          "the descriptions of line 1 stay in it: their uploads are in their categories since an earlier run, whose "
          "description files do not hold them: copy them there by hand (a run then takes them out of here), or take "
          "them out\n",
      },
      {
          "an upload sorted earlier, its category's file holding its first line only: it stays",
          A + MORE + X,
          {{"/bbs/games/FILES.BBS", A}},
          {{1, "/bbs/games", true}},
          {},
          A + MORE + X,
          {{"/bbs/games/FILES.BBS", A}},
          "line 1 stay in it: their uploads are in their categories since an earlier run",
      },
      {
          "an upload sorted earlier, its category without a description file: it stays, and none is made",
          OLD + A + X,
          {},
          {{1, "/bbs/games", true}, {2, "/bbs/games"}},
          {},
          OLD + X,
          {{"/bbs/games/FILES.BBS", A}},
          "the descriptions of line 1 stay in it: their uploads are in their categories since an earlier run",
      },
  };
  return table;
}

// The board of `c` with its files; the update told of the upload
// description file, then `c.meanwhile`, then the update.
struct Outcome {
  std::string uploads;
  std::map<std::string, std::string> categoryFiles;
  std::string told;
  std::vector<std::string> log;
  int lasting = 0;
};

// With `eachMove`, the description of each line whose upload the run moved
// is added as its move is made, before the update at the run's end, and
// `afterMove` follows each move.
using AfterMove = std::function<void(const SortedLine&, FakeBoardFiles&, FakeDescriptionFiles&)>;
Outcome runCase(const Case& c, const std::function<std::string(int)>& scanLine = {},
                const std::function<void(FakeBoardFiles&, FakeDescriptionFiles&)>& before = {}, bool eachMove = false,
                const AfterMove& afterMove = {}) {
  FakeBoardFiles board;
  FakeDescriptionFiles files(board);
  for (const char* directory : {"/bbs/games", "/bbs/text", "/bbs/more"}) board.directory(directory);
  board.file(kUploads, c.uploads);
  for (const auto& [path, bytes] : c.categoryFiles) board.file(path, bytes);
  if (before) before(board, files);
  RecordingSink errors;
  DescriptionUpdate update(board, files, errors);
  update.beforeScan("C:\\BBS\\UP\\FILES.BBS");
  const FileFacts read = board.targetFacts(kUploads);
  // The scan's lines, as the reading rules give them, upper-cased.
  const TextLines lines = splitTextLines(c.uploads);
  auto scanned = [&](int n) { return asciiUpperCased(lines.lines.at(static_cast<std::size_t>(n) - 1).content); };
  if (c.meanwhile) c.meanwhile(board, files);
  const std::function<std::string(int)> lineRead = scanLine ? scanLine : std::function<std::string(int)>(scanned);
  const std::function<bool(const FileIdentity&)> wasRead = [&](const FileIdentity& file) {
    return file == FileIdentity{read.device, read.inode};
  };
  if (eachMove) {
    for (const SortedLine& line : c.sorted) {
      update.addMoved(line, lineRead, wasRead);
      if (afterMove) afterMove(line, board, files);
    }
  }
  update.moveDescriptions(c.sorted, lineRead, wasRead);
  Outcome outcome{*board.bytesOf(kUploads), {}, errors.bytes(), files.log, update.lastingRefusals()};
  for (const char* directory : {"/bbs/games", "/bbs/text", "/bbs/more"}) {
    for (const std::string& name : board.namesIn(directory)) {
      const std::string path = std::string(directory) + "/" + name;
      outcome.categoryFiles[path] = *board.bytesOf(path);
    }
  }
  return outcome;
}

TEST(DescriptionUpdate, EachSortedDescriptionMovesToItsCategoryOrStays) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = runCase(c);
    EXPECT_EQ(outcome.uploads, c.uploadsAfter);
    EXPECT_EQ(outcome.categoryFiles, c.categoryFilesAfter);
    EXPECT_EQ(outcome.lasting, c.lasting);
    if (c.lasting != 0) {
      EXPECT_EQ(outcome.told.find("the next run"), std::string::npos) << "it is lasting: " << outcome.told;
    }
    if (c.told.empty()) {
      EXPECT_EQ(outcome.told, "");
    } else {
      EXPECT_NE(outcome.told.find(c.told), std::string::npos) << outcome.told;
      EXPECT_EQ(outcome.told.rfind("darvelo: C:\\BBS\\UP\\FILES.BBS: the descriptions of ", 0), 0u) << outcome.told;
      EXPECT_EQ(outcome.told.find('\n'), outcome.told.size() - 1) << "one line: " << outcome.told;
    }
  }
}

// Each moved upload's description added as its move is made ends every case
// as the update at the run's end alone does: the same lines in each file, in
// the same order, and the same lines told, once, at the end.
TEST(DescriptionUpdate, EachMoveAddsItsDescriptionAndTheRunsEndTheRest) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Outcome atTheEnd = runCase(c);
    const Outcome eachMove = runCase(c, {}, {}, true);
    EXPECT_EQ(eachMove.uploads, c.uploadsAfter);
    EXPECT_EQ(eachMove.categoryFiles, c.categoryFilesAfter);
    EXPECT_EQ(eachMove.told, atTheEnd.told);
    EXPECT_EQ(eachMove.lasting, c.lasting);
  }
}

// A move's description is on the disk in its category's file before the
// next move begins; the update at the run's end adds nothing more and only
// takes the lines out of the upload description file.
TEST(DescriptionUpdate, EachMoveWritesItsCategoryBeforeTheNextAndTheEndOnlyTakesTheLinesOut) {
  const Outcome outcome = runCase(cases()[1], {}, {}, true);
  EXPECT_EQ(outcome.log, (std::vector<std::string>{"tidy /bbs/games/FILES.BBS", "make /bbs/games/FILES.BBS",
                                                   "tidy /bbs/text/FILES.BBS", "make /bbs/text/FILES.BBS",
                                                   "tidy /bbs/up/FILES.BBS", "tidy /bbs/games/FILES.BBS",
                                                   "tidy /bbs/text/FILES.BBS", "replace /bbs/up/FILES.BBS"}));
  // An upload sorted by an earlier run is no move of this one: nothing is written for it.
  Case earlier = cases()[1];
  for (SortedLine& line : earlier.sorted) line.sortedBefore = true;
  for (const auto& [path, bytes] : earlier.categoryFilesAfter) earlier.categoryFiles[path] = bytes;
  EXPECT_EQ(runCase(earlier, {}, {}, true).log,
            (std::vector<std::string>{"tidy /bbs/up/FILES.BBS", "tidy /bbs/games/FILES.BBS", "tidy /bbs/text/FILES.BBS",
                                      "replace /bbs/up/FILES.BBS"}));
}

// What changes between two moves: the first move's description is in its
// category's file, and its line leaves the upload description file whenever
// the lines of later moves cannot, or is told as one the next run takes out.
TEST(DescriptionUpdate, WhatChangesBetweenMovesKeepsOnlyTheLaterLines) {
  struct BetweenCase {
    std::string name;
    std::function<void(FakeBoardFiles&, FakeDescriptionFiles&)> change;  // after the first move
    std::string uploadsAfter;
    std::string categoryAfter;
    std::vector<std::string> told;  // each a part of one line, in order
    int lasting;
  };
  const BetweenCase cases[] = {
      {"the category's file takes no more lines",
       [](FakeBoardFiles&, FakeDescriptionFiles& files) { files.refusals["/bbs/games/FILES.BBS"] = "disk full"; },
       X + B,
       A + MORE,
       {"the descriptions of line 4 stay in it: /bbs/games/FILES.BBS: disk full; once that is mended, copy these "
        "descriptions into it by hand"},
       1},
      {"another file takes the upload description file's name",
       [](FakeBoardFiles& board, FakeDescriptionFiles&) { board.file(kUploads, A + MORE + X + B); },
       A + MORE + X + B,
       A + MORE,
       {"the descriptions of line 4 stay in it: it changed while the run read it (another file took its name): copy "
        "these descriptions into their categories' files by hand",
        "the descriptions of line 1 stay in it: it changed while the run read it (another file took its name) (they "
        "are in their categories' files already; the next run takes them out)\n"},
       1},
  };
  for (const BetweenCase& between : cases) {
    SCOPED_TRACE(between.name);
    const Case c{between.name, A + MORE + X + B, {}, {{1, "/bbs/games"}, {4, "/bbs/games"}}, {}, "", {}, ""};
    const Outcome outcome =
        runCase(c, {}, {}, true, [&](const SortedLine& line, FakeBoardFiles& board, FakeDescriptionFiles& files) {
          if (line.lineNumber == 1) between.change(board, files);
        });
    EXPECT_EQ(outcome.uploads, between.uploadsAfter);
    EXPECT_EQ(outcome.categoryFiles,
              (std::map<std::string, std::string>{{"/bbs/games/FILES.BBS", between.categoryAfter}}));
    EXPECT_EQ(outcome.lasting, between.lasting);
    std::size_t at = 0;
    for (const std::string& part : between.told) {
      const std::size_t found = outcome.told.find(part, at);
      EXPECT_NE(found, std::string::npos) << part << "\n in: " << outcome.told;
      at = found == std::string::npos ? at : found + part.size();
    }
    EXPECT_EQ(static_cast<std::size_t>(std::count(outcome.told.begin(), outcome.told.end(), '\n')), between.told.size())
        << outcome.told;
  }
}

// On a network file system no lease is taken: the upload description file
// is replaced only when it is unchanged, read fresh, for the settle time (60
// seconds here), counted from its last change.
TEST(DescriptionUpdate, OnANetworkFileSystemTheUploadDescriptionFileMustHaveSettled) {
  struct SharedCase {
    Case c;
    std::int64_t clockAfter;  // seconds after the board's last change
  };
  const SharedCase cases[] = {
      {{"unchanged for the settle time", A + X, {}, {{1, "/bbs/games"}}, {}, X, {{"/bbs/games/FILES.BBS", A}}, ""}, 60},
      {{"changed a moment ago: its lines stay, its category takes them, for the next run",
        A + X,
        {},
        {{1, "/bbs/games"}},
        {},
        A + X,
        {{"/bbs/games/FILES.BBS", A}},
        "line 1 stay in it: it is on a network file system (nfs) and changed 59 seconds ago; it is replaced once "
        "unchanged for 60 seconds (--settle) (they are in their categories' files already; the next run takes them "
        "out)\n"},
       59},
      {{"written on another machine, unseen by this machine's cache",
        A + X,
        {},
        {{1, "/bbs/games"}},
        [](FakeBoardFiles& board, FakeDescriptionFiles&) {
          board.cacheFacts(kUploads);
          board.rewrite(kUploads, A + X + B);
        },
        A + X + B,
        {{"/bbs/games/FILES.BBS", A}},
        "line 1 stay in it: it changed since the run read it (they are in their categories' files already; the next "
        "run takes them out)\n"},
       3600},
  };
  for (const SharedCase& shared : cases) {
    SCOPED_TRACE(shared.c.name);
    const Outcome outcome = runCase(shared.c, {}, [&](FakeBoardFiles& board, FakeDescriptionFiles&) {
      board.shareFileSystem("/bbs/up", "nfs");
      board.clockAfterLastChange(shared.clockAfter);
    });
    EXPECT_EQ(outcome.uploads, shared.c.uploadsAfter);
    EXPECT_EQ(outcome.categoryFiles, shared.c.categoryFilesAfter);
    EXPECT_EQ(outcome.told.empty(), shared.c.told.empty()) << outcome.told;
    EXPECT_NE(outcome.told.find(shared.c.told), std::string::npos) << outcome.told;
  }
}

// The lines reach the disk in their categories before they leave the upload
// description file: every category written first, the upload description file last.
TEST(DescriptionUpdate, TheCategoriesAreWrittenBeforeTheUploadDescriptionFile) {
  const Outcome outcome = runCase(cases()[1]);
  EXPECT_EQ(outcome.log, (std::vector<std::string>{"tidy /bbs/up/FILES.BBS", "tidy /bbs/games/FILES.BBS",
                                                   "make /bbs/games/FILES.BBS", "tidy /bbs/text/FILES.BBS",
                                                   "make /bbs/text/FILES.BBS", "replace /bbs/up/FILES.BBS"}));
}

// What a replacement cut short left beside a description file (its new
// file, a second name of the old one) goes before that file is looked at:
// in the upload directory even when no line moves.
TEST(DescriptionUpdate, EachDirectoryTouchedIsTidiedFirst) {
  Case c = cases()[0];
  c.sorted.clear();
  EXPECT_EQ(runCase(c).log, (std::vector<std::string>{"tidy /bbs/up/FILES.BBS"}));
}

// A replacement cut short after the old file took its second name and
// before the new one took the name: the file has its name back before the
// scan, and the update goes on from it. A file that has its name is left.
TEST(DescriptionUpdate, AFileLeftWithoutItsNameHasItBackBeforeTheScan) {
  const Case& c = cases()[0];
  const Outcome outcome = runCase(c, {}, [&](FakeBoardFiles& board, FakeDescriptionFiles& files) {
    board.remove(kUploads);
    files.withoutName[kUploads] = c.uploads;
  });
  EXPECT_EQ(outcome.uploads, c.uploadsAfter);
  EXPECT_EQ(outcome.categoryFiles, c.categoryFilesAfter);
  EXPECT_EQ(outcome.log.front(), "recover " + std::string(kUploads));
  EXPECT_EQ(std::count(outcome.log.begin(), outcome.log.end(), "recover " + std::string(kUploads)), 1);
  const std::vector<std::string> named = runCase(c).log;
  EXPECT_EQ(std::count(named.begin(), named.end(), "recover " + std::string(kUploads)), 0)
      << "a file that has its name is left";
}

// The upload description file as a symbolic link: followed when it is the
// running user's or root's, and its target replaced; another user's is not
// followed (as the kernel's protected symlinks rule does not), and every line stays.
TEST(DescriptionUpdate, AnUploadDescriptionFileLinkedByAnotherUserIsNotFollowed) {
  struct LinkCase {
    std::uint32_t owner;
    bool followed;
  };
  for (const LinkCase& link : {LinkCase{1000, true}, LinkCase{0, true}, LinkCase{2000, false}}) {
    SCOPED_TRACE("the link's owner: " + std::to_string(link.owner));
    const Case& c = cases()[0];
    const Outcome outcome = runCase(c, {}, [&](FakeBoardFiles& board, FakeDescriptionFiles& files) {
      board.remove(kUploads);
      board.file("/bbs/real/FILES.BBS", c.uploads);
      board.link(kUploads, "/bbs/real/FILES.BBS");
      files.linkOwners[kUploads] = link.owner;
    });
    if (link.followed) {
      EXPECT_EQ(outcome.uploads, c.uploadsAfter);
      EXPECT_EQ(outcome.categoryFiles, c.categoryFilesAfter);
      EXPECT_EQ(outcome.told, "");
      EXPECT_EQ(outcome.lasting, 0);
    } else {
      EXPECT_EQ(outcome.uploads, c.uploads);
      EXPECT_TRUE(outcome.categoryFiles.empty());
      EXPECT_EQ(outcome.told,
                "darvelo: C:\\BBS\\UP\\FILES.BBS: the descriptions of lines 1, 4 stay in it: it is a symbolic link of "
                "user 2000's, which is not followed: make it a file, or a link of root's or of the user darvelo runs "
                "as\n");
      EXPECT_EQ(outcome.lasting, 1);
    }
  }
}

// A line of the file that is not the line the scan read (the rules of the
// cut and of the read disagreed) keeps every line where it was.
TEST(DescriptionUpdate, ALineThatIsNotTheLineReadKeepsEveryLine) {
  Case c = cases()[0];
  const Outcome outcome =
      runCase(c, [](int n) { return n == 4 ? std::string("B.ZIP 2 B GAME GAM") : std::string("A.ZIP 1 A GAME GAM"); });
  EXPECT_EQ(outcome.uploads, c.uploads);
  // No category file was even made, so every line has to be checked before the first write.
  EXPECT_TRUE(outcome.categoryFiles.empty());
  EXPECT_NE(outcome.told.find("line 4 is not the line the run read"), std::string::npos) << outcome.told;
}

// A run that ends between the two writes leaves the lines in both files; the
// next run finds their uploads sorted and takes them out, adding nothing twice.
TEST(DescriptionUpdate, TheNextRunFinishesAnUpdateCutShort) {
  // A copy, because the table is shared by all tests and this one changes the row.
  Case c = cases()[0];
  c.categoryFiles = {{"/bbs/games/FILES.BBS", A + MORE}};
  const Outcome outcome = runCase(c);
  EXPECT_EQ(outcome.uploads, X);
  // Only B is added, and A with its continuation line is recognised as there already; adding
  // without that look would give A + MORE + A + MORE + B.
  EXPECT_EQ(outcome.categoryFiles.at("/bbs/games/FILES.BBS"), A + MORE + B);
}

}  // namespace
}  // namespace darvelo
