// darvelo's own hold of an upload and watch of its directory on Linux, on
// real files and real processes: a read lease that readers and the file's
// removal leave standing, that a writer breaks and that is given up at once
// so as to hold up no writer; inotify's count of what a directory lost; and
// which directories another user could change, links followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host.h"
#include "host/linux/linux_directory_watch.h"
#include "host/linux/linux_writers.h"
#include "host/posix/owned_descriptor.h"
#include "host/posix/posix_file_facts.h"
#include "testing/temp_tree.h"

namespace darvelo {
namespace {

namespace fs = std::filesystem;

FileFacts factsOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return factsOfStat(info);
}

// The errno of an open of `path` for writing without waiting, by another process; 0 when it opened.
int otherProcessOpensForWriting(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ::_exit(fd >= 0 ? 0 : errno == EWOULDBLOCK ? 1 : 2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The kernel signalled the lease's break to this process before the child's open returned: handled by now.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
  return code == 0 ? 0 : code == 1 ? EWOULDBLOCK : EIO;
}

TEST(LinuxHold, ALeaseStandsForReadersAndTheRemovalAndAWriterBreaksIt) {
  testing::TempDir dir;
  const std::string path = dir.write("a.zip", "an upload").string();
  HoldOutcome held = holdByLease(OwnedDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), factsOf(path));
  if (held.unheld != Writers::kNone) GTEST_SKIP() << "no read lease can be taken in /tmp here";
  ASSERT_FALSE(held.refused) << held.refused;
  ASSERT_NE(held.hold, nullptr);
  EXPECT_FALSE(held.hold->keepsRemovalOut()) << "a lease stands through the del";
  {
    const OwnedDescriptor reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader.valid());
  }
  EXPECT_FALSE(held.hold->writerCame()) << "a reader leaves it standing";
  const std::string second = dir.path() / "b.zip";
  ASSERT_EQ(::link(path.c_str(), second.c_str()), 0);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_FALSE(held.hold->writerCame()) << "a removal leaves it standing";

  // The writer that comes breaks it; the handler gives it up at once, so the writer's next try gets in.
  EXPECT_EQ(otherProcessOpensForWriting(second), EWOULDBLOCK);
  EXPECT_TRUE(held.hold->writerCame());
  EXPECT_EQ(otherProcessOpensForWriting(second), 0) << "the lease was given up, not kept until lease-break-time";
}

TEST(LinuxHold, AFileOpenForWritingOrChangedIsRefused) {
  testing::TempDir dir;
  const std::string path = dir.write("a.zip", "an upload").string();
  const FileFacts facts = factsOf(path);
  {
    const OwnedDescriptor writer(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    const HoldOutcome held = holdByLease(OwnedDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), facts);
    if (held.unheld != Writers::kSome) GTEST_SKIP() << "no read lease can be taken in /tmp here";
    EXPECT_EQ(held.refused, "another process holds it open for writing");
    EXPECT_EQ(held.hold, nullptr);
  }
  dir.write("a.zip", "another upload");
  const HoldOutcome held = holdByLease(OwnedDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), facts);
  EXPECT_EQ(held.refused, "it changed before its copy");
  EXPECT_EQ(held.hold, nullptr);
  // The board's files take the hold through the same way.
  const auto board = makeBoardFiles(dir.path().string());
  EXPECT_EQ(board->holdAgainstWriters(path, facts).refused, "it changed before its copy");
  EXPECT_NE(board->holdAgainstWriters(path, factsOf(path)).hold, nullptr);
}

TEST(LinuxWatch, EveryEntryRemovedOrMovedOutIsTold) {
  testing::TempDir dir;
  dir.write("up/A.ZIP", "a");
  dir.write("up/B.ZIP", "b");
  fs::create_directories(dir.path() / "elsewhere");
  const auto watch = makeBoardFiles(dir.path().string())->watchDirectory((dir.path() / "up").string());
  ASSERT_NE(watch, nullptr);
  fs::remove(dir.path() / "up" / "A.ZIP");
  dir.write("up/maze.zip", "came and went");
  fs::remove(dir.path() / "up" / "maze.zip");
  fs::rename(dir.path() / "up" / "B.ZIP", dir.path() / "elsewhere" / "B.ZIP");
  dir.write("up/NEW.ZIP", "came and stayed");
  // Renamed within the directory and removed there: told by its first name; renamed there and back: no loss.
  dir.write("up/C.ZIP", "c");
  dir.write("up/D.ZIP", "d");
  fs::rename(dir.path() / "up" / "C.ZIP", dir.path() / "up" / ".C.ZIP.hidden");
  fs::remove(dir.path() / "up" / ".C.ZIP.hidden");
  fs::rename(dir.path() / "up" / "D.ZIP", dir.path() / "up" / ".D.ZIP.hidden");
  fs::rename(dir.path() / "up" / ".D.ZIP.hidden", dir.path() / "up" / "D.ZIP");
  const DirectoryLosses losses = watch->losses();
  EXPECT_EQ(losses.names, (std::vector<std::string>{"A.ZIP", "maze.zip", "C.ZIP", "B.ZIP"}));
  EXPECT_TRUE(losses.complete);
  EXPECT_EQ(inotifyWatch((dir.path() / "nowhere").string()), nullptr);
}

TEST(LinuxBoardFiles, ADirectoryAnotherUserCouldChangeIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "the files of another user are made by the superuser";
  testing::TempDir dir;
  const fs::path root = dir.path();
  const auto board = makeBoardFiles(root.string());
  const auto at = [&](const std::string& relative) { return (root / relative).string(); };
  struct Case {
    const char* name;
    void (*setUp)(const fs::path& root);
    std::string path;  // below the root
    std::string why;   // empty: no other user could
  };
  const Case cases[] = {
      {"the board's own", [](const fs::path&) {}, "up/A.ZIP", ""},
      {"written by all", [](const fs::path& r) { fs::permissions(r / "up", fs::perms::all); }, "up/A.ZIP",
       "/up may be written by every user (mode 0777)"},
      {"written by its group",
       [](const fs::path& r) { fs::permissions(r / "up", fs::perms::owner_all | fs::perms::group_all); }, "up/A.ZIP",
       "/up may be written by the users of its group (mode 0770)"},
      {"another user's", [](const fs::path& r) { ASSERT_EQ(::chown((r / "up").c_str(), 65534, 65534), 0); }, "up/A.ZIP",
       "/up belongs to user 65534"},
      {"sticky, the upload the board's",
       [](const fs::path& r) { fs::permissions(r / "up", fs::perms::all | fs::perms::sticky_bit); }, "up/A.ZIP", ""},
      {"sticky, the upload another user's",
       [](const fs::path& r) {
         fs::permissions(r / "up", fs::perms::all | fs::perms::sticky_bit);
         ASSERT_EQ(::chown((r / "up" / "A.ZIP").c_str(), 65534, 65534), 0);
       },
       "up/A.ZIP", "/up may be written by every user (mode 1777)"},
      {"a directory above written by all", [](const fs::path& r) { fs::permissions(r, fs::perms::all); }, "up/A.ZIP",
       " may be written by every user (mode 0777)"},
      {"through a link to a directory written by all",
       [](const fs::path& r) {
         fs::create_directories(r / "open");
         fs::permissions(r / "open", fs::perms::all);
         fs::create_directory_symlink("open", r / "linked");
         std::ofstream(r / "open" / "A.ZIP") << "a";
       },
       "linked/A.ZIP", "/open may be written by every user (mode 0777)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(root, fs::perms::owner_all);
    fs::remove_all(root / "up");
    fs::remove_all(root / "open");
    fs::remove(root / "linked");
    dir.write("up/A.ZIP", "a");
    fs::permissions(root / "up", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    c.setUp(root);
    const Refusal why = board->othersMayReplace(at(c.path));
    if (c.why.empty()) {
      EXPECT_FALSE(why) << why;
    } else {
      EXPECT_TRUE(why.why().ends_with(c.why)) << why;
    }
  }
  fs::permissions(root, fs::perms::owner_all);
}

}  // namespace
}  // namespace darvelo
