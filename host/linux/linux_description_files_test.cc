// The description files on real files: whole reads, appends that make a file
// or add to one, and replacements that keep the permissions, leave no new
// file behind, and refuse a file held open for writing, changed since it was
// read, or one no lease can be taken on.
#include "host/linux/linux_description_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "testing/temp_tree.h"

namespace darvelo {
namespace {

namespace fs = std::filesystem;

std::size_t entriesIn(const std::string& directory) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

TEST(LinuxDescriptionFiles, ReadsWholeWithTheFilesFacts) {
  testing::TempTree tree;
  tree.file("FILES.BBS", std::string("A.ZIP a GAM\r\n\0\x1a", 15));
  LinuxDescriptionFiles files;
  const FileText text = files.read(tree.path("FILES.BBS"));
  EXPECT_EQ(text.problem, "");
  EXPECT_EQ(text.bytes, std::string("A.ZIP a GAM\r\n\0\x1a", 15));
  struct stat st {};
  ASSERT_EQ(::stat(tree.path("FILES.BBS").c_str(), &st), 0);
  EXPECT_EQ(text.facts.inode, st.st_ino);
  EXPECT_EQ(text.facts.size, 15u);

  fs::create_symlink(tree.path("FILES.BBS"), tree.path("LINK.BBS"));
  EXPECT_EQ(files.read(tree.path("LINK.BBS")).problem, "it is a symbolic link");
  tree.directory("DIR.BBS");
  EXPECT_EQ(files.read(tree.path("DIR.BBS")).problem, "it is not a regular file");
}

TEST(LinuxDescriptionFiles, AppendsMakeAFileOrAddToOne) {
  testing::TempTree tree;
  LinuxDescriptionFiles files;
  const mode_t mask = ::umask(022);
  EXPECT_EQ(files.append(tree.path("FILES.BBS"), "A\r\n", true, 0640), "");
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(tree.path("FILES.BBS").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "made with the permissions asked";
  EXPECT_EQ(files.append(tree.path("FILES.BBS"), "B\r\n", false, 0), "");
  EXPECT_EQ(tree.read("FILES.BBS"), "A\r\nB\r\n");
  // A file made never replaces one that came meanwhile.
  EXPECT_EQ(files.append(tree.path("FILES.BBS"), "C\r\n", true, 0644), "a file of that name came meanwhile");
  EXPECT_EQ(tree.read("FILES.BBS"), "A\r\nB\r\n");
  EXPECT_TRUE(files.append(tree.path("NONE.BBS"), "C\r\n", false, 0)) << "there is no file to add to";
  EXPECT_FALSE(fs::exists(tree.path("NONE.BBS")));
}

TEST(LinuxDescriptionFiles, AReplacementKeepsThePermissionsAndLeavesNoOtherFile) {
  testing::TempTree tree;
  tree.file("FILES.BBS", "A\r\nB\r\n");
  ASSERT_EQ(::chmod(tree.path("FILES.BBS").c_str(), 0604), 0);
  LinuxDescriptionFiles files;
  const FileText before = files.read(tree.path("FILES.BBS"));
  EXPECT_EQ(files.replace(tree.path("FILES.BBS"), before.facts, "B\r\n"), "");
  EXPECT_EQ(tree.read("FILES.BBS"), "B\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(tree.path("FILES.BBS").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_NE(st.st_ino, before.facts.inode) << "a new file took the name";
  EXPECT_EQ(entriesIn(tree.root().string()), 1u) << "no new file is left beside it";
}

// A new file that a killed run left beside the file is removed by the next
// replacement; one that a process still writes, or of another name, stays.
TEST(LinuxDescriptionFiles, NewFilesLeftByAKilledRunAreRemoved) {
  testing::TempTree tree;
  tree.file("FILES.BBS", "A\r\nB\r\n");
  tree.file(".FILES.BBS.darvelo-0123456789ab", "A\r\n");
  tree.file(".FILES.BBS.darvelo-being-written", "A\r\n");
  tree.file(".OTHER.BBS.darvelo-0123456789ab", "A\r\n");
  const int writer = ::open(tree.path(".FILES.BBS.darvelo-being-written").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  LinuxDescriptionFiles files;
  const FileText before = files.read(tree.path("FILES.BBS"));
  EXPECT_EQ(files.replace(tree.path("FILES.BBS"), before.facts, "B\r\n"), "");
  ::close(writer);
  EXPECT_FALSE(fs::exists(tree.path(".FILES.BBS.darvelo-0123456789ab")));
  EXPECT_TRUE(fs::exists(tree.path(".FILES.BBS.darvelo-being-written")));
  EXPECT_TRUE(fs::exists(tree.path(".OTHER.BBS.darvelo-0123456789ab")));
  EXPECT_EQ(tree.read("FILES.BBS"), "B\r\n");
}

TEST(LinuxDescriptionFiles, AReplacementIsRefusedForAWriterOrAChange) {
  testing::TempTree tree;
  tree.file("FILES.BBS", "A\r\nB\r\n");
  LinuxDescriptionFiles files;
  const std::string path = tree.path("FILES.BBS");
  const FileText before = files.read(path);
  {
    // Held open for writing (here by this very process): no lease, no replacement.
    const int writer = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    const Refusal refused = files.replace(path, before.facts, "B\r\n");
    EXPECT_EQ(refused.why().rfind("another process holds it open for writing", 0), 0u) << refused;
    EXPECT_EQ(files.replaceWouldRefuse(path), refused.why());
    ::close(writer);
  }
  EXPECT_EQ(tree.read("FILES.BBS"), "A\r\nB\r\n");
  EXPECT_EQ(files.replaceWouldRefuse(path), "");
  // Written to since it was read: it stays as it is now.
  {
    const int writer = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(::write(writer, "C\r\n", 3), 3);
    ::close(writer);
  }
  EXPECT_EQ(files.replace(path, before.facts, "B\r\n"), "it changed since the run read it");
  EXPECT_EQ(tree.read("FILES.BBS"), "A\r\nB\r\nC\r\n");
  EXPECT_EQ(entriesIn(tree.root().string()), 1u);
}

// A writer that opens the file while its replacement is being written waits
// for the lease, and the replacement is given up: what it writes lands in the
// file that stays. (One that comes after the rename writes the new file.)
TEST(LinuxDescriptionFiles, AWriterThatComesDuringTheReplacementIsNotLost) {
  testing::TempTree tree;
  tree.file("FILES.BBS", "A\r\nB\r\n");
  const std::string path = tree.path("FILES.BBS");
  LinuxDescriptionFiles files;
  const FileText before = files.read(path);
  // Large enough that the new file is seen long before it is written.
  const std::string replacement = "B\r\n" + std::string(std::size_t{96} << 20, 'x');
  std::atomic<bool> sawNewFile{false};
  std::thread writer([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (entriesIn(tree.root().string()) < 2) {
      if (std::chrono::steady_clock::now() > give_up) return;
    }
    sawNewFile = true;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    if (fd >= 0) {
      if (::write(fd, "C\r\n", 3) != 3) ADD_FAILURE() << "the writer's line was not written";
      ::close(fd);
    }
  });
  const Refusal refused = files.replace(path, before.facts, replacement);
  writer.join();
  ASSERT_TRUE(sawNewFile);
  const std::string now = tree.read("FILES.BBS");
  if (!refused) {
    EXPECT_EQ(now, replacement + "C\r\n") << "the writer came after the rename";
  } else {
    EXPECT_EQ(refused, "a process opened it for writing while it was being replaced; run again");
    EXPECT_EQ(now, "A\r\nB\r\nC\r\n");
  }
  EXPECT_EQ(entriesIn(tree.root().string()), 1u);
}

// Another user's file, without CAP_LEASE: no lease tells whether anyone writes
// it, so it is not replaced, and the reason says what to do.
TEST(LinuxDescriptionFiles, NoLeaseOnAnotherUsersFileNoReplacement) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: it looks at the file as another user";
  testing::TempTree tree;
  tree.file("up/FILES.BBS", "A\r\nB\r\n");
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tree.path("up").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(tree.path("up/FILES.BBS").c_str(), 0666), 0);
  const std::string path = tree.path("up/FILES.BBS");
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // As nobody: the answers go back through the pipe.
    ::close(channel[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    LinuxDescriptionFiles files;
    const FileText before = files.read(path);
    const std::string answers =
        files.replaceWouldRefuse(path).why() + "\n" + files.replace(path, before.facts, "B\r\n").why() + "\n";
    if (::write(channel[1], answers.data(), answers.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string answers;
  char buffer[512];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    answers.append(buffer, static_cast<std::size_t>(got));
  ::close(channel[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string why =
      "no lease can be taken on it to tell that no process writes it (Permission denied): run darvelo as the "
      "file's owner or with CAP_LEASE";
  EXPECT_EQ(answers, why + "\n" + why + "\n");
  EXPECT_EQ(tree.read("up/FILES.BBS"), "A\r\nB\r\n");
  EXPECT_EQ(entriesIn(tree.path("up")), 1u);
}

}  // namespace
}  // namespace darvelo
