// The descriptions that follow their files, on an in-memory board: what goes
// into each category's description file, what stays in the upload
// description file, in which order the files are written, and what is told
// when lines stay.
#include "sorter/description_update.h"

#include <gtest/gtest.h>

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
const std::string CTRLZ = "\x1a";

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
       "the descriptions of line 1 stay in it: /bbs/games holds FILES.BBS, files.bbs, more than one"},
      {"a category's file that takes no line: its lines stay",
       A + C,
       {{"/bbs/games/FILES.BBS", OLD}},
       {{1, "/bbs/games"}, {2, "/bbs/text"}},
       [](FakeBoardFiles&, FakeDescriptionFiles& files) { files.refusals["/bbs/games/FILES.BBS"] = "disk full"; },
       A,
       {{"/bbs/games/FILES.BBS", OLD}, {"/bbs/text/FILES.BBS", C}},
       "line 1 stay in it: /bbs/games/FILES.BBS: disk full; the next run moves them"},
      {"a category's file refused without a stated reason: its lines stay all the same",
       A + C,
       {{"/bbs/games/FILES.BBS", OLD}},
       {{1, "/bbs/games"}, {2, "/bbs/text"}},
       [](FakeBoardFiles&, FakeDescriptionFiles& files) { files.refusals["/bbs/games/FILES.BBS"] = ""; },
       A,
       {{"/bbs/games/FILES.BBS", OLD}, {"/bbs/text/FILES.BBS", C}},
       "line 1 stay in it: /bbs/games/FILES.BBS: refused for no stated reason; the next run moves them"},
      {"a line sorted into two categories stays when one of them refuses",
       A,
       {},
       {{1, "/bbs/games"}, {1, "/bbs/more"}},
       [](FakeBoardFiles&, FakeDescriptionFiles& files) { files.refusals["/bbs/more/FILES.BBS"] = "disk full"; },
       A,
       {{"/bbs/games/FILES.BBS", A}},
       "line 1 stay in it"},
      {"an upload description file held open for writing keeps its lines, and the category takes none",
       A + X,
       {},
       {{1, "/bbs/games"}},
       [](FakeBoardFiles& board, FakeDescriptionFiles&) { board.holdForWriting(kUploads, Writers::kSome); },
       A + X,
       {},
       "line 1 stay in it: another process holds it open for writing\n"},
      {"an upload description file that cannot be replaced after all keeps its lines, in the category already",
       A + X,
       {},
       {{1, "/bbs/games"}},
       [](FakeBoardFiles&, FakeDescriptionFiles& files) { files.refusals[kUploads] = "disk full"; },
       A + X,
       {{"/bbs/games/FILES.BBS", A}},
       "line 1 stay in it: disk full (they are in their categories' files already; the next run takes them out)"},
      {"an upload description file written since the run read it keeps every line",
       A + X,
       {},
       {{1, "/bbs/games"}},
       [](FakeBoardFiles& board, FakeDescriptionFiles&) { board.rewrite(kUploads, A + X + B); },
       A + X + B,
       {},
       "line 1 stay in it: it changed while the run read it"},
      {"an upload description file put in the place of the one read keeps every line",
       A + X,
       {},
       {{1, "/bbs/games"}},
       [](FakeBoardFiles& board, FakeDescriptionFiles&) { board.file(kUploads, A + X); },
       A + X,
       {},
       "it changed while the run read it"},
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
};

Outcome runCase(const Case& c, const std::function<std::string(int)>& scanLine = {},
                const std::function<void(FakeBoardFiles&)>& before = {}) {
  FakeBoardFiles board;
  FakeDescriptionFiles files(board);
  for (const char* directory : {"/bbs/games", "/bbs/text", "/bbs/more"}) board.directory(directory);
  board.file(kUploads, c.uploads);
  for (const auto& [path, bytes] : c.categoryFiles) board.file(path, bytes);
  if (before) before(board);
  RecordingSink errors;
  DescriptionUpdate update(board, files, errors);
  update.beforeScan("C:\\BBS\\UP\\FILES.BBS");
  const FileFacts read = board.entryFacts(kUploads);
  // The scan's lines, as the reading rules give them, upper-cased.
  const TextLines lines = splitTextLines(c.uploads);
  auto scanned = [&](int n) { return asciiUpperCased(lines.lines.at(static_cast<std::size_t>(n) - 1).content); };
  if (c.meanwhile) c.meanwhile(board, files);
  update.moveDescriptions(c.sorted, scanLine ? scanLine : std::function<std::string(int)>(scanned),
                          [&](const FileIdentity& file) {
                            return file == FileIdentity{read.device, read.inode};
                          });
  Outcome outcome{*board.bytesOf(kUploads), {}, errors.bytes(), files.log};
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
    if (c.told.empty()) {
      EXPECT_EQ(outcome.told, "");
    } else {
      EXPECT_NE(outcome.told.find(c.told), std::string::npos) << outcome.told;
      EXPECT_EQ(outcome.told.rfind("darvelo: C:\\BBS\\UP\\FILES.BBS: the descriptions of ", 0), 0u) << outcome.told;
      EXPECT_EQ(outcome.told.find('\n'), outcome.told.size() - 1) << "one line: " << outcome.told;
    }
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
      {{"changed a moment ago: its lines stay, and the category takes none",
        A + X,
        {},
        {{1, "/bbs/games"}},
        {},
        A + X,
        {},
        "line 1 stay in it: it is on a network file system (nfs) and changed 59 seconds ago; it is replaced once "
        "unchanged for 60 seconds (--settle)\n"},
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
        {},
        "line 1 stay in it: it changed since the run read it; the next run moves them\n"},
       3600},
  };
  for (const SharedCase& shared : cases) {
    SCOPED_TRACE(shared.c.name);
    const Outcome outcome = runCase(shared.c, {}, [&](FakeBoardFiles& board) {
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
  EXPECT_EQ(outcome.log, (std::vector<std::string>{"make /bbs/games/FILES.BBS", "make /bbs/text/FILES.BBS",
                                                   "replace /bbs/up/FILES.BBS"}));
}

// A line of the file that is not the line the scan read (the rules of the
// cut and of the read disagreed) keeps every line where it was.
TEST(DescriptionUpdate, ALineThatIsNotTheLineReadKeepsEveryLine) {
  Case c = cases()[0];
  const Outcome outcome =
      runCase(c, [](int n) { return n == 4 ? std::string("B.ZIP 2 B GAME GAM") : std::string("A.ZIP 1 A GAME GAM"); });
  EXPECT_EQ(outcome.uploads, c.uploads);
  EXPECT_TRUE(outcome.categoryFiles.empty());
  EXPECT_NE(outcome.told.find("line 4 is not the line the run read"), std::string::npos) << outcome.told;
}

// A run that ends between the two writes leaves the lines in both files; the
// next run finds their uploads sorted and takes them out, adding nothing twice.
TEST(DescriptionUpdate, TheNextRunFinishesAnUpdateCutShort) {
  Case c = cases()[0];
  c.categoryFiles = {{"/bbs/games/FILES.BBS", A + MORE}};
  const Outcome outcome = runCase(c);
  EXPECT_EQ(outcome.uploads, X);
  EXPECT_EQ(outcome.categoryFiles.at("/bbs/games/FILES.BBS"), A + MORE + B);
}

}  // namespace
}  // namespace darvelo
