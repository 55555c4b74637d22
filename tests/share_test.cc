// Moves on a file system that behaves as the network shares boards live on
// (tests/share_fs.cc): no unnamed new files, no size set in place,
// attributes that cannot be listed, no rename flags, no rename or removal of
// an open file, a second link numbered apart from the first. The companion
// must copy into, out of and within such a share, and a board on one must be
// sorted whole.
//
// Mounting a FUSE file system needs root and /dev/fuse; without them the tests skip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "testing/child_process.h"
#include "testing/file_contents.h"
#include "testing/fuse_daemon.h"
#include "testing/temp_tree.h"
#include "testing/upload_board.h"

namespace darvelo::testing {
namespace {

namespace fs = std::filesystem;

// Why no share can be mounted here; empty when one can.
std::string shareRefusal() {
#ifndef DARVELO_SHARE_FS
  return "the share file system was not built (libfuse3-dev and pkg-config are missing)";
#else
  return fuseMountRefusal();
#endif
}

#define SKIP_WITHOUT_SHARE()                                                       \
  do {                                                                             \
    if (const std::string why = shareRefusal(); !why.empty()) GTEST_SKIP() << why; \
  } while (false)

// The share view of `directory` mounted over the directory itself while the object lives.
class MountedShare {
 public:
  explicit MountedShare(const fs::path& directory)
#ifdef DARVELO_SHARE_FS
      : daemon_(std::in_place, std::vector<std::string>{DARVELO_SHARE_FS, directory.string(), directory.string()},
                directory)
#endif
  {
  }
  bool mounted() const { return daemon_ && daemon_->mounted(); }
  std::string errors() const { return daemon_ ? daemon_->errors() : std::string(); }

 private:
  std::optional<FuseDaemon> daemon_;
};

ProgramResult companion(const std::string& command, const fs::path& directory) {
  return runRedirected({(binaryDirectory() / "darvelo-cmd").string(), "/C", command}, directory);
}

TEST(SharedFileSystem, TheCompanionCopiesIntoOutOfAndWithinAShare) {
  SKIP_WITHOUT_SHARE();
  struct Case {
    const char* what;
    bool sourceOnShare;
    bool destinationOnShare;
  };
  const Case cases[] = {
      {"into a share", false, true},
      {"out of a share", true, false},
      {"within a share", true, true},
  };
  // More than one span of the copy's writeback, and a part of one.
  const std::string bytes = patternBytes(7, (std::size_t{9} << 20) + 4099);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir local;
    const TempDir shared;
    const MountedShare share(shared.path());
    ASSERT_TRUE(share.mounted()) << share.errors();
    const fs::path from = (c.sourceOnShare ? shared.path() : local.path()) / "up";
    const fs::path to = (c.destinationOnShare ? shared.path() : local.path()) / "games";
    fs::create_directories(from);
    fs::create_directories(to);
    std::ofstream(from / "MAZE.ZIP", std::ios::binary) << bytes;

    const ProgramResult copy = companion("copy " + (from / "MAZE.ZIP").string() + " " + to.string() + "/", from);
    EXPECT_EQ(copy.exitStatus, 0) << copy.errors;
    EXPECT_EQ(copy.errors, "");
    EXPECT_TRUE(readWholeFile(to / "MAZE.ZIP") == bytes) << "the copy has not the upload's bytes";
    EXPECT_EQ(temporariesIn(to), std::vector<std::string>{}) << "a hidden new file stayed";

    const ProgramResult del = companion("del " + (from / "MAZE.ZIP").string(), from);
    EXPECT_EQ(del.exitStatus, 0) << del.errors;
    EXPECT_FALSE(fs::exists(from / "MAZE.ZIP")) << "the upload is still there";
    EXPECT_TRUE(readWholeFile(to / "MAZE.ZIP") == bytes);
  }
}

TEST(SharedFileSystem, AnAccessListThatCannotBeListedIsStillKept) {
  SKIP_WITHOUT_SHARE();
  const TempDir local;
  const TempDir shared;
  const MountedShare share(shared.path());
  ASSERT_TRUE(share.mounted()) << share.errors();
  fs::create_directories(shared.path() / "up");
  fs::create_directories(local.path() / "games");
  const fs::path upload = shared.path() / "up" / "MAZE.ZIP";
  std::ofstream(upload, std::ios::binary) << patternBytes(4, 5000);
  const ProgramResult set = runRedirected({"setfacl", "-m", "u:nobody:r", upload.string()}, shared.path());
  if (set.exitStatus != 0) GTEST_SKIP() << "setfacl cannot give the upload an access list: " << set.errors;

  const ProgramResult copy =
      companion("copy " + upload.string() + " " + (local.path() / "games").string() + "/", shared.path());
  ASSERT_EQ(copy.exitStatus, 0) << copy.errors;
  const ProgramResult kept =
      runRedirected({"getfacl", "-c", (local.path() / "games" / "MAZE.ZIP").string()}, local.path());
  EXPECT_NE(kept.output.find("user:nobody:r--"), std::string::npos) << kept.output << kept.errors;
}

TEST(SharedFileSystem, ABoardOnAShareIsSortedWhole) {
  SKIP_WITHOUT_SHARE();
  UploadBoard board;
  const MountedShare share(board.root());
  ASSERT_TRUE(share.mounted()) << share.errors();
  fs::create_directories(board.uploads());
  board.addDestination("games", "GAM");
  board.addDestination("text", "TXT");
  board.addUpload({"MAZE.ZIP", "GAM", patternBytes(1, 70000)});
  board.addUpload({"NOTES.TXT", "TXT", patternBytes(2, 1500)});
  board.addUpload({"CHESS.ARC", "GAM", patternBytes(3, 300000)});
  board.writeTables();

  const ProgramResult run = board.run({"--settle=0"});
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  for (const Upload& upload : board.uploadList()) {
    EXPECT_TRUE(readWholeFile(board.destinationOf(upload) / upload.name) == upload.bytes) << upload.name;
    EXPECT_FALSE(fs::exists(board.uploads() / upload.name)) << upload.name << " is still in the upload directory";
    EXPECT_EQ(temporariesIn(board.destinationOf(upload)), std::vector<std::string>{});
  }
}

// A board whose root the share view covers, its upload directory made there.
class DescriptionsOnAShare : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_SHARE();
    share_ = std::make_unique<MountedShare>(board.root());
    ASSERT_TRUE(share_->mounted()) << share_->errors();
    fs::create_directories(board.uploads());
    board.addDestination("games", "GAM");
  }
  /// What the share's server said on standard error (a crash of it, too).
  std::string shareErrors() const { return share_->errors(); }

  UploadBoard board;

 private:
  std::unique_ptr<MountedShare> share_;
};

// The descriptions follow their files on a share too: the upload
// description file's new file is closed before it takes the name (a share
// renames no open file), and nothing of the replacement is left; a new file
// that an earlier replacement left goes once it has been unchanged for an
// hour (no lease tells of its writer there), a fresh one stays.
TEST_F(DescriptionsOnAShare, TheyFollowTheirFilesAndNoNewFileIsLeft) {
  const Upload maze{"MAZE.ZIP", "GAM", patternBytes(1, 7000)};
  board.addUpload(maze);
  board.writeSortTable();
  const std::string notes = "README.NOW The sysop's notes NOT\r\n";
  board.writeDescription(UploadBoard::descriptionLine(maze) + notes);
  const fs::path stale = board.uploads() / ".FILES.BBS.darvelo-0123456789ab";
  const fs::path fresh = board.uploads() / ".FILES.BBS.darvelo-fedcba987654";
  std::ofstream(stale, std::ios::binary) << "old\r\n";
  std::ofstream(fresh, std::ios::binary) << "new\r\n";
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));

  const ProgramResult run = board.run({"--settle=0", "--move-descriptions"});
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  // Only the sysop's line of a code that sort.dat does not name is told.
  EXPECT_NE(run.errors.find("FILES.BBS: 1 line for NOT, which sort.dat does not name"), std::string::npos)
      << run.errors;
  EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
  EXPECT_EQ(readWholeFile(board.descriptionFile()), notes);
  EXPECT_EQ(readWholeFile(board.root() / "games" / "FILES.BBS"), UploadBoard::descriptionLine(maze));
  ASSERT_EQ(shareErrors(), "") << "the share's server ended";
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(board.uploads())) {
    if (entry.path().filename().string().starts_with(".FILES.BBS.darvelo-")) left.push_back(entry.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{fresh.filename().string()}) << "only the fresh one stays";
}

}  // namespace
}  // namespace darvelo::testing
