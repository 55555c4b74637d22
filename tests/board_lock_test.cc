// One run at a time per board: two runs started together, a dry run and TEST
// beside a run that holds the board, a waiting run ended by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/posix/posix_board_lock.h"
#include "testing/child_process.h"
#include "testing/file_contents.h"
#include "testing/scoped_mount.h"
#include "testing/temp_tree.h"
#include "testing/upload_board.h"

namespace darvelo {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::Launch;
using testing::placeOf;
using testing::ProgramResult;
using testing::TempTree;
using testing::Upload;
using testing::UploadBoard;

constexpr const char* kWaiting = "; waiting for it to end\n";

int timesIn(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A board of `count` uploads for one category.
void fill(UploadBoard& board, int count) {
  board.addDestination("games", "GAM");
  for (int i = 1; i <= count; ++i) {
    const std::string name = "U" + std::to_string(10 + i) + ".ZIP";
    board.addUpload({name, "GAM", testing::patternBytes(static_cast<std::uint64_t>(i), 3000)});
  }
  board.writeTables();
}

// The lock of another run, taken by the test itself as a run takes it.
class OtherRun {
 public:
  enum class Kind { kWriter, kReader };
  explicit OtherRun(const fs::path& sortFile, Kind kind = Kind::kWriter)
      : fd_(::open(sortFile.c_str(), (kind == Kind::kWriter ? O_RDWR : O_RDONLY) | O_CLOEXEC)) {
    if (fd_ < 0) return;
    if (kind == Kind::kReader) {
      held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
      return;
    }
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(kBoardLockOffset);
    range.l_len = 1;
    held_ = ::fcntl(fd_, F_OFD_SETLK, &range) == 0;
  }
  ~OtherRun() { end(); }
  OtherRun(const OtherRun&) = delete;
  OtherRun& operator=(const OtherRun&) = delete;
  bool held() const { return held_; }
  void end() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Polls until `child` has written `part` to standard error or has ended; whether it wrote it.
bool waitForError(const ChildProcess& child, const std::string& part) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (child.errors().find(part) != std::string::npos) return true;
    if (child.ended()) return child.errors().find(part) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool allMoved(const UploadBoard& board) {
  for (const Upload& u : board.uploadList()) {
    const testing::UploadPlace place = placeOf(board, u);
    if (place.inUploads || place.inDestination != u.bytes) return false;
  }
  return true;
}

bool noneMoved(const UploadBoard& board) {
  for (const Upload& u : board.uploadList()) {
    const testing::UploadPlace place = placeOf(board, u);
    if (place.inUploads != u.bytes || place.inDestination) return false;
  }
  return true;
}

// Two runs started together on one board, each command of their interpreter
// slowed down so that they overlap: the second waits for the first, then
// finds every upload sorted. Without the lock both copy the same uploads.
TEST(BoardLock, TwoRunsStartedTogetherMoveEveryUploadOnce) {
  UploadBoard board;
  fill(board, 20);
  TempTree tools;
  const std::string slow = tools.path("slow-interpreter");
  tools.file("slow-interpreter",
             "#!/bin/sh\nsleep 0.05\nexec '" + (testing::binaryDirectory() / "darvelo-cmd").string() + "' \"$@\"\n");
  fs::permissions(slow, fs::perms::owner_all);
  Launch launch = board.launch();
  launch.environment["COMSPEC"] = slow;
  ChildProcess first(launch);
  ChildProcess second(launch);
  const ProgramResult a = first.wait();
  const ProgramResult b = second.wait();
  EXPECT_EQ(a.exitStatus, 0) << a.errors;
  EXPECT_EQ(b.exitStatus, 0) << b.errors;
  // One of them found the board held, and said so once.
  EXPECT_EQ(timesIn(a.errors, kWaiting) + timesIn(b.errors, kWaiting), 1) << a.errors << "\n" << b.errors;
  EXPECT_LE(timesIn(a.errors, kWaiting), 1);
  EXPECT_LE(timesIn(b.errors, kWaiting), 1);
  EXPECT_TRUE(allMoved(board));
  EXPECT_EQ(testing::joinLines(testing::boardFaults(board, false)), "");
  EXPECT_EQ(testing::entryNames(testing::runtimeDirectoryOf(board.root())).size(), 0u) << "a record left behind";
  // Nothing is stuck: the next run finds nothing to do.
  const ProgramResult next = board.run();
  EXPECT_EQ(next.exitStatus, 0) << next.errors;
}

// While another run holds the board: a dry run and TEST read the table and
// end without waiting; a sort waits, says so once, and moves nothing until
// the other run ends.
TEST(BoardLock, ADryRunAndTestDoNotWaitForARunThatHoldsTheBoard) {
  UploadBoard board;
  fill(board, 3);
  OtherRun other(board.root() / "sort.dat");
  ASSERT_TRUE(other.held());
  struct Case {
    std::vector<std::string> words;
    const char* shows;
  };
  const Case cases[] = {{{"-n"}, "Dry run: 3 moves shown, nothing was moved."}, {{"TEST"}, "CAT-CODES"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    const ProgramResult run = board.run(c.words);
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_NE(run.output.find(c.shows), std::string::npos) << run.output;
    EXPECT_EQ(run.errors.find(kWaiting), std::string::npos) << run.errors;
  }
  EXPECT_TRUE(noneMoved(board));
  ChildProcess sort(board.launch());
  ASSERT_TRUE(waitForError(sort, kWaiting)) << sort.errors();
  EXPECT_FALSE(sort.ended());
  EXPECT_TRUE(noneMoved(board)) << "a waiting run moves nothing";
  other.end();
  const ProgramResult ended = sort.wait();
  EXPECT_EQ(ended.exitStatus, 0) << ended.errors;
  EXPECT_EQ(ended.errors,
            "darvelo: another run holds sort.dat (" + (board.root() / "sort.dat").string() + ")" + kWaiting);
  EXPECT_TRUE(allMoved(board));
}

// The break key, SIGTERM and SIGHUP end a run that waits for the board as they end any wait.
TEST(BoardLock, ASignalEndsTheWait) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    UploadBoard board;
    fill(board, 2);
    OtherRun other(board.root() / "sort.dat");
    ASSERT_TRUE(other.held());
    ChildProcess sort(board.launch());
    ASSERT_TRUE(waitForError(sort, kWaiting)) << sort.errors();
    ASSERT_EQ(::kill(sort.pid(), signal), 0);
    const ProgramResult ended = sort.wait();
    EXPECT_EQ(ended.exitStatus, 130) << ended.errors;
    EXPECT_NE(ended.output.find("*Break*"), std::string::npos) << ended.output;
    EXPECT_EQ(timesIn(ended.errors, kWaiting), 1) << ended.errors;
    EXPECT_TRUE(noneMoved(board));
  }
}

// A table that the running user may only read (here on a read-only mount)
// is locked all the same: such a run waits for another that holds it so.
TEST(BoardLock, AReadOnlyTableIsLockedToo) {
  UploadBoard board;
  fill(board, 2);
  testing::ScopedMount mount;
  if (!mount.readOnly(board.root() / "sort.dat")) GTEST_SKIP() << "no read-only mount: " << mount.error();
  ASSERT_LT(::open((board.root() / "sort.dat").c_str(), O_RDWR), 0) << "sort.dat is writable";
  OtherRun other(board.root() / "sort.dat", OtherRun::Kind::kReader);
  ASSERT_TRUE(other.held());
  ChildProcess sort(board.launch());
  ASSERT_TRUE(waitForError(sort, kWaiting)) << sort.errors();
  EXPECT_TRUE(noneMoved(board));
  other.end();
  const ProgramResult ended = sort.wait();
  EXPECT_EQ(ended.exitStatus, 0) << ended.errors;
  EXPECT_TRUE(allMoved(board));
}

// A sort.dat that is a named pipe, filled by a program for each run, takes
// no lock: the run reads what its writer writes, as before.
TEST(BoardLock, ATableThatIsAPipeIsReadAsBefore) {
  UploadBoard board;
  fill(board, 2);
  const fs::path table = board.root() / "sort.dat";
  const std::string bytes = testing::readWholeFile(table).value_or("");
  ASSERT_FALSE(bytes.empty());
  fs::remove(table);
  ASSERT_EQ(::mkfifo(table.c_str(), 0600), 0);
  ChildProcess sort(board.launch());
  // Waits for the run to open the pipe for reading; the table goes in whole, then its end.
  const int fd = ::open(table.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const ::sighandler_t before = ::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << std::strerror(errno);
  ::close(fd);
  ::signal(SIGPIPE, before);
  const ProgramResult ended = sort.wait();
  EXPECT_EQ(ended.exitStatus, 0) << ended.errors;
  EXPECT_EQ(ended.errors.find(kWaiting), std::string::npos);
  EXPECT_TRUE(allMoved(board));
}

}  // namespace
}  // namespace darvelo
