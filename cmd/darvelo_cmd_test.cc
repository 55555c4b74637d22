// The built darvelo-cmd, run as a child process on files in fresh temporary
// directories.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "cmd/temporary_name.h"
#include "testing/temp_tree.h"

// POSIX leaves it to the program to declare this. The children are started with it, so they get
// the test's own environment.
extern char** environ;

namespace darvelo {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

std::string interpreterPath() {
  const char* dir = std::getenv("DARVELO_BIN_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/darvelo-cmd";
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // A file that cannot be opened comes out as no bytes and no error, so a test has to check in
  // some other way that a file exists.
  bytes << in.rdbuf();
  return bytes.str();
}

// The status stays -1 when no child was started or it could not be waited for, which no real exit
// gives.
struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// A started darvelo-cmd whose standard output and error go to files of `logs`.
class Child {
 public:
  Child(const std::vector<std::string>& arguments, const TempTree& logs, const std::string& workingDirectory)
      : outPath_(logs.path("stdout")), errPath_(logs.path("stderr")) {
    std::vector<std::string> words{interpreterPath()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into `words`, so `words` must be complete before this loop and must live until
    // posix_spawn returns.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of leaving it in errno. With pid_ at -1,
    // wait and the destructor have nothing to act on.
    if (error != 0) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(error);
      pid_ = -1;
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    // A test that ends early, as on a failed assertion, leaves no darvelo-cmd running and none
    // unreaped.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

  pid_t pid() const { return pid_; }

  Outcome wait() {
    Outcome outcome;
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return outcome;
    // Once the child is reaped its number can go to another process, so the destructor must not
    // signal it.
    pid_ = -1;
    // A child ended by SIGTERM gives 128 + 15 = 143, which cannot be taken for the exit status 1
    // of a refused command.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = readAll(outPath_);
    outcome.err = readAll(errPath_);
    return outcome;
  }

 private:
  std::string outPath_;
  std::string errPath_;
  pid_t pid_ = -1;
};

// Host paths of a tree in DOS form: C: and `\`, upper case.
std::string dosForm(const std::string& hostPath) {
  // /tmp/t/up/a.zip becomes C:\TMP\T\UP\A.ZIP, which finds the lower-case file only if the program
  // looks names up without regard to letter case.
  std::string dos = "C:";
  for (char c : hostPath) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    dos += c;
  }
  return dos;
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

std::set<std::string> namesIn(const std::string& directory) {
  std::set<std::string> names;
  // The iterator leaves out only . and .., so hidden names count too and a left-over temporary
  // shows up.
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

// Bytes that are not the same at any two places a small shift apart.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  // A linear congruential generator, counting modulo 2^32. The top byte is used because the low
  // bits of such a generator repeat after short runs. The fixed start gives the same bytes on
  // every run.
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

class DarveloCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The length is given because the text has a zero byte inside, at which a plain literal would
    // end. The 19 bytes are the 18 written and the literal's own closing zero.
    tree_.file("up/a.zip", std::string_view("PK\x03\x04 upload\0bytes\n", 19));
    tree_.directory("games");
  }

  // Runs darvelo-cmd with `arguments` in the tree's root.
  Outcome run(const std::vector<std::string>& arguments) {
    Child child(arguments, logs_, tree_.root().string());
    return child.wait();
  }

  Outcome command(const std::string& text) { return run({"/C", text}); }

  std::string at(std::string_view relative) const { return tree_.path(relative); }

  // The one error line of a failed command.
  static std::string line(std::string_view command, const std::string& path, std::string_view reason) {
    return "darvelo-cmd: " + std::string(command) + ": " + path + ": " + std::string(reason) + "\n";
  }

  void expectFailure(const Outcome& outcome, const std::string& errorLine) {
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, errorLine);
    EXPECT_EQ(outcome.out, "");
  }

  TempTree tree_;
  // A tree of its own, so that the output files do not show up among the names a test lists.
  TempTree logs_;
};

TEST_F(DarveloCmd, CopyIntoDirectoryKeepsBytesTimeAndMode) {
  const std::string source = at("up/a.zip");
  // The first time is the access time and the second the modification time. The odd nanoseconds
  // make a copy that keeps whole seconds only fail.
  const struct timespec times[2] = {{1'000'000'000, 0}, {1'234'567'890, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  const std::string bytes = readAll(source);

  const Outcome outcome = command("copy " + source + " " + at("games"));

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(namesIn(at("games")), std::set<std::string>{"a.zip"});
  EXPECT_EQ(readAll(at("games/a.zip")), bytes);
  const struct stat copy = statOf(at("games/a.zip"));
  EXPECT_EQ(copy.st_mtim.tv_sec, 1'234'567'890);
  EXPECT_EQ(copy.st_mtim.tv_nsec, 123'456'789);
  EXPECT_EQ(copy.st_mode & 07777, 0640u);
  EXPECT_EQ(readAll(source), bytes) << "the source stays";
}

TEST_F(DarveloCmd, CopyToNewFileName) {
  const Outcome outcome = command("copy " + at("up/a.zip") + " " + at("games/b.zip"));
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(namesIn(at("games")), std::set<std::string>{"b.zip"});
  EXPECT_EQ(readAll(at("games/b.zip")), readAll(at("up/a.zip")));
}

TEST_F(DarveloCmd, DosPathsFindLowerCaseHostFiles) {
  const Outcome absolute = command("COPY " + dosForm(at("up/a.zip")) + " " + dosForm(at("games")));
  EXPECT_EQ(absolute.status, 0) << absolute.err;
  EXPECT_EQ(readAll(at("games/a.zip")), readAll(at("up/a.zip")));

  const Outcome relative = command("copy UP\\A.ZIP GAMES\\NEW.ZIP");
  EXPECT_EQ(relative.status, 0) << relative.err;
  EXPECT_EQ(namesIn(at("games")), (std::set<std::string>{"a.zip", "NEW.ZIP"}))
      << "a new name is taken as written";

  const Outcome del = command("Del " + dosForm(at("up/a.zip")));
  EXPECT_EQ(del.status, 0) << del.err;
  EXPECT_FALSE(fs::exists(at("up/a.zip")));
}

TEST_F(DarveloCmd, DestinationDirectoryMissing) {
  const std::string destination = at("nowhere/b.zip");
  expectFailure(command("copy " + at("up/a.zip") + " " + destination),
                line("copy", destination, "No such file or directory"));
  EXPECT_FALSE(fs::exists(at("nowhere")));
}

TEST_F(DarveloCmd, DestinationEndingInSeparatorMustExist) {
  const std::string destination = "GAMES\\NEW\\";
  expectFailure(command("copy UP\\A.ZIP " + destination), line("copy", destination, "No such file or directory"));
  EXPECT_TRUE(namesIn(at("games")).empty());
}

TEST_F(DarveloCmd, NameTakenLeavesTheExistingFileAlone) {
  tree_.file("games/a.zip", "older file");
  const struct timespec times[2] = {{1'000'000'000, 0}, {1'100'000'000, 42}};
  // The 42 nanoseconds mark the older file: writing to it or putting another in its place would
  // lose them.
  ASSERT_EQ(::utimensat(AT_FDCWD, at("games/a.zip").c_str(), times, 0), 0);

  // UP\A.ZIP copied to GAMES is reported as GAMES\a.zip: the directory stays as written, and the
  // name takes the source's letter case on the host.
  expectFailure(command("copy UP\\A.ZIP GAMES"), line("copy", "GAMES\\a.zip", "File exists"));
  expectFailure(command("copy up/a.zip games/a.zip"), line("copy", "games/a.zip", "File exists"));

  EXPECT_EQ(readAll(at("games/a.zip")), "older file");
  EXPECT_EQ(statOf(at("games/a.zip")).st_mtim.tv_nsec, 42);
  EXPECT_EQ(namesIn(at("games")), std::set<std::string>{"a.zip"}) << "no temporary left";
}

TEST_F(DarveloCmd, NameTakenInAnotherLetterCase) {
  // The host could hold A.ZIP and a.zip side by side, so a plain check for the exact name would
  // find nothing in the way.
  tree_.file("games/A.ZIP", "older file");
  expectFailure(command("copy up/a.zip games"), line("copy", "games/a.zip", "File exists"));
  EXPECT_EQ(readAll(at("games/A.ZIP")), "older file");
  EXPECT_EQ(namesIn(at("games")), std::set<std::string>{"A.ZIP"});
}

TEST_F(DarveloCmd, CopyOntoItselfIsRefused) {
  const std::string bytes = readAll(at("up/a.zip"));
  expectFailure(command("copy up/a.zip UP/A.ZIP"),
                line("copy", "UP/A.ZIP", "Source and destination are the same file"));
  expectFailure(command("copy up/a.zip up"), line("copy", "up/a.zip", "Source and destination are the same file"));
  // A hard link has another path but the same device and inode, so comparing paths would not show
  // that both are one file.
  ASSERT_EQ(::link(at("up/a.zip").c_str(), at("games/second-link.zip").c_str()), 0);
  expectFailure(command("copy up/a.zip games/second-link.zip"),
                line("copy", "games/second-link.zip", "Source and destination are the same file"));
  EXPECT_EQ(readAll(at("up/a.zip")), bytes);
  EXPECT_EQ(namesIn(at("up")), std::set<std::string>{"a.zip"});
}

TEST_F(DarveloCmd, SourceMustBeAnExistingRegularFile) {
  expectFailure(command("copy C:\\UP\\MISSING.ZIP games"), line("copy", "C:\\UP\\MISSING.ZIP", "No such file or directory"));
  expectFailure(command("copy up games"), line("copy", "up", "Is a directory"));
  // Opening a pipe for reading waits for a writer unless told not to, so a copy that took it for a
  // file could hang here.
  ASSERT_EQ(::mkfifo(at("up/pipe").c_str(), 0600), 0);
  expectFailure(command("copy up/pipe games"), line("copy", "up/pipe", "Not a regular file"));
  EXPECT_TRUE(namesIn(at("games")).empty());
}

TEST_F(DarveloCmd, DelRemovesOnlyRegularFiles) {
  const Outcome gone = command("del up/a.zip");
  EXPECT_EQ(gone.status, 0) << gone.err;
  EXPECT_EQ(gone.err, "");
  EXPECT_TRUE(namesIn(at("up")).empty());

  expectFailure(command("del up/a.zip"), line("del", "up/a.zip", "No such file or directory"));
  expectFailure(command("DEL GAMES"), line("del", "GAMES", "Is a directory"));
  EXPECT_TRUE(fs::is_directory(at("games")));
}

TEST_F(DarveloCmd, UsageMistakesExitWithOneLine) {
  const struct {
    std::vector<std::string> arguments;
    std::string errorLine;
  } cases[] = {
      {{"/C", "move up/a.zip games"}, "darvelo-cmd: move: unknown command; only copy and del are understood\n"},
      {{"/C", "copy up/a.zip"}, "darvelo-cmd: copy: takes a source and a destination, got 1 word\n"},
      {{"/C", "del up/a.zip games"}, "darvelo-cmd: del: takes one path, got 2 words\n"},
      {{"copy up/a.zip games"}, "darvelo-cmd: copy up/a.zip games: expected /C and a command text\n"},
      {{}, "darvelo-cmd: runs only commands given as /C \"copy SOURCE DESTINATION\" or /C \"del PATH\"\n"},
  };
  for (const auto& c : cases) {
    expectFailure(run(c.arguments), c.errorLine);
  }
  EXPECT_TRUE(namesIn(at("games")).empty());
  EXPECT_EQ(namesIn(at("up")), std::set<std::string>{"a.zip"});
}

// The number of a process that has ended.
pid_t endedProcess() {
  const pid_t pid = ::fork();
  // _exit leaves without running the test program's exit handlers and without flushing its buffers
  // a second time.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  // The child has been waited for, so it is no longer there even as a zombie, which would still
  // look like an existing process.
  return pid;
}

TEST_F(DarveloCmd, AbandonedTemporariesAreRemoved) {
  const pid_t ended = endedProcess();
  // Of the three names of a temporary's shape only this one is to go: the second belongs to a
  // process still running, and the third is a directory.
  const std::string abandoned = temporaryName(ended, 1);
  const std::string running = temporaryName(::getpid(), 1);  // this test's own: its process runs
  const std::string directory = temporaryName(ended, 2);
  tree_.file("games/" + abandoned, "left over");
  tree_.file("games/" + running, "being written");
  tree_.directory("games/" + directory);

  const Outcome outcome = command("copy up/a.zip games");

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(namesIn(at("games")), (std::set<std::string>{"a.zip", running, directory}));
}

// A small tmpfs mounted on a directory of the tree for the test's lifetime.
class SmallFilesystem {
 public:
  SmallFilesystem(std::string where, std::string_view size) : where_(std::move(where)) {
    const std::string options = "size=" + std::string(size);
    mounted_ = ::mount("darvelo-test", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    // Saved at once, before a later call can overwrite errno; it means something only if the mount
    // failed.
    error_ = errno;
  }
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;
  ~SmallFilesystem() {
    // MNT_DETACH takes the mount away even while a file on it is still open. A test's own object
    // goes before the fixture's tree, so the tree is removed with nothing mounted in it.
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  int error() const { return error_; }

 private:
  std::string where_;
  bool mounted_ = false;
  int error_ = 0;
};

TEST_F(DarveloCmd, FullDiskLeavesNothingBehind) {
  tree_.directory("small");
  const SmallFilesystem small(at("small"), "256k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(small.error());
  // 1 MiB is four times the 256 KiB of the mount, so the copy must run out of room.
  tree_.file("up/big.zip", patterned(1 << 20));

  expectFailure(command("copy up/big.zip small"), line("copy", "small/big.zip", "No space left on device"));

  EXPECT_TRUE(namesIn(at("small")).empty());
  EXPECT_EQ(readAll(at("up/big.zip")).size(), std::size_t{1} << 20);
}

// Across filesystems the kernel copies nothing itself: reads and writes do.
TEST_F(DarveloCmd, CopyToAnotherFilesystem) {
  tree_.directory("other");
  const SmallFilesystem other(at("other"), "8m");
  if (!other.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(other.error());
  // 3145728 + 4321 = 3150049 bytes, an odd number, so no buffer of even size divides it and the
  // last piece is a short one. It still fits into the 8 MiB of the mount.
  const std::string bytes = patterned((std::size_t{3} << 20) + 4321);
  tree_.file("up/odd.bin", bytes);

  const Outcome outcome = command("copy up/odd.bin other");

  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(namesIn(at("other")), std::set<std::string>{"odd.bin"});
  // Compared inside EXPECT_TRUE, so that a difference does not print megabytes of bytes.
  EXPECT_TRUE(readAll(at("other/odd.bin")) == bytes) << "the bytes differ";
}

TEST_F(DarveloCmd, LargeFileCopiedWhole) {
  const std::string bytes = patterned(std::size_t{64} << 20);
  tree_.file("up/large.bin", bytes);
  const Outcome outcome = command("copy up/large.bin games");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  const std::string copy = readAll(at("games/large.bin"));
  EXPECT_EQ(copy.size(), bytes.size());
  EXPECT_TRUE(copy == bytes) << "the bytes differ";
}

class DarveloCmdSignal : public DarveloCmd, public ::testing::WithParamInterface<int> {};

// The copy of a large sparse file runs long enough to be stopped while its
// temporary exists; the test waits for the temporary, not for a time.
TEST_P(DarveloCmdSignal, EndingSignalRemovesTheTemporary) {
  {
    std::ofstream sparse(at("up/huge.bin"), std::ios::binary);
  }
  // 64 GiB of length with hardly any disk blocks behind it: the gap reads as zeros.
  ASSERT_EQ(::truncate(at("up/huge.bin").c_str(), off_t{64} << 30), 0);

  // Started as a Child and not through run, which would return only after the copy had ended.
  Child child({"/C", "copy up/huge.bin games"}, logs_, tree_.root().string());
  bool seen = false;
  while (!seen) {
    // The temporary's name holds its owner's process number, so only one made by this child
    // counts.
    for (const std::string& name : namesIn(at("games"))) seen = seen || temporaryOwner(name) == child.pid();
    // WNOHANG returns at once and leaves si_pid 0 while the child runs, and WNOWAIT leaves an
    // ended child to be reaped by wait below. Without this check a copy that failed early would
    // keep the loop going for good.
    siginfo_t ended{};
    ::waitid(P_PID, static_cast<id_t>(child.pid()), &ended, WEXITED | WNOHANG | WNOWAIT);
    if (!seen && ended.si_pid != 0) break;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(seen) << "the copy ended before its temporary was seen";
  ASSERT_EQ(::kill(child.pid(), GetParam()), 0);
  const Outcome outcome = child.wait();

  // The program handles the signal and exits by itself; had the signal ended it, SIGTERM for one
  // would give 143.
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "darvelo-cmd: copy: interrupted\n");
  EXPECT_TRUE(namesIn(at("games")).empty());
}

// sigabbrev_np gives INT, TERM and HUP, which make readable test names.
INSTANTIATE_TEST_SUITE_P(Signals, DarveloCmdSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& signal) { return std::string(sigabbrev_np(signal.param)); });

}  // namespace
}  // namespace darvelo
