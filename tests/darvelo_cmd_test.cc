// The built darvelo-cmd, run as a child process on files in fresh temporary
// directories.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "cmd/hidden_name.h"
#include "testing/child_process.h"
#include "testing/file_contents.h"
#include "testing/pause_points.h"
#include "testing/scoped_mount.h"
#include "testing/temp_tree.h"
#include "textio/host_path.h"

namespace darvelo {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::contentsOf;
using testing::Launch;
using testing::ProgramResult;
using testing::ScopedMount;
using testing::TempTree;

// How a darvelo-cmd is started: where, with which state directory, and as
// which user (none: as this process). Its records are in the runtime
// directory's darvelo-cmd, given as STATE_DIRECTORY (systemd's way), unless
// the environment says otherwise; root's own places, /run and /var/lib, may
// be bound to directories of the test's in a mount namespace of the
// process's own.
struct Start {
  std::string workingDirectory;
  std::string runtimeDirectory;
  std::optional<uid_t> user;
  gid_t group = 0;
  // In a mount namespace of its own where its /proc/self/fd is empty: a new
  // file then cannot be named through it, and darvelo-cmd gives it a hidden name.
  bool withoutProcFd = false;
  // The program to start; darvelo-cmd of the build when empty.
  std::string program{};
  // Changes to its environment beside XDG_RUNTIME_DIR and STATE_DIRECTORY (an empty value removes the variable).
  std::map<std::string, std::string> environment{};
  // Directories bound onto /run and /var/lib, when not empty.
  std::string run{};
  std::string varLib{};
};

// darvelo-cmd with `arguments`, started as `start` says.
Launch launchOf(const std::vector<std::string>& arguments, const Start& start) {
  Launch launch;
  launch.argv = {start.program.empty() ? (testing::binaryDirectory() / "darvelo-cmd").string() : start.program};
  launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
  launch.environment = {{"XDG_RUNTIME_DIR", start.runtimeDirectory},
                        {"STATE_DIRECTORY", start.runtimeDirectory + "/darvelo-cmd"}};
  for (const auto& [name, value] : start.environment) launch.environment[name] = value;
  launch.directory = start.workingDirectory;
  launch.beforeExec = [start] {
    const bool bound = !start.run.empty() || !start.varLib.empty();
    if ((start.withoutProcFd || bound) &&
        (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
      return false;
    }
    if (start.withoutProcFd && ::mount("darvelo-test", "/proc/self/fd", "tmpfs", 0, "size=16k") != 0) return false;
    if (!start.run.empty() && ::mount(start.run.c_str(), "/run", nullptr, MS_BIND, nullptr) != 0) return false;
    if (!start.varLib.empty() && ::mount(start.varLib.c_str(), "/var/lib", nullptr, MS_BIND, nullptr) != 0) {
      return false;
    }
    return !start.user || (::setgroups(0, nullptr) == 0 && ::setgid(start.group) == 0 && ::setuid(*start.user) == 0);
  };
  return launch;
}

// Host paths of a tree in DOS form: C: and `\`, upper case.
std::string dosForm(const std::string& hostPath) { return "C:" + dosPathOf(hostPath); }

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

std::set<std::string> namesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

// Bytes that are not the same at any two places a small shift apart.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Puts a new file of `bytes` in place of `path`, with its modification time:
// another file that only its device and inode tell apart.
void replaceKeepingTime(const std::string& path, const std::string& bytes) {
  const std::string replacement = path + ".replacement";
  std::ofstream(replacement, std::ios::binary) << bytes;
  const struct timespec times[2] = {{0, UTIME_OMIT}, statOf(path).st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, replacement.c_str(), times, 0), 0);
  ASSERT_EQ(::rename(replacement.c_str(), path.c_str()), 0);
}

class DarveloCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.file("up/a.zip", std::string_view("PK\x03\x04 upload\0bytes\n", 19));
    tree_.directory("games");
  }

  // How a darvelo-cmd starts by default: in the tree's root, as this user,
  // with its records in a directory of the test's own.
  Start start() const { return {tree_.root().string(), runtime_.root().string(), std::nullopt, 0}; }

  // How darvelo-cmd starts as user `user` of group `group`, with its records
  // in `runtime`: a copy of it in the tree, since the build may lie where
  // that user cannot reach (under a home directory of mode 0700).
  Start startAs(uid_t user, gid_t group, const std::string& runtime) {
    const fs::path copy = tree_.root() / "bin" / "darvelo-cmd";
    if (!fs::exists(copy)) {
      fs::create_directories(copy.parent_path());
      fs::copy_file(testing::binaryDirectory() / "darvelo-cmd", copy);
    }
    Start as{tree_.root().string(), runtime, user, group};
    as.program = copy.string();
    return as;
  }

  // Runs darvelo-cmd with `arguments` in the tree's root.
  ProgramResult run(const std::vector<std::string>& arguments) {
    ChildProcess child(launchOf(arguments, start()));
    return child.wait();
  }

  ProgramResult command(const std::string& text) { return run({"/C", text}); }

  std::string at(std::string_view relative) const { return tree_.path(relative); }

  // The one error line of a failed command.
  static std::string line(std::string_view command, const std::string& path, std::string_view reason) {
    return "darvelo-cmd: " + std::string(command) + ": " + path + ": " + std::string(reason) + "\n";
  }

  void expectFailure(const ProgramResult& outcome, const std::string& errorLine) {
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.errors, errorLine);
    EXPECT_EQ(outcome.output, "");
  }

  // Copy and del of up/a.zip, started as `as`, both refused with `reason`, naming `shown` (empty: the upload).
  void expectCopyAndDelRefused(const Start& as, const std::string& shown, const std::string& reason) {
    for (const std::string text : {"copy up/a.zip games", "del up/a.zip"}) {
      SCOPED_TRACE(text);
      ChildProcess child(launchOf({"/C", text}, as));
      expectFailure(child.wait(), line(text.substr(0, text.find(' ')), shown.empty() ? "up/a.zip" : shown, reason));
    }
  }

  // The copy made by a command that succeeded: `outcome` is a success, silent.
  static void expectSuccess(const ProgramResult& outcome) {
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.output, "");
  }

  TempTree tree_;
  TempTree runtime_;
};

TEST_F(DarveloCmd, CopyIntoDirectoryKeepsBytesTimeAndMode) {
  const std::string source = at("up/a.zip");
  const struct timespec times[2] = {{1'000'000'000, 0}, {1'234'567'890, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  const std::string bytes = contentsOf(source);

  const ProgramResult outcome = command("copy " + source + " " + at("games"));

  EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(namesIn(at("games")), std::set<std::string>{"a.zip"});
  EXPECT_EQ(contentsOf(at("games/a.zip")), bytes);
  const struct stat copy = statOf(at("games/a.zip"));
  EXPECT_EQ(copy.st_mtim.tv_sec, 1'234'567'890);
  EXPECT_EQ(copy.st_mtim.tv_nsec, 123'456'789);
  EXPECT_EQ(copy.st_mode & 07777, 0640u);
  EXPECT_EQ(contentsOf(source), bytes) << "the source stays";
}

TEST_F(DarveloCmd, CopyToNewFileName) {
  const ProgramResult outcome = command("copy " + at("up/a.zip") + " " + at("games/b.zip"));
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
  EXPECT_EQ(namesIn(at("games")), std::set<std::string>{"b.zip"});
  EXPECT_EQ(contentsOf(at("games/b.zip")), contentsOf(at("up/a.zip")));
}

TEST_F(DarveloCmd, DosPathsFindLowerCaseHostFiles) {
  const ProgramResult absolute = command("COPY " + dosForm(at("up/a.zip")) + " " + dosForm(at("games")));
  EXPECT_EQ(absolute.exitStatus, 0) << absolute.errors;
  EXPECT_EQ(contentsOf(at("games/a.zip")), contentsOf(at("up/a.zip")));

  const ProgramResult relative = command("copy UP\\A.ZIP GAMES\\NEW.ZIP");
  EXPECT_EQ(relative.exitStatus, 0) << relative.errors;
  EXPECT_EQ(namesIn(at("games")), (std::set<std::string>{"a.zip", "NEW.ZIP"})) << "a new name is taken as written";

  const ProgramResult del = command("Del " + dosForm(at("up/a.zip")));
  EXPECT_EQ(del.exitStatus, 0) << del.errors;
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
  ASSERT_EQ(::utimensat(AT_FDCWD, at("games/a.zip").c_str(), times, 0), 0);

  expectFailure(command("copy UP\\A.ZIP GAMES"), line("copy", "GAMES\\a.zip", "File exists"));
  expectFailure(command("copy up/a.zip games/a.zip"), line("copy", "games/a.zip", "File exists"));

  EXPECT_EQ(contentsOf(at("games/a.zip")), "older file");
  EXPECT_EQ(statOf(at("games/a.zip")).st_mtim.tv_nsec, 42);
  EXPECT_EQ(namesIn(at("games")), std::set<std::string>{"a.zip"}) << "no temporary left";
}

TEST_F(DarveloCmd, NameTakenInAnotherLetterCase) {
  tree_.file("games/A.ZIP", "older file");
  expectFailure(command("copy up/a.zip games"), line("copy", "games/a.zip", "File exists"));
  EXPECT_EQ(contentsOf(at("games/A.ZIP")), "older file");
  EXPECT_EQ(namesIn(at("games")), std::set<std::string>{"A.ZIP"});
}

TEST_F(DarveloCmd, CopyOntoItselfIsRefused) {
  const std::string bytes = contentsOf(at("up/a.zip"));
  expectFailure(command("copy up/a.zip UP/A.ZIP"),
                line("copy", "UP/A.ZIP", "Source and destination are the same file"));
  expectFailure(command("copy up/a.zip up"), line("copy", "up/a.zip", "Source and destination are the same file"));
  ASSERT_EQ(::link(at("up/a.zip").c_str(), at("games/second-link.zip").c_str()), 0);
  expectFailure(command("copy up/a.zip games/second-link.zip"),
                line("copy", "games/second-link.zip", "Source and destination are the same file"));
  EXPECT_EQ(contentsOf(at("up/a.zip")), bytes);
  EXPECT_EQ(namesIn(at("up")), std::set<std::string>{"a.zip"});
}

TEST_F(DarveloCmd, SourceMustBeAnExistingRegularFile) {
  expectFailure(command("copy C:\\UP\\MISSING.ZIP games"),
                line("copy", "C:\\UP\\MISSING.ZIP", "No such file or directory"));
  expectFailure(command("copy up games"), line("copy", "up", "Is a directory"));
  ASSERT_EQ(::mkfifo(at("up/pipe").c_str(), 0600), 0);
  expectFailure(command("copy up/pipe games"), line("copy", "up/pipe", "Not a regular file"));
  EXPECT_TRUE(namesIn(at("games")).empty());
}

// The names a line quotes are a caller's: their control bytes are in caret
// form, so that each line stays one line on a terminal and moves no cursor.
TEST_F(DarveloCmd, ControlBytesOfAQuotedNameAreInCaretForm) {
  const struct {
    std::string written;
    std::string shown;
  } cases[] = {
      {"up/a.zip\r", "up/a.zip^M"},
      {"up/new\nline.zip", "up/new^Jline.zip"},
      {"up/\x1b[2J\x1b]0;x\x07.zip", "up/^[[2J^[]0;x^G.zip"},
      {"up/\x01\x1f\x7f.zip", "up/^A^_^?.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    tree_.file(c.written, "an upload whose name holds control bytes");
    expectFailure(command("del " + c.written), line("del", c.shown, "No copy of it was recorded"));
    expectFailure(command("copy " + c.written + " " + c.written),
                  line("copy", c.shown, "Source and destination are the same file"));
  }
  expectFailure(command("move\x1b[1m up/a.zip games"),
                "darvelo-cmd: move^[[1m: unknown command; only copy and del are understood\n");
}

TEST_F(DarveloCmd, DelRemovesOnlyACopiedRegularFile) {
  expectFailure(command("del up/a.zip"), line("del", "up/a.zip", "No copy of it was recorded"));
  EXPECT_EQ(namesIn(at("up")), std::set<std::string>{"a.zip"}) << "a file that no copy recorded stays";

  expectSuccess(command("copy up/a.zip games"));
  expectSuccess(command("del up/a.zip"));
  EXPECT_TRUE(namesIn(at("up")).empty());
  expectFailure(command("del up/a.zip"), line("del", "up/a.zip", "No such file or directory"));

  // The del of a copied file forgets its record.
  tree_.file("up/a.zip", "another upload of the same name");
  expectFailure(command("del up/a.zip"), line("del", "up/a.zip", "No copy of it was recorded"));
  expectFailure(command("DEL GAMES"), line("del", "GAMES", "Is a directory"));
  EXPECT_TRUE(fs::is_directory(at("games")));
  EXPECT_EQ(contentsOf(at("up/a.zip")), "another upload of the same name");
}

// The del removes the file that the copy recorded, and only while that
// copy is still in place: another file that the path finds now (a twin in
// another letter case, a replacement) stays, and so does the source whose
// copy went away.
TEST_F(DarveloCmd, DelRemovesOnlyTheFileWhoseCopyIsInPlace) {
  const std::string bytes = contentsOf(at("up/a.zip"));
  enum class After { kSourceGoneTwinStays, kTwinArrives, kCopyRemoved, kCopyReplaced, kNothing };
  const struct {
    const char* name;
    const char* upload;  // the upload copied
    const char* twin;    // another caller's file of its name in another letter case, arriving after the copy
    After after;
    const char* delRefusal;  // empty: the upload goes
  } cases[] = {
      {"the-copied-upload-removed-and-a-twin-found-instead", "MAZE.ZIP", "maze.zip", After::kSourceGoneTwinStays,
       "No copy of it was recorded"},
      {"a-twin-arriving-after-the-copy", "p1.zip", "P1.ZIP", After::kTwinArrives, "*"},
      {"the-copy-removed", "a.zip", nullptr, After::kCopyRemoved, "Its copy is no longer in place"},
      {"the-copy-replaced-by-the-same-bytes", "a.zip", nullptr, After::kCopyReplaced, "Its copy is no longer in place"},
      {"nothing-meanwhile", "a.zip", nullptr, After::kNothing, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string row = c.name;
    const std::string upload = row + "/up/" + c.upload;
    tree_.file(upload, bytes);
    tree_.directory(row + "/games");
    const std::string twin = c.twin ? row + "/up/" + c.twin : "";
    const std::string twinBytes = "the victim's only copy";
    // The commands name the upload as darvelo does: in its DOS form, upper case.
    const std::string dosUpload = dosForm(at(upload));
    expectSuccess(command("copy " + dosUpload + " " + dosForm(at(row + "/games"))));
    const std::string copy = at(row + "/games/" + c.upload);
    ASSERT_EQ(contentsOf(copy), bytes);
    switch (c.after) {
      case After::kSourceGoneTwinStays:
        ASSERT_EQ(::unlink(at(upload).c_str()), 0);
        tree_.file(twin, twinBytes);
        break;
      case After::kTwinArrives:
        tree_.file(twin, twinBytes);
        break;
      case After::kCopyRemoved:
        ASSERT_EQ(::unlink(copy.c_str()), 0);
        break;
      case After::kCopyReplaced:
        replaceKeepingTime(copy, bytes);
        break;
      case After::kNothing:
        break;
    }
    const ProgramResult del = command("del " + dosUpload);
    if (std::string_view(c.delRefusal).empty()) {
      expectSuccess(del);
      EXPECT_FALSE(fs::exists(at(upload)));
    } else if (std::string_view(c.delRefusal) == "*") {
      // The path now matches two entries: either is refused, whichever the lookup finds.
      EXPECT_EQ(del.exitStatus, 1);
      EXPECT_TRUE(del.errors.starts_with("darvelo-cmd: del: " + dosUpload + ": ")) << del.errors;
    } else {
      expectFailure(del, line("del", dosUpload, c.delRefusal));
    }
    if (c.after != After::kSourceGoneTwinStays && !std::string_view(c.delRefusal).empty()) {
      EXPECT_EQ(contentsOf(at(upload)), bytes) << "the upload stays";
    }
    if (c.twin) {
      EXPECT_EQ(contentsOf(at(twin)), twinBytes) << "the twin stays";
    }
  }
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

TEST_F(DarveloCmd, FullDiskLeavesNothingBehind) {
  tree_.directory("small");
  ScopedMount small;
  if (!small.tmpfs(at("small"), "size=256k")) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();
  tree_.file("up/big.zip", patterned(1 << 20));

  expectFailure(command("copy up/big.zip small"), line("copy", "small/big.zip", "No space left on device"));

  EXPECT_TRUE(namesIn(at("small")).empty());
  EXPECT_EQ(contentsOf(at("up/big.zip")).size(), std::size_t{1} << 20);
}

// Across filesystems the kernel copies nothing itself: reads and writes do.
TEST_F(DarveloCmd, CopyToAnotherFilesystem) {
  tree_.directory("other");
  ScopedMount other;
  if (!other.tmpfs(at("other"), "size=8m")) GTEST_SKIP() << "cannot mount a tmpfs here: " << other.error();
  const std::string bytes = patterned((std::size_t{3} << 20) + 4321);
  tree_.file("up/odd.bin", bytes);

  const ProgramResult outcome = command("copy up/odd.bin other");

  EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
  EXPECT_EQ(namesIn(at("other")), std::set<std::string>{"odd.bin"});
  EXPECT_TRUE(contentsOf(at("other/odd.bin")) == bytes) << "the bytes differ";
}

TEST_F(DarveloCmd, LargeFileCopiedWhole) {
  const std::string bytes = patterned(std::size_t{64} << 20);
  tree_.file("up/large.bin", bytes);
  const ProgramResult outcome = command("copy up/large.bin games");
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
  const std::string copy = contentsOf(at("games/large.bin"));
  EXPECT_EQ(copy.size(), bytes.size());
  EXPECT_TRUE(copy == bytes) << "the bytes differ";
}

TEST_F(DarveloCmd, FilesNamedLikeOurOwnAreCallersFiles) {
  // Names of the shapes that hidden new files once had and nearly have: no copy removes them.
  const std::set<std::string> before{".darvelo-cmd.12345.1", ".darvelo-cmd.0123456789abcdef",
                                     ".darvelo-cmd.0123456789ABCDEF~", ".darvelo-cmd.0123456789abcde~"};
  for (const std::string& name : before) tree_.file("games/" + name, "was there before: " + name);
  tree_.file("up/.darvelo-cmd.99999.1", "a caller's upload");

  expectSuccess(command("copy up/.darvelo-cmd.99999.1 games"));
  expectSuccess(command("del up/.darvelo-cmd.99999.1"));
  expectSuccess(command("copy up/a.zip games"));
  expectSuccess(command("del up/a.zip"));

  EXPECT_EQ(
      namesIn(at("games")),
      (std::set<std::string>{".darvelo-cmd.12345.1", ".darvelo-cmd.0123456789abcdef", ".darvelo-cmd.0123456789ABCDEF~",
                             ".darvelo-cmd.0123456789abcde~", ".darvelo-cmd.99999.1", "a.zip"}));
  for (const std::string& name : before) EXPECT_EQ(contentsOf(at("games/" + name)), "was there before: " + name);
  EXPECT_EQ(contentsOf(at("games/.darvelo-cmd.99999.1")), "a caller's upload");
  EXPECT_TRUE(namesIn(at("up")).empty());
}

// No copy gets the very shape of the hidden names, which a later copy would
// take for one that a kill left behind.
TEST_F(DarveloCmd, NoCopyGetsTheShapeOfAHiddenName) {
  const std::string hidden = ".darvelo-cmd.0123456789abcdef~";
  tree_.file("up/" + hidden, "a caller's upload");
  constexpr std::string_view kReserved = "The name is kept for darvelo-cmd's own new files";
  expectFailure(command("copy up/" + hidden + " games"), line("copy", "games/" + hidden, kReserved));
  expectFailure(command("copy up/a.zip games/" + hidden), line("copy", "games/" + hidden, kReserved));
  EXPECT_TRUE(namesIn(at("games")).empty());
  EXPECT_EQ(contentsOf(at("up/" + hidden)), "a caller's upload");
}

// A real writer process that appends to a file through a descriptor it keeps
// open, as a board's transfer program does while an upload arrives.
class Writer {
 public:
  explicit Writer(const std::string& path) {
    if (::pipe(commands_) != 0 || ::pipe(answers_) != 0) {
      ADD_FAILURE() << "no pipe: " << std::strerror(errno);
      return;
    }
    const std::string name = path;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(commands_[1]);
      ::close(answers_[0]);
      const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND);
      char answer = fd >= 0 ? 'o' : 'e';
      if (::write(answers_[1], &answer, 1) != 1 || fd < 0) ::_exit(1);
      char command = 0;
      while (::read(commands_[0], &command, 1) == 1) {
        answer = ::write(fd, kLine, sizeof kLine - 1) == static_cast<ssize_t>(sizeof kLine - 1) ? 'w' : 'e';
        if (::write(answers_[1], &answer, 1) != 1) ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(commands_[0]);
    ::close(answers_[1]);
    EXPECT_EQ(answer(), 'o') << "the writer cannot open " << path;
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  /// Closes the writer's descriptor: it ends.
  ~Writer() {
    ::close(commands_[1]);
    ::close(answers_[0]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  /// Appends `kLine` through the open descriptor; returns once it is written.
  void append() {
    const char command = 'a';
    ASSERT_EQ(::write(commands_[1], &command, 1), 1);
    ASSERT_EQ(answer(), 'w');
  }

  static constexpr char kLine[] = "bytes that came later\n";

 private:
  char answer() {
    char got = 0;
    return ::read(answers_[0], &got, 1) == 1 ? got : '\0';
  }

  int commands_[2] = {-1, -1};
  int answers_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// A del never removes bytes that are in no copy: an upload still being
// written is not copied, and one that changed or was replaced after its copy
// is not deleted.
TEST_F(DarveloCmd, AnUploadWrittenToIsNotCopiedOrDeleted) {
  enum class Meanwhile { kNothing, kAppendedTo, kOpenedForWriting, kReplaced };
  constexpr std::string_view kOpen = "Open for writing by another process";
  const struct {
    const char* name;
    bool writtenWhileCopied;  // a writer appends, and keeps its descriptor open
    Meanwhile afterCopy;
    std::string_view copyRefusal;  // empty: the copy is made
    std::string_view delRefusal;   // empty: the upload is deleted
  } cases[] = {
      {"still-arriving", true, Meanwhile::kNothing, kOpen, kOpen},
      {"appended-to-after-its-copy", false, Meanwhile::kAppendedTo, "", "Changed since it was copied"},
      {"opened-for-writing-after-its-copy", false, Meanwhile::kOpenedForWriting, "", kOpen},
      {"replaced-after-its-copy", false, Meanwhile::kReplaced, "", "Not the file that was copied"},
      {"left-alone", false, Meanwhile::kNothing, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string row = c.name;
    const std::string upload = row + "/up/a.zip";
    const std::string bytes = patterned(100'000);
    tree_.file(upload, bytes);
    tree_.directory(row + "/games");
    std::string expected = bytes;

    std::optional<Writer> writer;
    if (c.writtenWhileCopied) {
      writer.emplace(at(upload));
      writer->append();
      expected += Writer::kLine;
    }
    const ProgramResult copy = command("copy " + upload + " " + row + "/games");
    if (c.copyRefusal.empty()) {
      expectSuccess(copy);
      EXPECT_TRUE(contentsOf(at(row + "/games/a.zip")) == expected) << "the copy is not the upload";
    } else {
      expectFailure(copy, line("copy", upload, c.copyRefusal));
      EXPECT_TRUE(namesIn(at(row + "/games")).empty());
    }

    switch (c.afterCopy) {
      case Meanwhile::kNothing:
        break;
      case Meanwhile::kAppendedTo:
        Writer(at(upload)).append();
        expected += Writer::kLine;
        break;
      case Meanwhile::kOpenedForWriting:
        writer.emplace(at(upload));
        break;
      case Meanwhile::kReplaced:
        tree_.file(upload + ".new", expected);
        ASSERT_EQ(::rename(at(upload + ".new").c_str(), at(upload).c_str()), 0);
        break;
    }
    const ProgramResult del = command("del " + upload);
    if (c.delRefusal.empty()) {
      expectSuccess(del);
      EXPECT_FALSE(fs::exists(at(upload)));
    } else {
      expectFailure(del, line("del", upload, c.delRefusal));
      EXPECT_TRUE(contentsOf(at(upload)) == expected) << "the upload lost bytes";
    }
  }
}

// The moment between the del's last look at the upload and the call that
// takes its name away, held open by a library preloaded into darvelo-cmd
// (tests/pause_shim.cc) that pauses that call until the test lets it go.
class DarveloCmdDelWindow : public DarveloCmd {
 protected:
  static constexpr std::string_view kHeldPattern = ".darvelo-cmd-held.*";

  // darvelo-cmd as by default, with each call that takes a name of `names` away paused.
  Start pausing(const std::string& names) const {
    Start paused = start();
    paused.environment = pauses_.environment(names);
    return paused;
  }
  bool reached(const ChildProcess& child, int n) const { return pauses_.reached(child, n); }
  void letGo(int n) const { pauses_.letGo(n); }

  // A writer that opens `path` for writing (a new file when there is none), adds `bytes` and closes it.
  static void write(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  // The names of held uploads in `directory`.
  static std::vector<std::string> heldIn(const std::string& directory) {
    std::vector<std::string> held;
    for (const std::string& name : namesIn(directory)) {
      if (isHeldUploadName(name)) held.push_back(name);
    }
    return held;
  }

  // A board of one upload, up/a.zip, copied into games; its bytes.
  std::string copiedUpload() {
    std::error_code ignored;
    fs::remove_all(at("up"), ignored);
    fs::remove_all(at("games"), ignored);
    fs::remove_all(runtime_.root() / "darvelo-cmd", ignored);  // the records of the case before
    pauses_.clear();
    const std::string bytes = patterned(50'000);
    tree_.file("up/a.zip", bytes);
    tree_.directory("games");
    expectSuccess(command("copy up/a.zip games"));
    return bytes;
  }

  testing::PausePoints pauses_{DARVELO_PAUSE_SHIM};
};

// A writer that opens the upload while the del removes it keeps every byte
// it writes: one that found it by its name before the name went has it back
// under that name, not deleted (or, when a new file took the name meanwhile,
// under the hidden name the line gives); one that comes once the name is gone
// makes a new file, and the del goes on.
TEST_F(DarveloCmdDelWindow, AWriterWhileTheUploadIsRemovedKeepsEveryByte) {
  constexpr std::string_view kWritten = "written while the del ran\n";
  enum class Then { kUploadBack, kNewFile, kHeldNameTaken };
  const struct {
    const char* name;
    std::string pausedAt;
    Then then;
  } cases[] = {
      {"a writer opens it just before its name is taken away", "a.zip", Then::kUploadBack},
      {"a writer opens its name once the name is gone", std::string(kHeldPattern), Then::kNewFile},
      {"a writer opens it before, and a new file takes its name", "a.zip/" + std::string(kHeldPattern),
       Then::kHeldNameTaken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = copiedUpload();
    ChildProcess del(launchOf({"/C", "del up/a.zip"}, pausing(c.pausedAt)));
    ASSERT_TRUE(reached(del, 1)) << "the del never came to the call that takes the name away: " << del.wait().errors;
    write(at("up/a.zip"), std::string(kWritten));
    letGo(1);
    if (c.then == Then::kHeldNameTaken) {
      ASSERT_TRUE(reached(del, 2)) << "the upload was not given its name back: " << del.wait().errors;
      tree_.file("up/a.zip", "a new upload of the same name");
      letGo(2);
    }
    const ProgramResult outcome = del.wait();
    EXPECT_EQ(contentsOf(at("games/a.zip")), bytes) << "the copy is untouched";
    switch (c.then) {
      case Then::kUploadBack:
        expectFailure(outcome, line("del", "up/a.zip", "Opened for writing while it was being removed: not deleted"));
        EXPECT_EQ(namesIn(at("up")), std::set<std::string>{"a.zip"});
        EXPECT_TRUE(contentsOf(at("up/a.zip")) == bytes + std::string(kWritten)) << "the upload lost bytes";
        break;
      case Then::kNewFile:
        expectSuccess(outcome);
        EXPECT_EQ(namesIn(at("up")), std::set<std::string>{"a.zip"});
        EXPECT_EQ(contentsOf(at("up/a.zip")), kWritten) << "the writer's new file";
        break;
      case Then::kHeldNameTaken: {
        const std::vector<std::string> held = heldIn(at("up"));
        ASSERT_EQ(held.size(), 1u) << outcome.errors;
        expectFailure(outcome, line("del", "up/a.zip",
                                    "Opened for writing while it was being removed, and its name was taken meanwhile "
                                    "(File exists): not deleted, kept as " +
                                        at("up/" + held.front())));
        EXPECT_EQ(namesIn(at("up")), (std::set<std::string>{"a.zip", held.front()}));
        EXPECT_TRUE(contentsOf(at("up/" + held.front())) == bytes + std::string(kWritten)) << "the upload lost bytes";
        EXPECT_EQ(contentsOf(at("up/a.zip")), "a new upload of the same name");
        // Never removed as a leftover, nor by a later del, while its name is taken.
        expectSuccess(command("copy games/a.zip up/b.zip"));
        expectFailure(command("del up/a.zip"), line("del", "up/a.zip", "Not the file that was copied"));
        EXPECT_TRUE(contentsOf(at("up/" + held.front())) == bytes + std::string(kWritten));
        break;
      }
    }
  }
}

// A kill between the rename that takes the upload's name away and the
// removal leaves the upload whole under its hidden name; the next del in its
// directory (or copy from it) finishes that del when the upload is still in
// its copy, and otherwise gives it its name back. A held upload is never
// removed as a leftover of a copy.
TEST_F(DarveloCmdDelWindow, AKillBetweenTheRenameAndTheRemovalIsFinishedByTheNextCommand) {
  enum class Meanwhile { kNothing, kACopyIntoItsDirectory, kItsCopyRemoved, kItsNameTaken, kWrittenWhileHeld };
  constexpr std::string_view kWritten = "written while it was held\n";
  const struct {
    const char* name;
    Meanwhile meanwhile;
    std::string next;            // the next command
    std::string refusal;         // empty: it succeeds
    std::set<std::string> left;  // the upload directory after it
  } cases[] = {
      {"nothing, then its del", Meanwhile::kNothing, "del up/a.zip", "", {}},
      {"nothing, then a copy of another upload", Meanwhile::kNothing, "copy up/b.zip games", "", {"b.zip"}},
      {"a copy into its directory, then its del", Meanwhile::kACopyIntoItsDirectory, "del up/a.zip", "", {"c.zip"}},
      // Given its name back, as the renames left it: a copy's check finds its bytes again first.
      {"its copy removed, then its del",
       Meanwhile::kItsCopyRemoved,
       "del up/a.zip",
       "Changed since it was copied",
       {"a.zip"}},
      // A process that had it open before the rename wrote to it after the kill: it is in no copy.
      {"written to while held, then its del",
       Meanwhile::kWrittenWhileHeld,
       "del up/a.zip",
       "Changed since it was copied",
       {"a.zip"}},
      // The held upload was in its copy: its del was finished, and its record forgotten.
      {"its name taken by a new file, then a del of that",
       Meanwhile::kItsNameTaken,
       "del up/a.zip",
       "No copy of it was recorded",
       {"a.zip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = copiedUpload();
    {
      ChildProcess del(launchOf({"/C", "del up/a.zip"}, pausing(std::string(kHeldPattern))));
      ASSERT_TRUE(reached(del, 1)) << "the del never came to the removal of the hidden name: " << del.wait().errors;
      ASSERT_TRUE(del.kill());
      del.wait();
    }
    const std::vector<std::string> held = heldIn(at("up"));
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(namesIn(at("up")), std::set<std::string>{held.front()});
    EXPECT_TRUE(contentsOf(at("up/" + held.front())) == bytes) << "the held upload is not whole";

    std::string upload = bytes;
    switch (c.meanwhile) {
      case Meanwhile::kNothing:
        break;
      case Meanwhile::kACopyIntoItsDirectory:
        tree_.file("games/c.zip", "another file");
        expectSuccess(command("copy games/c.zip up"));
        EXPECT_TRUE(contentsOf(at("up/" + held.front())) == bytes) << "a copy took the held upload for a leftover";
        break;
      case Meanwhile::kItsCopyRemoved:
        fs::remove(at("games/a.zip"));
        break;
      case Meanwhile::kWrittenWhileHeld:
        write(at("up/" + held.front()), std::string(kWritten));
        upload += kWritten;
        break;
      case Meanwhile::kItsNameTaken:
        tree_.file("up/a.zip", "a new upload of the same name");
        break;
    }
    if (c.next.starts_with("copy")) tree_.file("up/b.zip", "another upload");
    const ProgramResult next = command(c.next);
    if (c.refusal.empty()) {
      expectSuccess(next);
    } else {
      expectFailure(next, line("del", "up/a.zip", c.refusal));
    }
    EXPECT_EQ(namesIn(at("up")), c.left);
    if (c.meanwhile != Meanwhile::kItsCopyRemoved) {
      EXPECT_TRUE(contentsOf(at("games/a.zip")) == bytes) << "the copy is not the upload";
    }
    // Not deleted: back under its name with every byte (unless the name is another file's).
    if (!c.refusal.empty() && c.meanwhile != Meanwhile::kItsNameTaken) {
      EXPECT_TRUE(contentsOf(at("up/a.zip")) == upload) << "the upload, back under its name, lost bytes";
    }
  }
}

// The bits that make a program run as its owner or group stay only with the
// owner and group they were given by.
TEST_F(DarveloCmd, SetIdBitsStayOnlyWithTheirOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: it copies files of other users, and as another user";
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  const struct {
    const char* name;
    bool asNobody;  // else as root
    uid_t owner;
    gid_t group;
    mode_t mode;
    uid_t copyOwner;
    gid_t copyGroup;
    mode_t copyMode;
  } cases[] = {
      {"root-copying-a-callers-program", false, kNobody, kNogroup, 06755, kNobody, kNogroup, 06755},
      {"root-copying-its-own-program", false, 0, 0, 04750, 0, 0, 04750},
      {"a-user-copying-a-program-of-a-group-not-theirs", true, kNobody, 0, 06755, kNobody, kNogroup, 0755},
      {"a-user-copying-their-own-program", true, kNobody, kNogroup, 06711, kNobody, kNogroup, 06711},
  };
  tree_.directory("nobody-runtime");
  ASSERT_EQ(::chown(at("nobody-runtime").c_str(), kNobody, kNogroup), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string row = c.name;
    const std::string upload = row + "/up/prog";
    tree_.file(upload, "#!/bin/sh\necho program\n");
    tree_.directory(row + "/games");
    ASSERT_EQ(::chmod(at(row + "/games").c_str(), 0777), 0);
    ASSERT_EQ(::chown(at(upload).c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(at(upload).c_str(), c.mode), 0);

    Start as = start();
    if (c.asNobody) as = startAs(kNobody, kNogroup, at("nobody-runtime"));
    ChildProcess child(launchOf({"/C", "copy " + upload + " " + row + "/games"}, as));
    expectSuccess(child.wait());

    const struct stat copy = statOf(at(row + "/games/prog"));
    EXPECT_EQ(copy.st_uid, c.copyOwner);
    EXPECT_EQ(copy.st_gid, c.copyGroup);
    EXPECT_EQ(copy.st_mode & 07777, c.copyMode);
  }
}

// Whether user `user` can read `path`: `cat` started as that user.
bool readableBy(uid_t user, const std::string& path) {
  Launch launch;
  launch.argv = {"cat", path};
  launch.beforeExec = [user] { return ::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0; };
  return testing::runProgram(launch).exitStatus == 0;
}

// The ACL of `path` as getfacl shows it, without the file's name.
std::string aclOf(const std::string& path) {
  return testing::runRedirected({"getfacl", "--omit-header", "--absolute-names", path}, "/").output;
}

// Runs setfacl with `arguments`; whether it succeeded.
bool setAcl(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"setfacl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testing::runRedirected(argv, "/").exitStatus == 0;
}

// A ramfs, which keeps no ACLs and no extended attributes, at `target` while it lives.
class RamfsMount {
 public:
  explicit RamfsMount(const std::string& target) : target_(target) {
    mounted_ = ::mount("darvelo-test", target.c_str(), "ramfs", 0, nullptr) == 0;
  }
  ~RamfsMount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  RamfsMount(const RamfsMount&) = delete;
  RamfsMount& operator=(const RamfsMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string target_;
  bool mounted_ = false;
};

// The copy is open to no more users than its source: its access ACL is kept
// (and a directory's default one does not widen it), and a copy that cannot
// keep one is refused. Other extended attributes go with it.
TEST_F(DarveloCmd, TheCopyKeepsWhoMayUseIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: it reads the copies as another user";
  if (!setAcl({"-m", "u:nobody:---", at("up/a.zip")})) {
    GTEST_SKIP() << "no setfacl (Debian's acl package), or no ACLs on " << tree_.root();
  }
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chmod(at("up/a.zip").c_str(), 0644), 0);
  tree_.file("up/plain.zip", "readable by everyone");
  ASSERT_EQ(::chmod(at("up/plain.zip").c_str(), 0644), 0);
  ASSERT_TRUE(readableBy(kNobody, at("up/plain.zip"))) << "nobody cannot reach the tree";
  ASSERT_FALSE(readableBy(kNobody, at("up/a.zip")));

  {
    SCOPED_TRACE("an ACL that shuts a user out");
    expectSuccess(command("copy up/a.zip games"));
    EXPECT_EQ(aclOf(at("games/a.zip")), aclOf(at("up/a.zip")));
    EXPECT_NE(aclOf(at("games/a.zip")).find("user:nobody:---"), std::string::npos) << aclOf(at("games/a.zip"));
    EXPECT_FALSE(readableBy(kNobody, at("games/a.zip")));
    EXPECT_EQ(statOf(at("games/a.zip")).st_mode & 07777, 0644u);
  }
  {
    SCOPED_TRACE("no ACL in a directory whose default ACL would open it");
    tree_.directory("open");
    ASSERT_TRUE(setAcl({"-d", "-m", "u:nobody:r--", at("open")}));
    tree_.file("up/private.zip", "for its owner and group");
    ASSERT_EQ(::chmod(at("up/private.zip").c_str(), 0640), 0);
    expectSuccess(command("copy up/private.zip open"));
    EXPECT_EQ(aclOf(at("open/private.zip")), aclOf(at("up/private.zip")));
    EXPECT_FALSE(readableBy(kNobody, at("open/private.zip")));
    EXPECT_EQ(statOf(at("open/private.zip")).st_mode & 07777, 0640u);
  }
  {
    SCOPED_TRACE("extended attributes");
    tree_.file("up/tagged.zip", "tagged");
    const std::string comment = "from the board's transfer program";
    ASSERT_EQ(::setxattr(at("up/tagged.zip").c_str(), "user.comment", comment.data(), comment.size(), 0), 0);
    // File capabilities of a program whose owner the copy keeps (revision 2: cap_net_bind_service permitted).
    const unsigned char capabilities[20] = {0x00, 0x00, 0x00, 0x02, 0x00, 0x04};
    ASSERT_EQ(::chown(at("up/tagged.zip").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::setxattr(at("up/tagged.zip").c_str(), "security.capability", capabilities, sizeof capabilities, 0), 0);
    expectSuccess(command("copy up/tagged.zip games"));
    char value[64] = {};
    const ssize_t size = ::getxattr(at("games/tagged.zip").c_str(), "user.comment", value, sizeof value);
    EXPECT_EQ(std::string(value, static_cast<std::size_t>(std::max<ssize_t>(size, 0))), comment);
    unsigned char copied[20] = {};
    EXPECT_EQ(::getxattr(at("games/tagged.zip").c_str(), "security.capability", copied, sizeof copied),
              static_cast<ssize_t>(sizeof copied));
    EXPECT_EQ(std::memcmp(copied, capabilities, sizeof copied), 0);
  }
  {
    SCOPED_TRACE("a file system without ACLs");
    tree_.directory("ramfs");
    RamfsMount ramfs(at("ramfs"));
    if (!ramfs.mounted()) GTEST_SKIP() << "cannot mount a ramfs here: " << std::strerror(errno);
    expectFailure(command("copy up/a.zip ramfs"),
                  line("copy", "ramfs/a.zip", "Cannot keep its access ACL: Operation not supported"));
    EXPECT_TRUE(namesIn(at("ramfs")).empty());
    expectSuccess(command("copy up/plain.zip ramfs"));
    EXPECT_EQ(contentsOf(at("ramfs/plain.zip")), "readable by everyone");
  }
}

// Where no lease can be taken (another user's file, without CAP_LEASE),
// nothing tells whether the file is being written: copy and del refuse.
TEST_F(DarveloCmd, WithoutALeaseCopyAndDelRefuse) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: it runs darvelo-cmd as another user";
  tree_.directory("nobody-runtime");
  ASSERT_EQ(::chown(at("nobody-runtime").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(at("games").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(at("up").c_str(), 0777), 0);
  const Start asNobody = startAs(65534, 65534, at("nobody-runtime"));
  const std::string refusal =
      "Cannot take a lease to tell whether it is being written: Permission denied (run darvelo-cmd as the file's owner "
      "or with CAP_LEASE)";
  expectCopyAndDelRefused(asNobody, "", refusal);
  EXPECT_TRUE(namesIn(at("games")).empty());
  EXPECT_EQ(namesIn(at("up")), std::set<std::string>{"a.zip"});
}

// A link as the last component is never followed: a link in the upload
// directory would publish the file it points to.
TEST_F(DarveloCmd, LinksAreNeitherCopiedNorDeleted) {
  tree_.file("secret/secret.txt", "not for callers");
  tree_.directory("secret/dir");
  const struct {
    const char* link;
    const char* target;
    const char* command;
    std::string_view reason;
  } cases[] = {
      {"up/link.zip", "../secret/secret.txt", "copy", "Is a symbolic link"},
      {"up/dir.zip", "../secret/dir", "copy", "Is a symbolic link"},
      {"up/link.zip", "../secret/secret.txt", "del", "Is a symbolic link"},
      {"up/dir.zip", "../secret/dir", "del", "Is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.link);
    std::error_code ignored;
    fs::remove(at(c.link), ignored);
    fs::create_symlink(c.target, at(c.link));
    const std::string text = std::string(c.command) + " " + c.link + (std::string(c.command) == "copy" ? " games" : "");
    expectFailure(command(text), line(c.command, c.link, c.reason));
    EXPECT_TRUE(fs::is_symlink(at(c.link)));
    EXPECT_TRUE(namesIn(at("games")).empty());
  }
  EXPECT_EQ(contentsOf(at("secret/secret.txt")), "not for callers");
  EXPECT_TRUE(fs::is_directory(at("secret/dir")));
}

// Links on the way to the file are the operator's layout, and followed.
TEST_F(DarveloCmd, LinkedDirectoriesOnTheWayAreFollowed) {
  fs::create_symlink("up", at("uplink"));
  fs::create_symlink("games", at("gameslink"));
  const std::string bytes = contentsOf(at("up/a.zip"));
  expectSuccess(command("copy uplink/a.zip gameslink"));
  expectSuccess(command("del uplink/a.zip"));
  EXPECT_EQ(contentsOf(at("games/a.zip")), bytes);
  EXPECT_TRUE(namesIn(at("up")).empty());
}

// A move stopped between its copy and its del: the next copy finds its bytes
// in place, in the very file that its record says it made, copies nothing
// and lets the del run. Anything else of the name stays, and the copy is
// refused: a file of the same bytes that someone else put there (and may
// still write to) is no copy.
TEST_F(DarveloCmd, OnlyItsOwnCopyInPlaceIsAFinishedCopy) {
  const std::string bytes = contentsOf(at("up/a.zip"));
  std::string otherBytes = bytes;
  otherBytes[7] ^= 1;
  tree_.file("elsewhere/a.zip", bytes);
  enum class Made { kByTheCopy, kBySomeoneElse, kBySomeoneElseWithAForgedMark, kAsALink };
  enum class Then { kNothing, kHeldOpenForWriting, kTwinBeside, kReplacedBySameBytes };
  constexpr std::string_view kNotOurs = "File exists, with the same bytes, but no copy of this source made it";
  const struct {
    const char* name;
    const char* existing;  // its name in the destination
    Made made;
    std::string bytes;  // of a file made by someone else
    Then then;
    std::string_view refusal;  // empty: a finished copy
  } cases[] = {
      {"a-copy-whose-del-never-ran", "a.zip", Made::kByTheCopy, "", Then::kNothing, ""},
      {"that-copy-under-another-letter-case", "A.ZIP", Made::kByTheCopy, "", Then::kNothing, ""},
      {"that-copy-held-open-for-writing", "a.zip", Made::kByTheCopy, "", Then::kHeldOpenForWriting,
       "Open for writing by another process"},
      {"that-copy-beside-a-twin-of-the-same-bytes", "a.zip", Made::kByTheCopy, "", Then::kTwinBeside, kNotOurs},
      {"that-copy-replaced-by-the-same-bytes", "a.zip", Made::kByTheCopy, "", Then::kReplacedBySameBytes, kNotOurs},
      {"the-same-bytes-put-there", "a.zip", Made::kBySomeoneElse, bytes, Then::kNothing, kNotOurs},
      {"the-same-bytes-put-there-in-another-letter-case", "A.ZIP", Made::kBySomeoneElse, bytes, Then::kNothing,
       kNotOurs},
      {"the-same-bytes-put-there-and-held-open", "a.zip", Made::kBySomeoneElse, bytes, Then::kHeldOpenForWriting,
       kNotOurs},
      // An attribute of the file says nothing: its owner can set any of them.
      {"the-same-bytes-put-there-with-a-mark-of-a-copy", "a.zip", Made::kBySomeoneElseWithAForgedMark, bytes,
       Then::kNothing, kNotOurs},
      {"other-bytes-of-the-same-size", "a.zip", Made::kBySomeoneElse, otherBytes, Then::kNothing, "File exists"},
      {"fewer-bytes", "a.zip", Made::kBySomeoneElse, bytes.substr(0, bytes.size() - 1), Then::kNothing, "File exists"},
      {"more-bytes", "a.zip", Made::kBySomeoneElse, bytes + "x", Then::kNothing, "File exists"},
      {"a-link-to-the-same-bytes", "a.zip", Made::kAsALink, "", Then::kNothing, "File exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string row = c.name;
    tree_.file(row + "/up/a.zip", bytes);
    tree_.directory(row + "/games");
    const std::string existing = row + "/games/" + c.existing;
    switch (c.made) {
      case Made::kByTheCopy:
        expectSuccess(command("copy " + row + "/up/a.zip " + existing));
        break;
      case Made::kBySomeoneElse:
        tree_.file(existing, c.bytes);
        break;
      case Made::kBySomeoneElseWithAForgedMark:
        tree_.file(existing, c.bytes);
        for (const char* mark : {"user.darvelo-cmd.copy", "trusted.darvelo-cmd.copy"}) {
          // Where the file system keeps no such attribute there is nothing to forge.
          ::setxattr(at(existing).c_str(), mark, "1", 1, 0);
        }
        break;
      case Made::kAsALink:
        fs::create_symlink(at("elsewhere/a.zip"), at(existing));
        break;
    }
    std::set<std::string> names{c.existing};
    std::optional<Writer> writer;
    switch (c.then) {
      case Then::kNothing:
        break;
      case Then::kHeldOpenForWriting:
        writer.emplace(at(existing));
        break;
      case Then::kTwinBeside:
        tree_.file(row + "/games/A.ZIP", bytes);
        names.insert("A.ZIP");
        break;
      case Then::kReplacedBySameBytes:
        replaceKeepingTime(at(existing), bytes);
        break;
    }
    const struct stat before = statOf(at(existing));

    const ProgramResult copy = command("copy " + row + "/up/a.zip " + row + "/games");
    const std::string shown = row + "/games/a.zip";
    if (c.refusal.empty()) {
      EXPECT_EQ(copy.exitStatus, 0) << copy.errors;
      EXPECT_EQ(copy.errors, "darvelo-cmd: copy: " + shown + ": Already holds the same bytes; nothing was copied\n");
      expectSuccess(command("del " + row + "/up/a.zip"));
      EXPECT_FALSE(fs::exists(at(row + "/up/a.zip")));
    } else {
      expectFailure(copy, line("copy", shown, c.refusal));
      EXPECT_EQ(contentsOf(at(row + "/up/a.zip")), bytes);
      if (c.made != Made::kByTheCopy) {  // a refused copy lets no del through
        expectFailure(command("del " + row + "/up/a.zip"),
                      line("del", row + "/up/a.zip", "No copy of it was recorded"));
      }
    }
    EXPECT_EQ(namesIn(at(row + "/games")), names);
    const struct stat after = statOf(at(existing));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(contentsOf(at(existing)), c.made == Made::kByTheCopy || c.made == Made::kAsALink ? bytes : c.bytes);
  }
}

// A file of the same bytes put in place of the copy on the very inode the
// copy had (ext4 hands a freed inode out again), its modification time set to
// the copy's: it has a change time of its own, and it is no copy.
TEST_F(DarveloCmd, AFileOnTheCopysReusedInodeIsNoCopy) {
  expectSuccess(command("copy up/a.zip games"));
  const std::string copy = at("games/a.zip");
  const struct stat made = statOf(copy);
  const std::string bytes = contentsOf(copy);
  ASSERT_EQ(::unlink(copy.c_str()), 0);
  bool reused = false;
  for (int attempt = 0; attempt < 16 && !reused; ++attempt) {
    std::ofstream(copy, std::ios::binary) << bytes;
    reused = statOf(copy).st_ino == made.st_ino;
    if (!reused) {
      ASSERT_EQ(::rename(copy.c_str(), at("kept-" + std::to_string(attempt)).c_str()), 0);
    }
  }
  if (!reused) GTEST_SKIP() << "the file system gave the copy's inode to no new file";
  const struct timespec times[2] = {{0, UTIME_OMIT}, made.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);

  expectFailure(command("copy up/a.zip games"),
                line("copy", "games/a.zip", "File exists, with the same bytes, but no copy of this source made it"));
  expectFailure(command("del up/a.zip"), line("del", "up/a.zip", "Its copy is no longer in place"));
  EXPECT_EQ(contentsOf(at("up/a.zip")), bytes);
}

// The records directory is trusted only when it is this user's own, no one
// else may write in it, and it is no link: otherwise copy and del refuse.
TEST_F(DarveloCmd, RecordsOnlyInAPrivateDirectory) {
  const std::string records = runtime_.path("darvelo-cmd");
  const std::string shown = records;
  const struct {
    const char* name;
    void (*make)(const std::string& records);
  } cases[] = {
      {"a link to a private directory",
       [](const std::string& where) {
         ASSERT_EQ(::mkdir((where + ".real").c_str(), 0700), 0);
         fs::create_symlink(where + ".real", where);
       }},
      {"writable by its group",
       [](const std::string& where) {
         ASSERT_EQ(::mkdir(where.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(where.c_str(), 0770), 0);
       }},
      {"writable by everyone, even with the sticky bit",
       [](const std::string& where) {
         ASSERT_EQ(::mkdir(where.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(where.c_str(), 01777), 0);
       }},
      {"a file", [](const std::string& where) { std::ofstream(where) << "x"; }},
      {"another user's",
       [](const std::string& where) {
         ASSERT_EQ(::mkdir(where.c_str(), 0700), 0);
         ASSERT_EQ(::chown(where.c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& c : cases) {
    if (std::string_view(c.name) == "another user's" && ::geteuid() != 0) continue;  // one's own is no fault
    SCOPED_TRACE(c.name);
    c.make(records);
    expectCopyAndDelRefused(start(), shown, "Not a directory of this user's own that no one else may write");
    EXPECT_TRUE(namesIn(at("games")).empty());
    EXPECT_EQ(namesIn(at("up")), std::set<std::string>{"a.zip"});
    std::error_code ignored;
    fs::remove_all(records, ignored);
    fs::remove_all(records + ".real", ignored);
  }
}

// The records of copies are kept on the disk where no other user can make
// the directory first: in the state directory that systemd gives
// (STATE_DIRECTORY), else root's in /var/lib/darvelo-cmd, another user's in
// $XDG_STATE_HOME/darvelo-cmd or ~/.local/state/darvelo-cmd, whose missing
// directories below the home are made for that user alone; never in a
// session's runtime directory (a tmpfs, gone at the next boot).
TEST_F(DarveloCmd, RecordsWhereNoOneElseCanMakeThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: it runs darvelo-cmd as root and as another user";
  if (const std::string refusal = ScopedMount::privateNamespaceRefusal(); !refusal.empty()) {
    GTEST_SKIP() << "needs a private mount namespace to bind /var/lib and /run in: " << refusal;
  }
  constexpr uid_t kNobody = 65534;
  const struct {
    const char* name;
    bool asRoot;
    std::map<std::string, std::string> environment;  // relative to the row's directory where it starts without /
    const char* records;                             // the row's directory's
    mode_t mode;                                     // the records directory's
    std::vector<std::string> made;                   // directories made on the way, mode 0700
  } cases[] = {
      {"systemd-s-state-directory", false, {{"STATE_DIRECTORY", "state"}}, "state", 0755, {}},
      {"systemd-s-state-directories", false, {{"STATE_DIRECTORY", "state:other"}}, "state", 0755, {}},
      {"a-state-directory-made", true, {{"STATE_DIRECTORY", "home/made"}}, "home/made", 0700, {}},
      {"root-s", true, {{"STATE_DIRECTORY", ""}}, "varlib/darvelo-cmd", 0700, {}},
      {"root-s-even-in-a-session",
       true,
       {{"STATE_DIRECTORY", ""}, {"XDG_RUNTIME_DIR", "run"}, {"XDG_STATE_HOME", "home/state"}},
       "varlib/darvelo-cmd",
       0700,
       {}},
      {"a-user-s-state-home",
       false,
       {{"STATE_DIRECTORY", ""}, {"XDG_RUNTIME_DIR", "run"}, {"XDG_STATE_HOME", "home/state"}},
       "home/state/darvelo-cmd",
       0700,
       {"home/state"}},
      {"a-user-s-home",
       false,
       {{"STATE_DIRECTORY", ""}, {"XDG_RUNTIME_DIR", "run"}, {"XDG_STATE_HOME", ""}, {"HOME", "home"}},
       "home/.local/state/darvelo-cmd",
       0700,
       {"home/.local", "home/.local/state"}},
      {"relative-directories-are-ignored",
       false,
       {{"STATE_DIRECTORY", "relative/state"},
        {"XDG_RUNTIME_DIR", "relative/run"},
        {"XDG_STATE_HOME", "relative/state"},
        {"HOME", "home"}},
       "home/.local/state/darvelo-cmd",
       0700,
       {"home/.local", "home/.local/state"}},
  };
  ASSERT_EQ(::chmod(at("games").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(at("up").c_str(), 0777), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string row = c.name;
    for (const char* made : {"/run", "/home", "/varlib", "/state"}) tree_.directory(row + made);
    ASSERT_EQ(::chmod(at(row + "/state").c_str(), 0755), 0);  // as systemd makes it
    if (!c.asRoot) {
      for (const char* own : {"/run", "/home", "/state"})
        ASSERT_EQ(::chown(at(row + own).c_str(), kNobody, kNobody), 0);
    }
    Start as = c.asRoot ? start() : startAs(kNobody, kNobody, "");
    as.run = at(row + "/run");
    as.varLib = at(row + "/varlib");
    auto absolute = [&](const std::string& part) {
      return part.empty() || part.starts_with("relative") ? part : at(row + "/" + part);
    };
    for (const auto& [name, value] : c.environment) {
      const std::size_t colon = value.find(':');
      as.environment[name] = colon == std::string::npos
                                 ? absolute(value)
                                 : absolute(value.substr(0, colon)) + ":" + absolute(value.substr(colon + 1));
    }
    const std::string upload = "up/" + row + ".zip";
    tree_.file(upload, "an upload");
    if (!c.asRoot) {  // a lease needs its owner
      ASSERT_EQ(::chown(at(upload).c_str(), kNobody, kNobody), 0);
    }
    ChildProcess copy(launchOf({"/C", "copy " + upload + " games"}, as));
    expectSuccess(copy.wait());

    const std::string records = at(row + "/" + c.records);
    const struct stat st = statOf(records);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.asRoot ? 0 : kNobody);
    EXPECT_EQ(namesIn(records).size(), 1u) << "the record of the copy";
    for (const std::string& made : c.made) EXPECT_EQ(statOf(at(row + "/" + made)).st_mode & 07777, 0700u) << made;
    EXPECT_TRUE(namesIn(at(row + "/run")).empty()) << "nothing is kept where a reboot loses it";

    ChildProcess del(launchOf({"/C", "del " + upload}, as));
    expectSuccess(del.wait());
    EXPECT_TRUE(namesIn(records).empty()) << "the del forgets the record";
  }
}

// A draft of a record that a kill or a cut left (written, not yet renamed
// into place) is removed at once, however young, since no writer holds its
// lock any more; one whose writer holds it (a copy at the same time, here
// this test's own descriptor) stays until that writer is gone, and anything
// of another shape stays.
TEST_F(DarveloCmd, DraftsOfRecordsWhoseWritersAreGoneAreRemoved) {
  const std::string records = runtime_.path("darvelo-cmd");
  ASSERT_EQ(::mkdir(records.c_str(), 0700), 0);
  const std::string old = "0123456789abcdef.0000000000000001.00000000000000aa.new";
  const std::string fresh = "0123456789abcdef.0000000000000002.00000000000000bb.new";
  const std::string held = "0123456789abcdef.0000000000000004.00000000000000cc.new";
  const std::string otherShape = "0123456789abcdef.0000000000000003.new";
  for (const std::string& name : {old, fresh, held, otherShape}) std::ofstream(records + "/" + name) << "a draft";
  const struct timespec twoHoursAgo[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 7200, 0}};
  for (const std::string& name : {old, otherShape}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (records + "/" + name).c_str(), twoHoursAgo, 0), 0);
  }
  const int writer = ::open((records + "/" + held).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(writer, F_OFD_SETLK, &lock), 0) << std::strerror(errno);
  const auto drafts = [&] {
    std::set<std::string> names = namesIn(records);
    std::erase_if(names, [](const std::string& name) { return !name.ends_with(".new"); });
    return names;
  };

  expectSuccess(command("copy up/a.zip games"));
  EXPECT_EQ(drafts(), (std::set<std::string>{held, otherShape}));

  ::close(writer);  // its writer ends
  expectSuccess(command("del up/a.zip"));
  EXPECT_EQ(drafts(), (std::set<std::string>{otherShape}));
}

// A copy killed while it writes its record (strace makes its first pwrite64
// a SIGKILL) leaves an empty draft, whose lock went with it: the next copy of
// that upload removes it at once, and with the del nothing is left.
TEST_F(DarveloCmd, ADraftOfACopyKilledWhileItWroteItsRecordGoesWithTheNextCommand) {
  if (::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed (apt-get install strace)";
  const std::string records = runtime_.path("darvelo-cmd");
  Launch killed = launchOf({"/C", "copy up/a.zip games"}, start());
  killed.argv.insert(killed.argv.begin(),
                     {"strace", "-f", "-o", "/dev/null", "-e", "inject=pwrite64:signal=KILL:when=1"});
  ChildProcess(killed).wait();
  std::set<std::string> left = namesIn(records);
  ASSERT_EQ(left.size(), 1u) << "the kill left its draft";
  EXPECT_TRUE(left.begin()->ends_with(".new")) << *left.begin();
  EXPECT_FALSE(fs::exists(at("games/a.zip"))) << "the copy had no name yet";

  expectSuccess(command("copy up/a.zip games"));
  left = namesIn(records);
  EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& name) { return name.ends_with(".new"); }), 0);
  expectSuccess(command("del up/a.zip"));
  EXPECT_TRUE(namesIn(records).empty());
}

// --tidy, which darvelo runs at the start of a sort, forgets the record of
// an upload removed by hand and keeps that of one whose move is still to be
// finished (its source there, its copy in place), whose del then runs.
TEST_F(DarveloCmd, TidyingForgetsTheRecordsOfGoneSourcesOnly) {
  tree_.file("up/b.zip", "the second upload");
  const std::string records = runtime_.path("darvelo-cmd");
  expectSuccess(command("copy up/a.zip games"));
  expectSuccess(command("copy up/b.zip games"));
  ASSERT_EQ(namesIn(records).size(), 2u);
  fs::remove(at("up/a.zip"));

  const ProgramResult tidied = run({"--tidy"});
  EXPECT_EQ(tidied.exitStatus, 0);
  EXPECT_EQ(tidied.output + tidied.errors, "");
  EXPECT_EQ(namesIn(records).size(), 1u) << "the record of the upload still there";
  expectSuccess(command("del up/b.zip"));
  EXPECT_TRUE(namesIn(records).empty());
}

// A reboot between a copy and its del (a session's runtime directory and
// /run are tmpfs, empty again after it) loses no record: the next copy finds
// its own copy made, and the del runs; nothing of either is left.
TEST_F(DarveloCmd, ACopyAndItsRecordOutliveAReboot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: it runs darvelo-cmd as root and as another user";
  if (const std::string refusal = ScopedMount::privateNamespaceRefusal(); !refusal.empty()) {
    GTEST_SKIP() << "needs a private mount namespace to bind /var/lib and /run in: " << refusal;
  }
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chmod(at("games").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(at("up").c_str(), 0777), 0);
  for (const bool asRoot : {true, false}) {
    const std::string row = asRoot ? "root" : "a-user";
    SCOPED_TRACE(row);
    for (const char* made : {"/run", "/home", "/varlib"}) tree_.directory(row + made);
    if (!asRoot) {
      for (const char* own : {"/run", "/home"}) ASSERT_EQ(::chown(at(row + own).c_str(), kNobody, kNobody), 0);
    }
    Start as = asRoot ? start() : startAs(kNobody, kNobody, "");
    as.run = at(row + "/run");
    as.varLib = at(row + "/varlib");
    as.environment = {{"STATE_DIRECTORY", ""}, {"XDG_RUNTIME_DIR", at(row + "/run")}, {"HOME", at(row + "/home")}};
    const std::string upload = "up/" + row + ".zip";
    tree_.file(upload, "an upload of " + row);
    if (!asRoot) {
      ASSERT_EQ(::chown(at(upload).c_str(), kNobody, kNobody), 0);
    }
    ChildProcess copy(launchOf({"/C", "copy " + upload + " games"}, as));
    expectSuccess(copy.wait());

    // The reboot: what was kept in memory is gone.
    for (const auto& entry : fs::directory_iterator(at(row + "/run"))) fs::remove_all(entry.path());

    ChildProcess again(launchOf({"/C", "copy " + upload + " games"}, as));
    const ProgramResult outcome = again.wait();
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
    EXPECT_EQ(outcome.errors,
              "darvelo-cmd: copy: games/" + row + ".zip: Already holds the same bytes; nothing was copied\n");
    ChildProcess del(launchOf({"/C", "del " + upload}, as));
    expectSuccess(del.wait());
    EXPECT_FALSE(fs::exists(at(upload)));
    EXPECT_EQ(contentsOf(at("games/" + row + ".zip")), "an upload of " + row);
    const std::string records = asRoot ? at(row + "/varlib/darvelo-cmd") : at(row + "/home/.local/state/darvelo-cmd");
    EXPECT_TRUE(namesIn(records).empty()) << "the del forgets the record";
  }
}

// The category on a FUSE file system (bindfs showing another directory, as a
// network file system's client shows a server's), mounted again between the
// copy and its del: the new mount has a new device number, and the next copy
// still finds its own copy made, and the del runs.
TEST_F(DarveloCmd, ACopyOnAShareIsKnownAfterARemount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a FUSE file system (run as root)";
  tree_.directory("server");
  struct stat before {};
  {
    ScopedMount mount;
    if (!mount.fuseBind(at("server"), at("games")))
      GTEST_SKIP() << "cannot mount a FUSE file system: " << mount.error();
    expectSuccess(command("copy up/a.zip games"));
    before = statOf(at("games/a.zip"));
  }
  // A mount between takes the device number that the first one gave back.
  tree_.directory("between");
  ScopedMount between;
  ASSERT_TRUE(between.tmpfs(at("between"), "size=16k")) << between.error();
  ScopedMount again;
  ASSERT_TRUE(again.fuseBind(at("server"), at("games"))) << again.error();
  const struct stat after = statOf(at("games/a.zip"));
  if (after.st_dev == before.st_dev) GTEST_SKIP() << "the FUSE mount got the same device number again";
  ASSERT_EQ(after.st_ino, before.st_ino) << "bindfs showed the copy with another inode number";

  const ProgramResult copy = command("copy up/a.zip games");
  EXPECT_EQ(copy.exitStatus, 0) << copy.errors;
  EXPECT_EQ(copy.errors, "darvelo-cmd: copy: games/a.zip: Already holds the same bytes; nothing was copied\n");
  expectSuccess(command("del up/a.zip"));
  EXPECT_FALSE(fs::exists(at("up/a.zip")));
  EXPECT_EQ(namesIn(at("games")), std::set<std::string>{"a.zip"}) << "no hidden name is left";
  EXPECT_TRUE(namesIn(runtime_.path("darvelo-cmd")).empty());
}

// A board on FAT (a card or a disk the machine mounts), mounted again between
// a copy and its del, as a power cut and a reboot leave it: every file has a
// new inode number and change time, and the next copy still finds its own
// copy by its path, size, modification time and bytes, and the del runs. A
// copy whose bytes were changed in place, its size and time kept, is no copy
// of it, and its upload stays.
TEST_F(DarveloCmd, ACopyOnFatIsKnownAfterARemountThatRenumbersIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a FAT image through a loop device";
  tree_.directory("fat");
  const std::string image = at("fat.img");
  const std::string board = at("fat");
  const std::string copied = board + "/games/a.zip";
  const std::string spoilt = board + "/games/b.zip";
  struct stat before {};
  {
    ScopedMount mount;
    if (!mount.vfatImage(image, board)) GTEST_SKIP() << "cannot mount a FAT image: " << mount.error();
    fs::create_directories(board + "/up");
    fs::create_directories(board + "/games");
    std::ofstream(board + "/up/a.zip", std::ios::binary) << patterned(100000);
    std::ofstream(board + "/up/b.zip", std::ios::binary) << "the other upload";
    expectSuccess(command("copy fat/up/a.zip fat/games"));
    expectSuccess(command("copy fat/up/b.zip fat/games"));
    before = statOf(copied);
  }
  ScopedMount again;
  ASSERT_TRUE(again.vfatImage(image, board)) << again.error();
  const struct stat after = statOf(copied);
  if (after.st_ino == before.st_ino && after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
      after.st_ctim.tv_nsec == before.st_ctim.tv_nsec) {
    GTEST_SKIP() << "the remount gave the copy its inode number and change time again";
  }
  const struct stat held = statOf(spoilt);
  std::ofstream(spoilt, std::ios::binary | std::ios::in) << "THE OTHER UPLOAD";
  const struct timespec times[2] = {{0, UTIME_OMIT}, held.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, spoilt.c_str(), times, 0), 0);

  const ProgramResult copy = command("copy fat/up/a.zip fat/games");
  EXPECT_EQ(copy.exitStatus, 0) << copy.errors;
  EXPECT_EQ(copy.errors, "darvelo-cmd: copy: fat/games/a.zip: Already holds the same bytes; nothing was copied\n");
  expectSuccess(command("del fat/up/a.zip"));
  EXPECT_FALSE(fs::exists(board + "/up/a.zip"));
  EXPECT_EQ(contentsOf(copied), patterned(100000));

  expectFailure(command("copy fat/up/b.zip fat/games"), line("copy", "fat/games/b.zip", "File exists"));
  expectFailure(command("del fat/up/b.zip"), line("del", "fat/up/b.zip", "Its copy does not hold its bytes"));
  EXPECT_EQ(contentsOf(board + "/up/b.zip"), "the other upload");
  EXPECT_EQ(namesIn(board + "/games"), (std::set<std::string>{"a.zip", "b.zip"})) << "no hidden name is left";
  EXPECT_EQ(namesIn(runtime_.path("darvelo-cmd")).size(), 1U) << "only the record of the upload still in place";
}

// A system user (adduser --system: the home /nonexistent), as cron and
// systemd start it, without XDG_RUNTIME_DIR or XDG_STATE_HOME: with a state
// directory given it copies and deletes; without one, copy and del refuse
// before anything is made, in one line that names the place and what to set.
TEST_F(DarveloCmd, ASystemUserNeedsAStateDirectoryAndIsToldSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: it runs darvelo-cmd as a system user";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chmod(at("games").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(at("up").c_str(), 0777), 0);
  ASSERT_EQ(::chown(at("up/a.zip").c_str(), kNobody, kNobody), 0);
  Start as = startAs(kNobody, kNobody, "");
  as.environment = {{"STATE_DIRECTORY", ""}, {"XDG_RUNTIME_DIR", ""}, {"XDG_STATE_HOME", ""}, {"HOME", "/nonexistent"}};
  const std::string refusal =
      "No home directory to keep the records of copies in: set STATE_DIRECTORY to a directory of this user's own (as "
      "systemd's StateDirectory= does), give the user a home, or run darvelo-cmd as root";
  expectCopyAndDelRefused(as, "/nonexistent/.local/state/darvelo-cmd", refusal);
  // A state directory that this user cannot make is named, with what to do.
  tree_.directory("var-lib");
  ASSERT_EQ(::chmod(at("var-lib").c_str(), 0755), 0);
  as.environment["STATE_DIRECTORY"] = at("var-lib/darvelo");
  expectCopyAndDelRefused(as, at("var-lib/darvelo"),
                          "Permission denied (make it a directory of this user's own, as root with install -d -m 0700 "
                          "-o USER, or set STATE_DIRECTORY to one)");
  EXPECT_TRUE(namesIn(at("games")).empty()) << "nothing is made";
  EXPECT_TRUE(fs::exists(at("up/a.zip")));

  tree_.directory("var-lib-darvelo");
  ASSERT_EQ(::chown(at("var-lib-darvelo").c_str(), kNobody, kNobody), 0);
  as.environment["STATE_DIRECTORY"] = at("var-lib-darvelo");
  for (const std::string text : {"copy up/a.zip games", "del up/a.zip"}) {
    ChildProcess child(launchOf({"/C", text}, as));
    expectSuccess(child.wait());
  }
  EXPECT_FALSE(fs::exists(at("up/a.zip")));
  EXPECT_EQ(namesIn(at("games")), std::set<std::string>{"a.zip"});
  EXPECT_TRUE(namesIn(at("var-lib-darvelo")).empty());
}

// A file of `size` bytes whose data (patterned) sits at `extents` (offset and
// length) and holes everywhere else.
void writeSparse(const std::string& path, off_t size, const std::vector<std::pair<off_t, std::size_t>>& extents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  for (const auto& [offset, length] : extents) {
    const std::string bytes = patterned(length);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  }
  ASSERT_EQ(::close(fd), 0);
}

std::uint64_t allocatedBytes(const std::string& path) {
  return static_cast<std::uint64_t>(statOf(path).st_blocks) * 512;
}

TEST_F(DarveloCmd, HolesStayHoles) {
  constexpr off_t kMiB = off_t{1} << 20;
  const struct {
    const char* name;
    off_t size;
    std::vector<std::pair<off_t, std::size_t>> data;
  } cases[] = {
      {"data-between-holes", 100 * kMiB, {{10 * kMiB, 65536}, {50 * kMiB, std::size_t{1} << 20}}},
      {"a-hole-at-the-end", 100 * kMiB, {{0, 4096}}},
      {"only-a-hole", 100 * kMiB, {}},
      {"data-at-the-very-end", 100 * kMiB, {{100 * kMiB - 5, 5}}},
      {"no-hole", 3 * kMiB + 17, {{0, std::size_t{3 * kMiB + 17}}}},
  };
  tree_.directory("other");
  ScopedMount other;
  std::vector<std::string> destinations{"games"};
  if (other.tmpfs(at("other"), "size=256m")) destinations.push_back("other");  // across file systems: reads and writes
  for (const std::string& destination : destinations) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " into " + destination);
      const std::string name = std::string("up/") + c.name;
      writeSparse(at(name), c.size, c.data);
      expectSuccess(command("copy " + name + " " + destination));
      const std::string copy = at(destination + "/" + c.name);
      EXPECT_EQ(statOf(copy).st_size, c.size);
      EXPECT_TRUE(contentsOf(copy) == contentsOf(at(name))) << "the bytes differ";
      EXPECT_LE(allocatedBytes(copy), allocatedBytes(at(name)) + 65536) << "holes were filled";
    }
  }
}

// Whether process `pid` has an unnamed new file of `directory` open: a
// regular file of no link on the directory's file system, which the host
// shows as "DIRECTORY/#INODE (deleted)". The path is matched from the
// directory's own name on: a process in a mount namespace of its own, inside
// a chroot, is shown its files by paths from outside the chroot.
bool hasUnnamedFileIn(pid_t pid, const std::string& directory) {
  struct stat where {};
  if (::stat(directory.c_str(), &where) != 0) return false;
  const std::string unnamed = "/" + fs::path(directory).filename().string() + "/#";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    const std::string target = fs::read_symlink(entry.path(), unreadable).string();
    struct stat open {};
    if (unreadable || ::stat(entry.path().c_str(), &open) != 0) continue;
    if (S_ISREG(open.st_mode) && open.st_nlink == 0 && open.st_dev == where.st_dev &&
        target.find(unnamed) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Copies of a large upload, which run long enough for a test to act while the
// copy writes its new file.
class DarveloCmdLongCopy : public DarveloCmd {
 protected:
  static void SetUpTestSuite() {
    // In memory, so that the copy to the disk is one of reads and writes.
    bigTree_ = new TempTree(fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
    std::ofstream out(bigTree_->path("big.bin"), std::ios::binary);
    const std::string chunk = patterned(std::size_t{1} << 20);
    for (int i = 0; i < 256; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  static void TearDownTestSuite() {
    delete bigTree_;
    bigTree_ = nullptr;
  }

  static std::string bigFile() { return bigTree_->path("big.bin"); }

  // Whether `child` has an unnamed new file open in `directory` now.
  static bool writesNewFile(const ChildProcess& child, const std::string& directory) {
    return hasUnnamedFileIn(child.pid(), directory);
  }

  // Waits until `child` has an unnamed new file open in `directory`; false when it ended first.
  static bool newFileSeen(const ChildProcess& child, const std::string& directory) {
    while (!child.ended()) {
      if (writesNewFile(child, directory)) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  static TempTree* bigTree_;
};

TempTree* DarveloCmdLongCopy::bigTree_ = nullptr;

// A process that opens the upload for writing while it is copied is let in at
// once, and the copy, which no longer holds every byte, fails.
TEST_F(DarveloCmdLongCopy, AWriterDuringTheCopyGetsInAndTheCopyFails) {
  ChildProcess child(launchOf({"/C", "copy " + bigFile() + " games"}, start()));
  ASSERT_TRUE(newFileSeen(child, at("games"))) << "the copy ended before its new file was seen";

  // While the copy holds its lease, a writer that does not wait is turned away...
  const int turnedAway = ::open(bigFile().c_str(), O_WRONLY | O_NONBLOCK);
  EXPECT_EQ(turnedAway, -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  // ...and one that waits gets in while the copy still writes: it gave its lease up.
  const int writer = ::open(bigFile().c_str(), O_WRONLY);
  EXPECT_GE(writer, 0) << std::strerror(errno);
  EXPECT_TRUE(writesNewFile(child, at("games"))) << "the writer was held up until the copy had ended";
  if (writer >= 0) ::close(writer);

  expectFailure(child.wait(), line("copy", bigFile(), "Opened for writing while it was being copied"));
  EXPECT_TRUE(namesIn(at("games")).empty());
}

// Where a new file cannot be unnamed, it has a hidden name that no caller can
// guess, and it is removed, under that name only, when the copy fails or is ended.
TEST_F(DarveloCmdLongCopy, AHiddenNameWhereNoUnnamedFileCanBeNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: it hides /proc/self/fd in a mount namespace";
  if (const std::string refusal = ScopedMount::privateNamespaceRefusal(); !refusal.empty()) {
    GTEST_SKIP() << "needs a private mount namespace to hide /proc/self/fd in: " << refusal;
  }
  Start hidden = start();
  hidden.withoutProcFd = true;
  auto hiddenNames = [&](const std::string& directory) {
    std::set<std::string> names;
    for (const std::string& name : namesIn(directory)) {
      if (name.starts_with(".darvelo-cmd.")) names.insert(name);
    }
    return names;
  };
  // A caller's file of that shape is the caller's.
  tree_.file("games/.darvelo-cmd.0123456789abcdef", "a caller's");

  {
    SCOPED_TRACE("a copy");
    ChildProcess child(launchOf({"/C", "copy up/a.zip games"}, hidden));
    expectSuccess(child.wait());
    EXPECT_EQ(namesIn(at("games")), (std::set<std::string>{".darvelo-cmd.0123456789abcdef", "a.zip"}));
    EXPECT_EQ(contentsOf(at("games/a.zip")), contentsOf(at("up/a.zip")));
  }
  {
    SCOPED_TRACE("a full disk");
    tree_.directory("small");
    ScopedMount small;
    ASSERT_TRUE(small.tmpfs(at("small"), "size=256k")) << small.error();
    ChildProcess child(launchOf({"/C", "copy " + bigFile() + " small"}, hidden));
    expectFailure(child.wait(), line("copy", "small/big.bin", "No space left on device"));
    EXPECT_TRUE(namesIn(at("small")).empty());
  }
  {
    SCOPED_TRACE("SIGTERM");
    ChildProcess child(launchOf({"/C", "copy " + bigFile() + " games"}, hidden));
    std::set<std::string> seen;
    while (seen.size() < 2 && !child.ended()) {
      seen = hiddenNames(at("games"));
      if (seen.size() < 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(seen.size(), 2u) << "the copy ended before its hidden file was seen";
    seen.erase(".darvelo-cmd.0123456789abcdef");
    const std::string name = *seen.begin();
    EXPECT_TRUE(name.ends_with("~")) << name;
    EXPECT_EQ(name.size(), std::string_view(".darvelo-cmd.").size() + 16 + 1) << name;
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    const ProgramResult outcome = child.wait();
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.errors, "darvelo-cmd: copy: interrupted\n");
    EXPECT_EQ(namesIn(at("games")), (std::set<std::string>{".darvelo-cmd.0123456789abcdef", "a.zip"}));
    EXPECT_EQ(contentsOf(at("games/.darvelo-cmd.0123456789abcdef")), "a caller's");
  }
}

// A hidden new file that a kill left behind, and a hidden name that a cut
// between the link and the removal left as a second link of a published
// copy, are removed by the next copy into their directory, however it makes
// its new file, and by a del of an upload copied there; only such files go:
// of this user's own, regular files, that no process holds open (a second
// link only while its other name is there).
TEST_F(DarveloCmdLongCopy, TheNextCopyOrDelRemovesWhatAKillLeftBehind) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: it hides /proc/self/fd in a mount namespace";
  Start hidden = start();
  hidden.withoutProcFd = true;
  enum class Next { kHiddenCopy, kUnnamedCopy, kDel };
  const struct {
    const char* name;
    Next next;
  } cases[] = {
      {"a copy that gives its new file a hidden name", Next::kHiddenCopy},
      {"a copy that makes an unnamed new file", Next::kUnnamedCopy},
      {"a del of an upload copied there", Next::kDel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(at("games"), ignored);
    tree_.directory("games");
    tree_.file("up/a.zip", "an upload");
    if (c.next == Next::kDel) expectSuccess(command("copy up/a.zip games"));
    // A real leftover: a copy killed while it writes its hidden file.
    std::string leftover;
    {
      ChildProcess child(launchOf({"/C", "copy " + bigFile() + " games"}, hidden));
      while (leftover.empty() && !child.ended()) {
        for (const std::string& name : namesIn(at("games"))) {
          if (name.starts_with(".darvelo-cmd.")) leftover = name;
        }
        if (leftover.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ASSERT_FALSE(leftover.empty()) << "the copy ended before its hidden file was seen";
      ASSERT_TRUE(child.kill());
      child.wait();
    }
    ASSERT_TRUE(fs::is_regular_file(at("games/" + leftover)));
    // A second link of a published copy, and others of the same shape that are not such leftovers.
    auto hiddenOf = [](char last) { return std::string(".darvelo-cmd.00000000000000a") + last + "~"; };
    const std::string secondLink = hiddenOf('0');
    const std::string heldOpen = hiddenOf('1');
    const std::string anotherUsers = hiddenOf('2');
    const std::string link = hiddenOf('3');
    const std::string directory = hiddenOf('4');
    const std::string ownUnopened = hiddenOf('5');
    const std::string anotherUsersLink = hiddenOf('6');
    tree_.file("games/published.zip", "a published copy");
    ASSERT_EQ(::link(at("games/published.zip").c_str(), at("games/" + secondLink).c_str()), 0);
    tree_.file("games/" + heldOpen, "held open");
    tree_.file("games/" + anotherUsers, "another user's");
    ASSERT_EQ(::chown(at("games/" + anotherUsers).c_str(), 65534, 65534), 0);
    tree_.file("games/theirs.zip", "another user's copy");
    ASSERT_EQ(::chown(at("games/theirs.zip").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::link(at("games/theirs.zip").c_str(), at("games/" + anotherUsersLink).c_str()), 0);
    tree_.file("secret", "not for removal");
    fs::create_symlink(at("secret"), at("games/" + link));
    tree_.directory("games/" + directory);
    tree_.file("games/" + ownUnopened, "left behind as well");
    const int reader = ::open(at("games/" + heldOpen).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    switch (c.next) {
      case Next::kHiddenCopy: {
        ChildProcess child(launchOf({"/C", "copy up/a.zip games"}, hidden));
        expectSuccess(child.wait());
        break;
      }
      case Next::kUnnamedCopy:
        expectSuccess(command("copy up/a.zip games"));
        break;
      case Next::kDel:
        expectSuccess(command("del up/a.zip"));
        break;
    }
    ::close(reader);
    EXPECT_EQ(namesIn(at("games")), (std::set<std::string>{heldOpen, anotherUsers, anotherUsersLink, link, directory,
                                                           "a.zip", "published.zip", "theirs.zip"}));
    EXPECT_EQ(contentsOf(at("games/published.zip")), "a published copy");
    EXPECT_EQ(statOf(at("games/published.zip")).st_nlink, 1u);
    EXPECT_EQ(contentsOf(at("games/" + heldOpen)), "held open");
    EXPECT_EQ(contentsOf(at("games/" + anotherUsers)), "another user's");
    EXPECT_EQ(contentsOf(at("secret")), "not for removal");
    EXPECT_EQ(contentsOf(at("games/a.zip")), "an upload");
  }
}

// Two copies at once into one directory: of different uploads, each keeps
// its record and each del runs; of the same upload, the copy whose name was
// taken forgets only its own record, and the del of the copy made runs.
TEST_F(DarveloCmdLongCopy, CopiesAtOnceKeepEachOthersRecords) {
  // Uploads of their own in memory, which the dels remove: the suite's big file stays.
  TempTree uploads(fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
  const std::string big = uploads.path("big.bin");
  const struct {
    const char* name;
    std::string second;  // what the other copy copies, while the first writes the big upload's copy
  } cases[] = {
      {"different uploads", "up/a.zip"},
      {"the same upload", big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(bigFile(), big);
    ChildProcess first(launchOf({"/C", "copy " + big + " games"}, start()));
    ASSERT_TRUE(newFileSeen(first, at("games"))) << "the first copy ended before its new file was seen";
    ChildProcess second(launchOf({"/C", "copy " + c.second + " games"}, start()));
    const ProgramResult one = first.wait();
    const ProgramResult two = second.wait();
    if (c.second != big) {
      expectSuccess(one);
      expectSuccess(two);
      EXPECT_EQ(namesIn(runtime_.path("darvelo-cmd")).size(), 2u) << "a record each";
    } else {
      // Either may give the copy its name first; the other finds it taken, or made.
      const bool firstWon = one.exitStatus == 0 && one.errors.empty();
      const ProgramResult& lost = firstWon ? two : one;
      EXPECT_TRUE(firstWon || (two.exitStatus == 0 && two.errors.empty())) << one.errors << two.errors;
      EXPECT_TRUE(lost.errors == line("copy", "games/big.bin", "File exists") ||
                  lost.errors == "darvelo-cmd: copy: games/big.bin: Already holds the same bytes; nothing was copied\n")
          << lost.errors;
    }
    for (const std::string& upload : {big, c.second}) {
      if (fs::exists(at(upload))) expectSuccess(command("del " + upload));
    }
    EXPECT_FALSE(fs::exists(big));
    EXPECT_FALSE(fs::exists(at(c.second)));
    EXPECT_TRUE(namesIn(runtime_.path("darvelo-cmd")).empty()) << "no record is left";
    EXPECT_EQ(fs::file_size(at("games/big.bin")), fs::file_size(bigFile()));
    std::error_code ignored;
    fs::remove_all(at("games"), ignored);
    tree_.directory("games");
  }
}

class DarveloCmdSignal : public DarveloCmdLongCopy, public ::testing::WithParamInterface<int> {};

// A copy ended by a signal leaves nothing behind under any name.
TEST_P(DarveloCmdSignal, EndedCopyLeavesNothing) {
  ChildProcess child(launchOf({"/C", "copy " + bigFile() + " games"}, start()));
  ASSERT_TRUE(newFileSeen(child, at("games"))) << "the copy ended before its new file was seen";
  ASSERT_EQ(::kill(child.pid(), GetParam()), 0);
  const ProgramResult outcome = child.wait();

  if (GetParam() == SIGKILL) {
    EXPECT_EQ(outcome.exitStatus, 128 + SIGKILL);
    EXPECT_EQ(outcome.errors, "");
  } else if (GetParam() == SIGINT) {
    // Ended by the break, after its clean-up, as a shell's command is.
    EXPECT_EQ(outcome.exitStatus, 128 + SIGINT);
    EXPECT_EQ(outcome.errors, "darvelo-cmd: copy: interrupted\n");
  } else {
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.errors, "darvelo-cmd: copy: interrupted\n");
  }
  EXPECT_TRUE(namesIn(at("games")).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, DarveloCmdSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const auto& signal) { return std::string(sigabbrev_np(signal.param)); });
}  // namespace
}  // namespace darvelo
