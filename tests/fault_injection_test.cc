// Moves that meet a fault of the real file system: a full or read-only
// destination, a missing one, a name already taken, the upload directory
// itself as the destination, a description file that changes while it is
// read, a board with more uploads than one run moves. In every case the
// uploads stay complete (where they were, or moved whole) and nothing else
// is touched.
//
// The mounts need root; as another user those tests skip. A test that mounts
// runs in a mount namespace of its own when it can, and unmounts in any case
// when it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "testing/scoped_mount.h"
#include "testing/upload_board.h"
#include "textio/host_path.h"

namespace darvelo::testing {
namespace {

#define SKIP_UNLESS_ROOT()                                                                            \
  do {                                                                                                \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount the faulty destination (run as root)"; \
  } while (false)

// The facts that tell whether a file was touched.
struct FileState {
  std::optional<std::string> bytes;
  ino_t inode = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const FileState&) const = default;
};

FileState stateOf(const std::filesystem::path& path) {
  FileState state;
  state.bytes = readWholeFile(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    state.inode = st.st_ino;
    state.modifiedNanoseconds = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  }
  return state;
}

// The upload is where it was, whole, and not in `destination`.
void expectKept(const UploadBoard& board, const Upload& upload, const std::filesystem::path& destination) {
  EXPECT_TRUE(readWholeFile(board.uploads() / upload.name) == upload.bytes)
      << upload.name << " is not complete in the upload directory";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(destination / upload.name)))
      << upload.name << " appeared in " << destination;
}

// The upload is whole in `destination` and gone from the upload directory.
void expectMoved(const UploadBoard& board, const Upload& upload, const std::filesystem::path& destination) {
  EXPECT_TRUE(readWholeFile(destination / upload.name) == upload.bytes)
      << upload.name << " is not complete in " << destination;
  EXPECT_FALSE(readWholeFile(board.uploads() / upload.name)) << upload.name << " is still in the upload directory";
}

void expectNoTemporaries(const std::filesystem::path& directory) {
  EXPECT_EQ(temporariesIn(directory), std::vector<std::string>{}) << "in " << directory;
}

// A run of darvelo on `board`, which is to end with `expectedStatus`.
ProgramResult runExpecting(const UploadBoard& board, int expectedStatus = 0) {
  ProgramResult run = board.run();
  EXPECT_EQ(run.exitStatus, expectedStatus) << run.output << run.errors;
  return run;
}

Upload upload(const std::string& name, const std::string& code, std::size_t size) {
  return {name, code, patternBytes(std::hash<std::string>{}(name), size)};
}

// Fills the file system of `directory` until a write finds no space left.
void fillUp(const std::filesystem::path& directory) {
  const int fd = ::open((directory / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  const int error = errno;
  ::close(fd);
  ASSERT_EQ(error, ENOSPC);
}

// A destination "full" (code FUL) on a tmpfs of its own.
class FullDestination : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    full = board.addDestination("full", "FUL");
  }
  // Mounts the tmpfs with `options`; false when it cannot (the reason in mount.error()).
  bool mounted(const std::string& options) { return mount.tmpfs(full, options); }

  UploadBoard board;
  std::filesystem::path full;
  ScopedMount mount;
};

TEST_F(FullDestination, TooLargeAnUploadStaysAndASmallOneStillMoves) {
  if (!mounted("size=1m")) GTEST_SKIP() << "cannot mount a tmpfs: " << mount.error();
  const Upload big = upload("BIG.ZIP", "FUL", 3 << 20);
  const Upload small = upload("SMALL.ZIP", "FUL", 10000);
  board.addUpload(big);
  board.addUpload(small);
  board.writeTables();

  const ProgramResult run = runExpecting(board, 2);
  EXPECT_NE(run.errors.find("No space left on device"), std::string::npos) << run.errors;
  expectKept(board, big, full);
  expectMoved(board, small, full);
  expectNoTemporaries(full);
  EXPECT_EQ(joinLines(boardFaults(board, false)), "");
}

TEST_F(FullDestination, AFullFileSystemTakesNoByteAndKeepsEveryUpload) {
  if (!mounted("size=256k")) GTEST_SKIP() << "cannot mount a tmpfs: " << mount.error();
  fillUp(full);
  const std::string filler = *readWholeFile(full / "filler");
  const Upload tiny = upload("TINY.TXT", "FUL", 100);
  const Upload page = upload("PAGE.TXT", "FUL", 4096);
  board.addUpload(tiny);
  board.addUpload(page);
  board.writeTables();

  const ProgramResult run = runExpecting(board, 2);
  expectKept(board, tiny, full);
  expectKept(board, page, full);
  EXPECT_EQ(entryNames(full), std::vector<std::string>{"filler"}) << "no temporary left";
  EXPECT_TRUE(readWholeFile(full / "filler") == filler);
}

TEST_F(FullDestination, NoInodeLeftForTheTemporary) {
  // The root directory takes the one inode.
  if (!mounted("size=1m,nr_inodes=1")) GTEST_SKIP() << "cannot mount a tmpfs: " << mount.error();
  const Upload one = upload("ONE.ARC", "FUL", 5000);
  board.addUpload(one);
  board.writeTables();

  const ProgramResult run = runExpecting(board, 2);
  EXPECT_NE(run.errors.find("No space left on device"), std::string::npos) << run.errors;
  expectKept(board, one, full);
  EXPECT_TRUE(entryNames(full).empty());
}

TEST(ReadOnlyDestination, NothingIsWrittenAndTheUploadsStay) {
  SKIP_UNLESS_ROOT();
  UploadBoard board;
  const auto locked = board.addDestination("locked", "ROF");
  const auto open = board.addDestination("open", "OPN");
  std::ofstream(locked / "OLD.ZIP", std::ios::binary) << "an older file";
  const FileState old = stateOf(locked / "OLD.ZIP");
  ScopedMount mount;
  if (!mount.readOnly(locked)) GTEST_SKIP() << "cannot make a read-only bind mount: " << mount.error();
  const Upload first = upload("FIRST.ZIP", "ROF", 70000);
  const Upload elsewhere = upload("ELSE.ZIP", "OPN", 123);
  const Upload second = upload("SECOND.ZIP", "ROF", 1);
  for (const auto& u : {first, elsewhere, second}) board.addUpload(u);
  board.writeTables();

  const ProgramResult run = runExpecting(board, 2);
  EXPECT_NE(run.errors.find("Read-only file system"), std::string::npos) << run.errors;
  expectKept(board, first, locked);
  expectKept(board, second, locked);
  expectMoved(board, elsewhere, open);
  EXPECT_EQ(entryNames(locked), std::vector<std::string>{"OLD.ZIP"});
  EXPECT_EQ(stateOf(locked / "OLD.ZIP"), old);
  EXPECT_EQ(entryNames(board.uploads()), (std::vector<std::string>{"FILES.BBS", "FIRST.ZIP", "SECOND.ZIP"}));
}

TEST(MissingDestination, TheUploadStaysAndNoDirectoryIsMade) {
  UploadBoard board;
  const auto gone = board.root() / "gone";
  board.addRoute(gone, "GON");
  const Upload lost = upload("LOST.ZIP", "GON", 2048);
  board.addUpload(lost);
  board.writeTables();

  const ProgramResult run = runExpecting(board, 2);
  // sort.dat's texts are upper-cased as the run reads them.
  EXPECT_NE(run.errors.find("/LOST.ZIP not moved: the destination "), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("/GONE/ is not an existing directory\n"), std::string::npos) << run.errors;
  EXPECT_TRUE(readWholeFile(board.uploads() / lost.name) == lost.bytes);
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_EQ(joinLines(boardFaults(board, false)), "");
}

TEST(TakenName, TheExistingEntryIsUntouchedAndTheUploadKept) {
  UploadBoard board;
  const auto games = board.addDestination("games", "GAM");
  // The same name; the same name in other letters; a directory; a dangling
  // link (whose target must not be made).
  std::ofstream(games / "SAME.ZIP", std::ios::binary) << "the board's older SAME.ZIP";
  std::ofstream(games / "case.zip", std::ios::binary) << "an older case.zip";
  std::filesystem::create_directory(games / "DIR.ZIP");
  std::filesystem::create_symlink(board.root() / "outside", games / "LINK.ZIP");
  const FileState same = stateOf(games / "SAME.ZIP");
  const FileState otherCase = stateOf(games / "case.zip");
  const std::vector<std::string> before = entryNames(games);
  const Upload uploads[] = {upload("SAME.ZIP", "GAM", 4096 * 3), upload("CASE.ZIP", "GAM", 50),
                            upload("DIR.ZIP", "GAM", 60), upload("LINK.ZIP", "GAM", 70), upload("FREE.ZIP", "GAM", 80)};
  for (const auto& u : uploads) board.addUpload(u);
  board.writeTables();

  const ProgramResult run = runExpecting(board, 2);
  // A file of the running user's that a copy could have left is said to be one, with what to do.
  const std::string mayBeLeftOver = " bytes of this user's that are not the upload's ";
  for (const std::string& said :
       std::vector<std::string>{"SAME.ZIP, 26" + mayBeLeftOver + "12288 (", "case.zip, 17" + mayBeLeftOver + "50 (",
                                "DIR.ZIP\n", "LINK.ZIP\n"}) {
    EXPECT_NE(run.errors.find(" already holds " + said), std::string::npos) << said << run.errors;
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(readWholeFile(board.uploads() / uploads[i].name) == uploads[i].bytes) << uploads[i].name;
  }
  expectMoved(board, uploads[4], games);
  EXPECT_EQ(stateOf(games / "SAME.ZIP"), same);
  EXPECT_EQ(stateOf(games / "case.zip"), otherCase);
  EXPECT_TRUE(std::filesystem::is_directory(games / "DIR.ZIP"));
  EXPECT_TRUE(std::filesystem::is_empty(games / "DIR.ZIP"));
  EXPECT_TRUE(std::filesystem::is_symlink(games / "LINK.ZIP"));
  EXPECT_FALSE(std::filesystem::exists(board.root() / "outside"));
  std::vector<std::string> after = before;
  after.push_back("FREE.ZIP");
  std::sort(after.begin(), after.end());
  EXPECT_EQ(entryNames(games), after);
}

TEST(DestinationIsTheUploadDirectory, EverySpellingKeepsTheUploadUnchanged) {
  UploadBoard board;
  std::filesystem::create_directory_symlink(board.uploads(), board.root() / "alias");
  // The upload directory as a host path, in DOS form in capitals, and through a link.
  const std::string dos = "C:" + dosPathOf(board.uploads().string()) + "\\";
  board.addRoute(board.uploads(), "SLF");
  board.addRoute(dos, "DOS");
  board.addRoute(board.root() / "alias", "LNK");
  const Upload uploads[] = {upload("SELF.ZIP", "SLF", 9000), upload("DOSFORM.ZIP", "DOS", 10),
                            upload("LINKED.ZIP", "LNK", 100000)};
  std::vector<FileState> before;
  for (const auto& u : uploads) {
    board.addUpload(u);
    before.push_back(stateOf(board.uploads() / u.name));
  }
  board.writeTables();

  const ProgramResult run = runExpecting(board, 2);
  EXPECT_NE(run.output.find("Moving"), std::string::npos) << "the moves were tried";
  EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 3) << run.errors;
  EXPECT_NE(run.errors.find("is the upload directory"), std::string::npos) << run.errors;
  for (std::size_t i = 0; i < std::size(uploads); ++i) {
    EXPECT_EQ(stateOf(board.uploads() / uploads[i].name), before[i]) << uploads[i].name;
  }
  std::vector<std::string> names{"FILES.BBS"};
  for (const auto& u : uploads) names.push_back(u.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(entryNames(board.uploads()), names) << "nothing added, nothing taken";
}

TEST(MoveLimit, TheTwentySixthUploadStaysWhereItIs) {
  UploadBoard board;
  const auto files = board.addDestination("files", "ALL");
  for (int i = 1; i <= 26; ++i) board.addUpload(upload("U" + std::to_string(i) + ".ZIP", "ALL", 1000u + i));
  board.writeTables();

  // Stopped at the run's limit with every move made: run it again for the rest.
  const ProgramResult run = runExpecting(board, 3);
  EXPECT_NE(run.output.find("Illegal function call"), std::string::npos) << run.output;
  for (int i = 0; i < 25; ++i) expectMoved(board, board.uploadList()[i], files);
  expectKept(board, board.uploadList()[25], files);
  EXPECT_EQ(joinLines(boardFaults(board, false)), "");
}

// A board of three uploads, all for "games".
struct ThreeUploads {
  ThreeUploads() {
    games = board.addDestination("games", "GAM");
    for (const char* name : {"ALPHA.ZIP", "BRAVO.ZIP", "CHARLIE.ZIP"}) board.addUpload(upload(name, "GAM", 40000));
  }
  const Upload& operator[](std::size_t i) const { return board.uploadList()[i]; }
  std::string line(std::size_t i) const { return UploadBoard::descriptionLine((*this)[i]); }
  UploadBoard board;
  std::filesystem::path games;
};

// The writing end of the pipe `path`, opened once `run` has opened the reading
// end; -1 when darvelo ended first.
int openPipeForWriting(const std::filesystem::path& path, ChildProcess& run) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, 0);
      return fd;
    }
    if (errno != ENXIO || run.ended()) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void writeAll(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << std::strerror(errno);
}

// Waits (up to a generous bound) until `upload` has left the upload directory.
bool waitUntilMoved(const UploadBoard& board, const Upload& upload) {
  for (int i = 0; i < 2000; ++i) {
    if (!std::filesystem::exists(board.uploads() / upload.name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ChangingDescription, LinesFedThroughAPipeOneByOne) {
  ThreeUploads b;
  b.board.writeSortTable();
  ASSERT_EQ(::mkfifo(b.board.descriptionFile().c_str(), 0600), 0) << std::strerror(errno);
  ChildProcess run(b.board.launch());
  const int pipe = openPipeForWriting(b.board.descriptionFile(), run);
  ASSERT_GE(pipe, 0) << "darvelo ended before it opened the description file: " << run.output() << run.errors();
  writeAll(pipe, b.line(0));
  const bool firstMoved = waitUntilMoved(b.board, b[0]);
  // The same upload again (moved already), one that is not there, the next one,
  // and the last cut short without its line end.
  writeAll(pipe, b.line(0) + "GHOST.ZIP 1 Never uploaded GAM\r\n" + b.line(1));
  const bool secondMoved = waitUntilMoved(b.board, b[1]);
  const std::string last = b.line(2);
  writeAll(pipe, last.substr(0, last.size() - 2));
  ::close(pipe);
  EXPECT_TRUE(firstMoved);
  EXPECT_TRUE(secondMoved);
  EXPECT_EQ(run.wait().exitStatus, 2) << "the ghost was a move not made; the upload moved already is passed over"
                                      << run.output() << run.errors();
  expectMoved(b.board, b[0], b.games);
  expectMoved(b.board, b[1], b.games);
  EXPECT_FALSE(std::filesystem::exists(b.games / "GHOST.ZIP"));
  EXPECT_EQ(joinLines(boardFaults(b.board, false)), "") << "the line cut short moves whole or not at all";
}

TEST(ChangingDescription, AppendedAndCutShortBetweenRuns) {
  ThreeUploads b;
  b.board.writeTables();
  // First only the first line and the start of the second, which has no
  // blank: the name cannot be taken from it, and the run fails there.
  const std::string half = b.line(1).substr(0, 6);
  b.board.writeDescription(b.line(0) + half);
  ProgramResult run = runExpecting(b.board, 1);
  EXPECT_NE(run.output.find("Illegal function call"), std::string::npos) << run.output;
  expectMoved(b.board, b[0], b.games);
  expectKept(b.board, b[1], b.games);
  expectKept(b.board, b[2], b.games);
  EXPECT_EQ(joinLines(boardFaults(b.board, false)), "");

  // Then all of it: the first upload is sorted already and passed over, the others move.
  b.board.writeDescription(b.line(0) + b.line(1) + b.line(2));
  runExpecting(b.board, 0);
  for (std::size_t i = 0; i < 3; ++i) expectMoved(b.board, b[i], b.games);

  // Then an empty file: it lists no upload, the run ends by the program end,
  // nothing is moved and nothing lost.
  b.board.writeDescription("");
  run = runExpecting(b.board, 0);
  EXPECT_EQ(run.output.find("Input past end of file"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Moving"), std::string::npos) << run.output;
  EXPECT_EQ(joinLines(boardFaults(b.board, false)), "");
  for (std::size_t i = 0; i < 3; ++i) expectMoved(b.board, b[i], b.games);
}

TEST(ChangingDescription, RewrittenWhileARunReadsIt) {
  ThreeUploads b;
  for (const char* name : {"DELTA.ZIP", "ECHO.ZIP"}) b.board.addUpload(upload(name, "GAM", 3 << 20));
  b.board.writeTables();
  const std::string whole = *b.board.description();
  {
    ChildProcess run(b.board.launch());
    ASSERT_TRUE(waitUntilMoved(b.board, b[0]));
    // Cut to nothing, then written anew in another order, while darvelo reads it.
    { std::ofstream cut(b.board.descriptionFile(), std::ios::binary | std::ios::trunc); }
    b.board.writeDescription(UploadBoard::descriptionLine(b.board.uploadList()[4]) + b.line(2) + b.line(0));
    run.wait();
  }
  EXPECT_EQ(joinLines(boardFaults(b.board, false)), "");
  // A run with every line finishes the job (the uploads moved already are passed over).
  b.board.writeDescription(whole);
  runExpecting(b.board, 0);
  for (const auto& u : b.board.uploadList()) {
    EXPECT_TRUE(readWholeFile(b.games / u.name) == u.bytes) << u.name;
  }
  expectNoTemporaries(b.games);
}

}  // namespace
}  // namespace darvelo::testing
