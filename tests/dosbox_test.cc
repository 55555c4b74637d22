// Boards sorted with a real DOS-era command shell as COMSPEC: DOSBox's,
// through tests/dosbox_interpreter.sh, which runs each command text with the
// board's root as drive C:. Every file of the board is checked by the hash
// of its bytes after the run, and so is the run's exit status.
//
// The sort tables name their directories by relative DOS paths (UP\,
// GAMES\), which mean the same to darvelo, started in the board's root, and
// to DOSBox, whose current directory is C:\, that root.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "testing/board_snapshot.h"
#include "testing/child_process.h"
#include "testing/scoped_mount.h"
#include "testing/upload_board.h"

namespace darvelo {
namespace {

namespace fs = std::filesystem;
using testing::Upload;
using testing::UploadBoard;

// Whether `program` is an executable file in a directory of PATH.
bool inPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t end = rest.find(':');
    const std::string directory(rest.substr(0, end));
    if (!directory.empty() && ::access((directory + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// A board for the DOS shell: its uploads and categories, the sort table's
// lines, what else lies in it, and where each upload is to end.
struct DosBoard {
  UploadBoard board;
  std::string routes;                        // the routing lines of sort.dat
  std::map<std::string, std::string> moves;  // from, to: paths below the board's root

  /// Category `directory` (made when `made`) for `code`, named `dosName` in sort.dat.
  void category(const std::string& directory, const std::string& code, const std::string& dosName, bool made = true) {
    if (made) fs::create_directories(board.root() / directory);
    routes += dosName + "\\," + code + "\r\n";
  }
  /// An upload listed for `code`; `moved`: it is to end in `directory`.
  void upload(const std::string& name, const std::string& code, const std::string& directory = "") {
    board.addUpload({name, code, testing::patternBytes(std::hash<std::string>{}(name), 3000 + name.size())});
    if (!directory.empty()) moves["up/" + name] = directory + "/" + name;
  }
  /// A file that no description line lists, `relative` below the root.
  void file(const std::string& relative, const std::string& bytes) const {
    fs::create_directories((board.root() / relative).parent_path());
    std::ofstream(board.root() / relative, std::ios::binary) << bytes;
  }
  void writeTables() {
    std::string description;
    for (const Upload& upload : board.uploadList()) description += UploadBoard::descriptionLine(upload);
    board.writeDescription(description);
    std::ofstream(board.root() / "sort.dat", std::ios::binary) << "UP\\\r\nUP\\FILES.BBS\r\n" << routes;
  }
};

// One board of the table.
struct Row {
  const char* name;
  void (*build)(DosBoard&);
  int exitStatus;
  std::vector<std::string> ignored{};  // the board's own files that the shell may change (not uploads)
  bool readOnlyUploads = false;
  const char* warned = nullptr;  // what standard error must name, when anything
};

const Row kRows[] = {
    {"OrdinaryMoves",
     [](DosBoard& b) {
       b.category("games", "GAM", "GAMES");
       b.category("text", "TXT", "TEXT");
       b.upload("A.ZIP", "GAM", "games");
       b.upload("NOTES.TXT", "TXT", "text");
     },
     0},
    {"ANameTakenInTheCategory",
     [](DosBoard& b) {
       b.category("games", "GAM", "GAMES");
       b.file("games/A.ZIP", "an earlier upload of that name");
       b.upload("A.ZIP", "GAM");
       b.upload("B.ZIP", "GAM", "games");
     },
     2},
    {"AMissingCategory",
     [](DosBoard& b) {
       b.category("games", "GAM", "GAMES");
       b.category("text", "TXT", "TEXT", false);
       b.upload("NOTES.TXT", "TXT");
       b.upload("B.ZIP", "GAM", "games");
     },
     2},
    // DOSBox gives ALPHABETA.ZIP the short name ALPHAB~1.ZIP: its COPY and DEL take both.
    {"ANameWithATilde",
     [](DosBoard& b) {
       b.category("games", "GAM", "GAMES");
       b.upload("ALPHAB~1.ZIP", "GAM");
       b.file("up/ALPHABETA.ZIP", "another caller's upload, not yet described");
     },
     2},  // passed over for good
    // A DOS shell reads NUL and CON as devices: its COPY spins or waits for a key for ever.
    {"DeviceNames",
     [](DosBoard& b) {
       b.category("games", "GAM", "GAMES");
       b.category("text", "TXT", "TEXT");
       b.upload("NUL.ZIP", "GAM");
       b.upload("CON.TXT", "TXT");
     },
     2},  // passed over for good
    // DOSBox reads GAMESARCHIVE as GAMESARC, the board root's own file, which
    // its COPY overwrites; the upload stays where it was.
    {"ALongDirectoryName",
     [](DosBoard& b) {
       b.category("gamesarchive", "GAM", "GAMESARCHIVE");
       b.file("GAMESARC", "the operator's file");
       b.upload("A.ZIP", "GAM");
     },
     2,
     {"GAMESARC"},
     false,
     "warning: a DOS interpreter reads GAMESARCHIVE as another name"},
    // DOSBox's DEL says "Unable to delete" and ends 0: the upload is in both places.
    {"AReadOnlyUploadDirectory",
     [](DosBoard& b) {
       b.category("games", "GAM", "GAMES");
       b.upload("A.ZIP", "GAM");
       b.moves["up/A.ZIP"] = "games/A.ZIP";  // the copy is made; the upload stays too
     },
     2,
     {},
     true},
    // DOSBox reads REPORT.DOCX as REPORT.DOC, here another user's file that
    // no one may read but its owner: the upload is passed over, and nothing
    // of REPORT.DOC reaches the category.
    {"ANameLongerThanDos83BesideAnotherUsersFile",
     [](DosBoard& b) {
       b.category("games", "GAM", "GAMES");
       b.upload("REPORT.DOCX", "GAM");
       b.upload("B.ZIP", "GAM", "games");
       b.file("up/REPORT.DOC", "another user's report, for no one else's eyes");
       const fs::path other = b.board.root() / "up" / "REPORT.DOC";
       [[maybe_unused]] const int owned = ::chown(other.c_str(), 65534, 65534);  // only the superuser may give it away
       fs::permissions(other, fs::perms::owner_read | fs::perms::owner_write);
     },
     2,  // no later run moves it until it is renamed: a night a scheduler must hear of
     {},
     false,
     "REPORT.DOCX passed over: its name is not a DOS 8.3 name, and a DOS-era interpreter (COMSPEC names another "
     "than darvelo-cmd) reads it as another file's, REPORT.DOC"},
    // Given P1.ZIP, DOSBox may copy and delete another caller's p1.zip.
    {"CaseTwins",
     [](DosBoard& b) {
       b.category("games", "GAM", "GAMES");
       b.upload("P1.ZIP", "GAM");
       b.file("up/p1.zip", "another caller's upload");
     },
     2},
};

// A row by its name in a failure's message.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class DosBoxBoards : public ::testing::TestWithParam<Row> {};

TEST_P(DosBoxBoards, EveryFileByHashAndTheExitStatus) {
  if (!inPath("dosbox")) GTEST_SKIP() << "no dosbox (Debian's dosbox package, which tools/deps.sh installs)";
  const Row& row = GetParam();
  DosBoard b;
  row.build(b);
  b.writeTables();
  testing::ScopedMount readOnly;
  if (row.readOnlyUploads && !readOnly.readOnly(b.board.uploads())) {
    GTEST_SKIP() << "cannot make the upload directory read-only: " << readOnly.error();
  }
  std::map<std::string, std::string> expected = testing::snapshot(b.board.root());
  const auto copiedOnly = row.readOnlyUploads;
  for (const auto& [from, to] : b.moves) {
    expected[to] = expected.at(from);
    if (!copiedOnly) expected.erase(from);
  }

  testing::Launch launch = b.board.launch();
  launch.environment["COMSPEC"] = DARVELO_DOSBOX_INTERPRETER;
  launch.environment["DARVELO_DOS_ROOT"] = b.board.root().string();
  launch.environment["DARVELO_DOS_TIMEOUT"] = "20";
  const testing::ProgramResult run = testing::runProgram(launch);

  EXPECT_EQ(run.exitStatus, row.exitStatus) << run.output << run.errors;
  if (row.warned != nullptr) {
    EXPECT_NE(run.errors.find(row.warned), std::string::npos) << run.errors;
  }
  std::map<std::string, std::string> found = testing::snapshot(b.board.root());
  for (const std::string& name : row.ignored) {
    expected.erase(name);
    found.erase(name);
  }
  EXPECT_EQ(found, expected) << "found:\n"
                             << testing::listed(found) << "expected:\n"
                             << testing::listed(expected) << run.errors;
}

INSTANTIATE_TEST_SUITE_P(Boards, DosBoxBoards, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace darvelo
