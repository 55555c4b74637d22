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
#include <fstream>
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
}

// What no run can read says what to put right, every time: a symbolic link
// (not followed), a directory, a FIFO, a file over the 64 MiB that is read.
TEST(LinuxDescriptionFiles, AFileThatCannotBeReadSaysWhatToFix) {
  testing::TempTree tree;
  tree.file("FILES.BBS", "A\r\n");
  fs::create_symlink(tree.path("FILES.BBS"), tree.path("LINK.BBS"));
  tree.directory("DIR.BBS");
  ASSERT_EQ(::mkfifo(tree.path("FIFO.BBS").c_str(), 0644), 0);
  tree.file("BIG.BBS");
  ASSERT_EQ(::truncate(tree.path("BIG.BBS").c_str(), (off_t{64} << 20) + 1), 0);
  tree.file("MOST.BBS");
  ASSERT_EQ(::truncate(tree.path("MOST.BBS").c_str(), off_t{64} << 20), 0);
  const struct {
    const char* name;
    std::string problem;
  } cases[] = {
      {"LINK.BBS", "it is a symbolic link, which is not followed there: put the file it names in its place"},
      {"DIR.BBS", "it is a directory, where a regular file belongs: put one in its place"},
      {"FIFO.BBS", "it is not a regular file, where a regular file belongs: put one in its place"},
      {"BIG.BBS",
       "it is larger than 64 MiB, the most that is read of a description file: move some of its lines to "
       "another file"},
      {"MOST.BBS", ""},
  };
  LinuxDescriptionFiles files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(files.read(tree.path(c.name)).problem, c.problem);
  }
}

// A symbolic link, as the update follows it: its target as an absolute
// path, and its owner; nothing for a file.
TEST(LinuxDescriptionFiles, ASymbolicLinkIsToldWithItsTargetAndOwner) {
  testing::TempTree tree;
  tree.file("real/FILES.BBS", "A\r\n");
  tree.directory("up");
  fs::create_symlink("../real/FILES.BBS", tree.path("up/FILES.BBS"));
  fs::create_symlink(tree.path("real/FILES.BBS"), tree.path("up/ABS.BBS"));
  LinuxDescriptionFiles files;
  EXPECT_EQ(files.symbolicLink(tree.path("up/FILES.BBS")).target, tree.path("up") + "/../real/FILES.BBS");
  EXPECT_EQ(files.symbolicLink(tree.path("up/FILES.BBS")).owner, ::geteuid());
  EXPECT_EQ(files.symbolicLink(tree.path("up/ABS.BBS")).target, tree.path("real/FILES.BBS"));
  EXPECT_EQ(files.symbolicLink(tree.path("real/FILES.BBS")).target, "");
  EXPECT_EQ(files.symbolicLink(tree.path("none")).target, "");
}

// A file of more than one name is not replaced: the other would keep the old lines.
TEST(LinuxDescriptionFiles, AFileOfTwoNamesIsNotReplaced) {
  testing::TempTree tree;
  tree.file("FILES.BBS", "A\r\nB\r\n");
  ASSERT_EQ(::link(tree.path("FILES.BBS").c_str(), tree.path("OTHER.BBS").c_str()), 0);
  LinuxDescriptionFiles files;
  const FileText before = files.read(tree.path("FILES.BBS"));
  EXPECT_EQ(files.replace(tree.path("FILES.BBS"), before.facts, "B\r\n"),
            "it has 2 names (hard links), and a new file in its place would leave its old lines under the other: "
            "leave it one");
  EXPECT_EQ(tree.read("FILES.BBS"), "A\r\nB\r\n");
  EXPECT_EQ(entriesIn(tree.root().string()), 2u);
}

// The new file is closed before it takes the name (a share renames no open
// file), and no descriptor of it is left open after.
TEST(LinuxDescriptionFiles, TheNewFileIsClosedBeforeItTakesTheName) {
  testing::TempTree tree;
  tree.file("FILES.BBS", "A\r\nB\r\n");
  auto openNewFiles = [&] {
    int open = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target = fs::read_symlink(entry.path(), error).string();
      if (target.find("/.FILES.BBS.darvelo-") != std::string::npos) ++open;
    }
    return open;
  };
  int openWhileNaming = -1;
  int newFilesWhileNaming = 0;
  LinuxDescriptionFiles files([&](std::string_view step) {
    if (step != "naming") return;
    openWhileNaming = openNewFiles();
    for (const fs::directory_entry& entry : fs::directory_iterator(tree.root())) {
      newFilesWhileNaming += entry.path().filename().string().starts_with(".FILES.BBS.darvelo-") ? 1 : 0;
    }
  });
  const FileText before = files.read(tree.path("FILES.BBS"));
  EXPECT_EQ(files.replace(tree.path("FILES.BBS"), before.facts, "B\r\n"), "");
  EXPECT_GE(newFilesWhileNaming, 1) << "the step was reached with the new file beside the old";
  EXPECT_EQ(openWhileNaming, 0) << "the new file was open as it took the name";
  EXPECT_EQ(tree.read("FILES.BBS"), "B\r\n");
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

// What a replacement cut short left beside a file, of its hidden names, is
// removed by the next run that looks there: a new file of the running
// user's that no one writes, the old file under its second name (after the
// new one took the name), and a second name of the file itself (before);
// what a process still writes, another file's, or other names stay.
TEST(LinuxDescriptionFiles, WhatAReplacementCutShortLeftIsRemoved) {
  testing::TempTree tree;
  tree.file("FILES.BBS", "A\r\nB\r\n");
  tree.file(".FILES.BBS.darvelo-0123456789ab", "A\r\n");
  tree.file(".FILES.BBS.darvelo-was-0123456789ab", "A\r\nB\r\n");
  ASSERT_EQ(::link(tree.path("FILES.BBS").c_str(), tree.path(".FILES.BBS.darvelo-was-aaaaaaaaaaaa").c_str()), 0);
  tree.file(".FILES.BBS.darvelo-being-written", "A\r\n");
  tree.file(".OTHER.BBS.darvelo-0123456789ab", "A\r\n");
  tree.file("FILES.BBS.darvelo-0123456789ab", "A\r\n");
  tree.file("twice");
  ASSERT_EQ(::link(tree.path("twice").c_str(), tree.path(".FILES.BBS.darvelo-bbbbbbbbbbbb").c_str()), 0);
  const int writer = ::open(tree.path(".FILES.BBS.darvelo-being-written").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  LinuxDescriptionFiles files;
  files.removeLeftovers(tree.path("FILES.BBS"));
  ::close(writer);
  const struct {
    const char* name;
    bool stays;
  } cases[] = {
      {".FILES.BBS.darvelo-0123456789ab", false},     {".FILES.BBS.darvelo-was-0123456789ab", false},
      {".FILES.BBS.darvelo-was-aaaaaaaaaaaa", false}, {".FILES.BBS.darvelo-being-written", true},
      {".OTHER.BBS.darvelo-0123456789ab", true},      {"FILES.BBS.darvelo-0123456789ab", true},
      {".FILES.BBS.darvelo-bbbbbbbbbbbb", true},      {"FILES.BBS", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(tree.path(c.name)), c.stays);
  }
  EXPECT_EQ(tree.read("FILES.BBS"), "A\r\nB\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(tree.path("FILES.BBS").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u) << "the file keeps its one name";
}

// Another user's new file stays: it may be that user's run's. An old file
// kept by its second name is the description file's owner's, whoever ran:
// it goes.
TEST(LinuxDescriptionFiles, AnotherUsersLeftNewFileStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: it gives a file to another user";
  testing::TempTree tree;
  tree.file("FILES.BBS", "A\r\n");
  tree.file(".FILES.BBS.darvelo-0123456789ab", "A\r\n");
  tree.file(".FILES.BBS.darvelo-was-0123456789ab", "A\r\nB\r\n");
  for (const char* name : {".FILES.BBS.darvelo-0123456789ab", ".FILES.BBS.darvelo-was-0123456789ab"}) {
    ASSERT_EQ(::chown(tree.path(name).c_str(), 65534, 65534), 0);
  }
  LinuxDescriptionFiles().removeLeftovers(tree.path("FILES.BBS"));
  EXPECT_TRUE(fs::exists(tree.path(".FILES.BBS.darvelo-0123456789ab")));
  EXPECT_FALSE(fs::exists(tree.path(".FILES.BBS.darvelo-was-0123456789ab")));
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

// Whether the kernel lists a lease on the file of `inode` as being broken by
// an opener that waits.
bool leaseBreaking(std::uint64_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string mark = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("LEASE  BREAKING") != std::string::npos && line.find(mark) != std::string::npos) return true;
  }
  return false;
}

// A writer whose open finds the old file as the new one takes its name (the
// window widened here by a pause there): after the last check, by the name
// itself; or just after the rename, by the old file, as an open that looked
// the name up before it does. The replacement is undone, and what the writer
// writes is in the file that has the name.
TEST(LinuxDescriptionFiles, AWriterThatComesAsTheNewFileTakesTheNameIsNotLost) {
  for (const std::string_view at : {"naming", "named"}) {
    SCOPED_TRACE(at);
    testing::TempTree tree;
    tree.file("FILES.BBS", "A\r\nB\r\n");
    const std::string path = tree.path("FILES.BBS");
    std::thread writer;
    std::atomic<bool> wrote{false};
    std::uint64_t inode = 0;
    LinuxDescriptionFiles files([&](std::string_view step) {
      if (step != at) return;
      std::string name = path;
      for (const fs::directory_entry& entry : fs::directory_iterator(tree.root())) {
        if (at == "named" && entry.path().filename().string().starts_with(".FILES.BBS.darvelo-was-")) {
          name = entry.path().string();
        }
      }
      writer = std::thread([&wrote, name] {
        // Waits for the lease to be given up, then writes the file its open found.
        const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0) return;
        wrote = ::write(fd, "C\r\n", 3) == 3;
        ::close(fd);
      });
      // On until the writer waits for the lease, as the kernel lists it.
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!leaseBreaking(inode) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const FileText before = files.read(path);
    inode = before.facts.inode;
    const Refusal refused = files.replace(path, before.facts, "B\r\n");
    ASSERT_TRUE(writer.joinable());
    writer.join();
    EXPECT_TRUE(wrote);
    EXPECT_EQ(refused, "a process opened it for writing while it was being replaced; run again");
    EXPECT_EQ(tree.read("FILES.BBS"), "A\r\nB\r\nC\r\n") << "the writer's line is in the file of the name";
    EXPECT_EQ(entriesIn(tree.root().string()), 1u) << "nothing is left beside it";
  }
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
