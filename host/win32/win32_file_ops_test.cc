// darvelo-cmd.exe under wine: the built program started as a real child
// process on real files in fresh temporary directories, with its records in
// a directory of the test's own; and its Windows FileOps and command line.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/win32/win32_companion.h"
#include "host/win32/win32_file_ops.h"
#include "host/win32/win32_handle.h"
#include "host/win32/win32_names.h"
#include "testing/in_directory.h"
#include "testing/temp_tree.h"

namespace darvelo {
namespace {

namespace fs = std::filesystem;

// What a darvelo-cmd.exe that ended did.
struct Outcome {
  DWORD exitCode = 0;
  // Both texts are the bytes as the child wrote them, line ends included, so the expected lines in
  // the tests end in "\r\n".
  std::string output;
  std::string errors;
};

// Opens the file with full sharing because the file may still be open elsewhere: Companion reads
// the child's output while its own write handles stand, and without FILE_SHARE_WRITE that open
// would fail. A file that cannot be opened gives the same empty string as an empty one.
std::string contentsOf(const fs::path& path) {
  const OwnedHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
  std::string bytes;
  if (!file.valid()) return bytes;
  char buffer[65536];
  // ReadFile reports the end of a file as a success with zero bytes, so the loop has to test both
  // its result and the count.
  DWORD got = 0;
  while (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  return bytes;
}

// The tested program is looked for in the directory of the running test program, whatever the
// current directory is.
fs::path besideThisProgram(const std::wstring& name) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / name;
}

// An environment variable of this process set for the lifetime of the object, then as it was.
class EnvironmentSetting {
 public:
  // An empty `value` passes a null pointer, which removes the variable from the environment.
  // Objects may be nested: they go in reverse order, so each puts back what it found.
  EnvironmentSetting(std::wstring name, const std::optional<std::wstring>& value) : name_(std::move(name)) {
    wchar_t old[32768];
    const DWORD length = ::GetEnvironmentVariableW(name_.c_str(), old, 32768);
    // A length of 0 leaves previous_ empty, and the destructor then removes the variable. A length
    // of 32768 or more would mean the buffer was too small and holds no usable text.
    if (length > 0 && length < 32768) previous_ = std::wstring(old, length);
    ::SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
  }
  ~EnvironmentSetting() { ::SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr); }
  // A copy would put the old value back a second time, perhaps over a setting made in between.
  EnvironmentSetting(const EnvironmentSetting&) = delete;
  EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> previous_;
};

// darvelo-cmd.exe started in `directory` as "PATH" ARGUMENTS (in OEM
// bytes), with this process's environment; its output and errors in files.
class Companion {
 public:
  // Starts the child at once and returns without waiting for it, so that a test can watch or kill
  // it while it runs. Throws when the process cannot be started.
  Companion(const fs::path& directory, const std::string& arguments) {
    // A handle reaches the child only if it is marked inheritable here and CreateProcessW is also
    // called with TRUE for inheriting handles.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    // Sharing of reads lets contentsOf open this file later, while this handle is still open.
    output_ = ::CreateFileW((scratch_.root() / "out.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                            CREATE_ALWAYS, 0, nullptr);
    errors_ = ::CreateFileW((scratch_.root() / "err.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                            CREATE_ALWAYS, 0, nullptr);
    // Reading from NUL gives the end of the file at once, so the child can never wait for typed
    // input.
    input_ =
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
    const fs::path program = besideThisProgram(L"darvelo-cmd.exe");
    // The program's path is quoted because it may hold spaces. With the arguments "/C del X" the
    // line becomes "PATH\darvelo-cmd.exe" /C del X, with the quotes around the path only.
    std::wstring line = L"\"" + program.wstring() + L"\" " + wideOf(arguments).value_or(L"?");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_;
    startup.hStdOutput = output_;
    startup.hStdError = errors_;
    PROCESS_INFORMATION started{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant. The null environment hands down this process's variables, among them LOCALAPPDATA
    // as a test has set it, and `directory` is where the child's relative names start.
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, directory.c_str(), &startup,
                          &started)) {
      throw std::runtime_error("darvelo-cmd.exe did not start");
    }
    ::CloseHandle(started.hThread);
    process_ = started.hProcess;
  }
  // TerminateProcess only asks for the end, so the wait after it is needed before the child's
  // handles are surely closed. scratch_ is destroyed after this body, when neither the child nor
  // this object holds its files open any more.
  ~Companion() {
    if (process_ != nullptr) {
      if (!ended()) ::TerminateProcess(process_, 1);
      ::WaitForSingleObject(process_, INFINITE);
      ::CloseHandle(process_);
    }
    for (HANDLE handle : {output_, errors_, input_}) ::CloseHandle(handle);
  }
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;

  // A wait of 0 milliseconds only asks for the state and returns at once, which makes this fit for
  // polling.
  bool ended() const { return ::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }
  /// Ends it at once, as a kill does: no clean-up of its own runs.
  void kill() const { ::TerminateProcess(process_, 9); }
  // Blocks until the child has ended and only then reads its files, so the texts are complete. The
  // first call keeps the outcome and later calls return the same one. The reference is good only
  // as long as this object lives.
  const Outcome& wait() {
    if (!outcome_) {
      ::WaitForSingleObject(process_, INFINITE);
      Outcome outcome;
      ::GetExitCodeProcess(process_, &outcome.exitCode);
      outcome.output = contentsOf(scratch_.root() / "out.txt");
      outcome.errors = contentsOf(scratch_.root() / "err.txt");
      outcome_ = outcome;
    }
    return *outcome_;
  }

 private:
  // Declared first and so destroyed last, after the handles on the files in it are closed.
  testing::TempTree scratch_;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  HANDLE errors_ = INVALID_HANDLE_VALUE;
  HANDLE input_ = INVALID_HANDLE_VALUE;
  // Stays null until the child has started, and the destructor leaves a null one alone.
  HANDLE process_ = nullptr;
  std::optional<Outcome> outcome_;
};

using testing::InDirectory;

// A file opened by this process with `access`, shared as `share`, for the lifetime of the object.
class HeldOpen {
 public:
  // A failed open does not throw; it shows only in valid(). `share` says what others may do while
  // this handle stands, and `access` must in turn be allowed by the handles already open.
  HeldOpen(const fs::path& path, DWORD access, DWORD share)
      : handle_(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  bool valid() const { return handle_.valid(); }

 private:
  OwnedHandle handle_;
};

// Gives files and directories alike, hidden ones included, with the letter case the file system
// holds. The comparison of the sets is exact, so "a.zip" and "A.ZIP" count as different names.
std::set<std::string> namesIn(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

// Tests the beginning of the name only: rfind from position 0 can match nowhere else. It is thus
// wider than the program's own pattern, and ".darvelo-cmd.0123~" passes here too.
bool isHiddenNewFile(const std::string& name) { return name.rfind(".darvelo-cmd.", 0) == 0; }

// For a path that is not there the system returns INVALID_FILE_ATTRIBUTES, which has all its bits
// set, so a test for a single bit says something only once the file is known to exist.
DWORD attributesOf(const fs::path& path) { return ::GetFileAttributesW(path.c_str()); }

// Joins the two 32-bit halves into one count of 100 ns steps, the unit setLastWrite takes. When
// the file cannot be read the result is 0.
LARGE_INTEGER lastWriteOf(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  LARGE_INTEGER time{};
  time.LowPart = data.ftLastWriteTime.dwLowDateTime;
  time.HighPart = static_cast<LONG>(data.ftLastWriteTime.dwHighDateTime);
  return time;
}

// Splits the count into FILETIME's halves: 127000000000123456 becomes 29569491 in the high half
// and 3195757120 in the low one. The null pointers leave the times of creation and last access as
// they are. A failed ASSERT leaves this helper only, not the test that called it.
void setLastWrite(const fs::path& path, std::int64_t steps) {
  const OwnedHandle file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
  FILETIME time{static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
  ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &time));
}

// Expected lines take the words for an error code from the same function at run time, so they do
// not depend on the system's wording or language.
std::string systemText(DWORD code) { return win32ErrorText(code); }

// Gives a test a tree to work in and a records directory of its own. The members are public
// because the lambdas in the del test reach them through a DarveloCmdExe&, which a derived test
// class could not do with protected members.
class DarveloCmdExe : public ::testing::Test {
 public:
  DarveloCmdExe() {
    // The length is given because the text has a zero byte inside: without it the string would end
    // after "upload", at 11 bytes. The 19 bytes take in the literal's closing zero as well.
    tree.file("up/a.zip", std::string("PK\x03\x04 upload\0bytes\n", 19));
    tree.directory("games");
  }

  // Runs one command to its end with the tree's root as its current directory. The outcome is
  // returned by value because the Companion that owns it goes with this call.
  Outcome command(const std::string& text) {
    Companion companion(tree.root(), "/C " + text);
    return companion.wait();
  }

  static std::string line(const std::string& verb, const std::string& path, const std::string& reason) {
    return "darvelo-cmd: " + verb + ": " + path + ": " + reason + "\r\n";
  }

  fs::path at(const std::string& relative) const { return tree.root() / relative; }

  // The records directory that darvelo-cmd.exe makes.
  fs::path records() const { return appData.root() / "darvelo-cmd"; }

  testing::TempTree tree;
  testing::TempTree appData;
  // Must come after appData, whose root it reads when it is built. It also goes first, so the
  // variable is back as it was before the directory is destroyed.
  EnvironmentSetting localAppData{L"LOCALAPPDATA", appData.root().wstring()};
};

TEST_F(DarveloCmdExe, CopyKeepsBytesLastWriteTimeAndReadOnlyAndIsRecorded) {
  constexpr std::int64_t kWritten = 127'000'000'000'123'456LL;  // in 2003, to the 100 ns
  setLastWrite(at("up/a.zip"), kWritten);
  ASSERT_TRUE(::SetFileAttributesW(at("up/a.zip").c_str(), FILE_ATTRIBUTE_READONLY));

  // The names are typed in capitals while the files are held in small letters. As GAMES is an
  // existing directory, the copy must take the name the source has on disk, a.zip, and not the one
  // typed.
  const Outcome copied = command("copy UP\\A.ZIP GAMES");
  EXPECT_EQ(copied.exitCode, 0u) << copied.errors;
  EXPECT_EQ(copied.errors, "");
  EXPECT_EQ(copied.output, "");
  EXPECT_EQ(namesIn(at("games")), std::set<std::string>{"a.zip"}) << "the file's own name, and nothing else";
  EXPECT_EQ(contentsOf(at("games/a.zip")), contentsOf(at("up/a.zip")));
  EXPECT_EQ(lastWriteOf(at("games/a.zip")).QuadPart, kWritten);
  const DWORD attributes = attributesOf(at("games/a.zip"));
  EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u) << "read-only as the source";
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << "hidden only while it is written";
  ASSERT_TRUE(fs::is_directory(records())) << "made under LOCALAPPDATA";
  // One copy leaves exactly one entry in the records directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(records()), fs::directory_iterator()), 1);

  // A new name in an existing directory, given as written.
  ASSERT_TRUE(::SetFileAttributesW(at("up/a.zip").c_str(), FILE_ATTRIBUTE_NORMAL));
  const Outcome renamed = command("copy UP\\A.ZIP GAMES\\B.ZIP");
  EXPECT_EQ(renamed.exitCode, 0u) << renamed.errors;
  EXPECT_EQ(namesIn(at("games")), (std::set<std::string>{"a.zip", "B.ZIP"}));
  EXPECT_EQ(attributesOf(at("games/B.ZIP")) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);
}

// Each case gets a board of its own, is set up, and must then fail with exit code 1 and exactly
// one error line, leaving the files as they were.
TEST_F(DarveloCmdExe, CopyRefusesAndLeavesTheDestinationAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const testing::TempTree&)> setUp;
    std::string command;
    std::string errorLine;
    // Without a value the source is not held open, which is what the cases that leave this field
    // out rely on.
    std::optional<DWORD> holdSourceFor = std::nullopt;  // the test holds UP\A.ZIP open with this access
  };
  const Case cases[] = {
      {"a writer holds the source", [](const testing::TempTree&) {}, "copy UP\\A.ZIP GAMES\\",
       line("copy", "UP\\A.ZIP", systemText(ERROR_SHARING_VIOLATION)), GENERIC_WRITE},
      {"the name taken in another letter case", [](const testing::TempTree& t) { t.file("games/A.ZIP", "older"); },
       "copy UP\\A.ZIP GAMES\\", line("copy", "GAMES\\a.zip", "File exists")},
      {"the name taken with the same bytes, by no recorded copy",
       [](const testing::TempTree& t) { t.file("games/a.zip", t.read("up/a.zip")); }, "copy UP\\A.ZIP GAMES\\",
       line("copy", "GAMES\\a.zip", "File exists, with the same bytes, but no copy of this source made it")},
      {"a missing directory", [](const testing::TempTree&) {}, "copy UP\\A.ZIP NOWHERE\\",
       line("copy", "NOWHERE\\", "No such file or directory")},
      {"a missing directory before a new name", [](const testing::TempTree&) {}, "copy UP\\A.ZIP NOWHERE\\B.ZIP",
       line("copy", "NOWHERE\\B.ZIP", "No such file or directory")},
      {"a missing source", [](const testing::TempTree&) {}, "copy UP\\NONE.ZIP GAMES\\",
       line("copy", "UP\\NONE.ZIP", "No such file or directory")},
      {"a directory as the source", [](const testing::TempTree&) {}, "copy UP GAMES\\",
       line("copy", "UP", "Is a directory")},
      {"a device as the source", [](const testing::TempTree&) {}, "copy UP\\NUL GAMES\\",
       line("copy", "UP\\NUL", "Not a regular file")},
      {"the source onto itself", [](const testing::TempTree&) {}, "copy UP\\A.ZIP UP\\",
       line("copy", "UP\\a.zip", "Source and destination are the same file")},
      {"a name of the hidden new files' shape", [](const testing::TempTree&) {},
       "copy UP\\A.ZIP GAMES\\.darvelo-cmd.0123456789abcdef~",
       line("copy", "GAMES\\.darvelo-cmd.0123456789abcdef~", "The name is kept for darvelo-cmd's own new files")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempTree board;
    board.file("up/a.zip", "the caller's upload");
    board.directory("games");
    c.setUp(board);
    // Taken after setUp, so that the files a case puts there count as the state to be kept. Maps
    // the path of each regular file to its bytes.
    const auto before = [&] {
      std::map<std::string, std::string> files;
      for (const auto& entry : fs::recursive_directory_iterator(board.root())) {
        if (entry.is_regular_file()) files[entry.path().string()] = contentsOf(entry.path());
      }
      return files;
    }();
    std::optional<HeldOpen> holder;
    if (c.holdSourceFor) {
      // This handle shares reading and writing, so it does not itself keep a reader out. The
      // refusal arises because the program opens the source without sharing writes, which fails
      // while a writer has it open.
      holder.emplace(board.root() / "up" / "a.zip", *c.holdSourceFor, FILE_SHARE_READ | FILE_SHARE_WRITE);
      ASSERT_TRUE(holder->valid());
    }
    // Started directly because command() would run in the fixture's tree and not on this board.
    Companion companion(board.root(), "/C " + c.command);
    const Outcome& refused = companion.wait();
    EXPECT_EQ(refused.exitCode, 1u);
    EXPECT_EQ(refused.errors, c.errorLine);
    EXPECT_EQ(refused.output, "");
    // The holder is still open here; contentsOf can read the source all the same because it shares
    // writing.
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(board.root())) {
      if (entry.is_regular_file()) after[entry.path().string()] = contentsOf(entry.path());
    }
    EXPECT_EQ(after, before) << "nothing made, changed or removed";
  }
}

// A file may answer to a second, short name, for example LONGFI~1.ZIP. A copy to that name must be
// refused, as it would otherwise land on the file with the long name.
TEST_F(DarveloCmdExe, ANameTakenAsAnotherFilesShortNameRefuses) {
  tree.file("games/longfilename.zip", "the board's own");
  wchar_t shortName[MAX_PATH] = L"";
  ASSERT_GT(::GetShortPathNameW(at("games/longfilename.zip").c_str(), shortName, MAX_PATH), 0u);
  const std::string alias = fs::path(shortName).filename().string();
  // Without short names the system hands back the long one, and there is no alias to test.
  if (alias == "longfilename.zip") GTEST_SKIP() << "the file system gives no short names";
  tree.file("up/" + alias, "an upload named as the alias");
  const Outcome refused = command("copy UP\\" + alias + " GAMES\\");
  EXPECT_EQ(refused.exitCode, 1u);
  EXPECT_EQ(refused.errors, line("copy", "GAMES\\" + alias, "File exists"));
  EXPECT_EQ(namesIn(at("games")), std::set<std::string>{"longfilename.zip"});
  EXPECT_EQ(tree.read("games/longfilename.zip"), "the board's own");
}

TEST_F(DarveloCmdExe, TheSameBytesAreAFinishedCopyOnlyWhenItsRecordSaysSo) {
  ASSERT_EQ(command("copy UP\\A.ZIP GAMES\\").exitCode, 0u);
  // The move stopped between its copy and its del: the copy is finished.
  const Outcome again = command("copy UP\\A.ZIP GAMES\\");
  // This counts as success although a line goes to the errors, so a move that is run again can go
  // on to its del.
  EXPECT_EQ(again.exitCode, 0u);
  EXPECT_EQ(again.errors, line("copy", "GAMES\\a.zip", "Already holds the same bytes; nothing was copied"));
  EXPECT_EQ(namesIn(at("games")), std::set<std::string>{"a.zip"});

  // Another file of the same bytes in the copy's place was made by no copy.
  fs::remove(at("games/a.zip"));
  tree.file("games/a.zip", tree.read("up/a.zip"));
  const Outcome other = command("copy UP\\A.ZIP GAMES\\");
  EXPECT_EQ(other.exitCode, 1u);
  EXPECT_EQ(other.errors,
            line("copy", "GAMES\\a.zip", "File exists, with the same bytes, but no copy of this source made it"));
}

// Each case makes a recorded copy, changes one thing and then tries the del. Only the untouched
// case may remove the file.
TEST_F(DarveloCmdExe, DelRemovesOnlyTheRecordedFileUnchanged) {
  struct Case {
    const char* name;
    std::function<void(DarveloCmdExe&)> between;  // after the copy, before the del
    std::string errorLine;                        // empty: the del removes it
    bool holdOpenForWriting = false;
  };
  // The case that appends bytes writes through a temporary stream, which closes at the end of its
  // statement, so the del meets a changed file and not a sharing error.
  const Case cases[] = {
      {"copied and unchanged", [](DarveloCmdExe&) {}, ""},
      {"no copy recorded", [](DarveloCmdExe& t) { fs::remove_all(t.records()); },
       line("del", "UP\\A.ZIP", "No copy of it was recorded")},
      {"written to since it was copied",
       [](DarveloCmdExe& t) { std::ofstream(t.at("up/a.zip"), std::ios::binary | std::ios::app) << "more"; },
       line("del", "UP\\A.ZIP", "Changed since it was copied")},
      {"another file put in its place",
       [](DarveloCmdExe& t) {
         // Made while the first still stands, so that it cannot be given the same file index.
         t.tree.file("up/new.tmp", std::string("PK\x03\x04 upload\0bytes\n", 19));
         // A rename keeps the file's identity, so up/a.zip now has the right name and the right
         // bytes but is a different file from the one copied.
         ASSERT_TRUE(::MoveFileExW(t.at("up/new.tmp").c_str(), t.at("up/a.zip").c_str(), MOVEFILE_REPLACE_EXISTING));
       },
       line("del", "UP\\A.ZIP", "Not the file that was copied")},
      {"its copy no longer in place", [](DarveloCmdExe& t) { fs::remove(t.at("games/a.zip")); },
       line("del", "UP\\A.ZIP", "Its copy is no longer in place")},
      {"held open by a writer", [](DarveloCmdExe&) {}, line("del", "UP\\A.ZIP", systemText(ERROR_SHARING_VIOLATION)),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both directories are built anew, since a copy left in games would make the next one be
    // refused or skipped, and the first case has removed its source. Records of earlier cases may
    // remain, so the copy below has to write its own.
    fs::remove_all(at("games"));
    tree.directory("games");
    fs::remove_all(at("up"));
    tree.file("up/a.zip", std::string("PK\x03\x04 upload\0bytes\n", 19));
    ASSERT_EQ(command("copy UP\\A.ZIP GAMES\\").exitCode, 0u);
    c.between(*this);
    std::optional<HeldOpen> writer;
    if (c.holdOpenForWriting) writer.emplace(at("up/a.zip"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    const Outcome deleted = command("del UP\\A.ZIP");
    // This handle does not share deletion, so it has to be closed before anything can remove the
    // file.
    writer.reset();
    if (c.errorLine.empty()) {
      EXPECT_EQ(deleted.exitCode, 0u) << deleted.errors;
      EXPECT_EQ(deleted.errors, "");
      EXPECT_FALSE(fs::exists(at("up/a.zip")));
      // With the file gone, a second del reports the missing file, whatever the records say.
      EXPECT_EQ(command("del UP\\A.ZIP").errors, line("del", "UP\\A.ZIP", "No such file or directory"));
    } else {
      EXPECT_EQ(deleted.exitCode, 1u);
      EXPECT_EQ(deleted.errors, c.errorLine);
      EXPECT_TRUE(fs::exists(at("up/a.zip"))) << "the file stays";
    }
  }
  tree.directory("up/dir.zip");
  EXPECT_EQ(command("del UP\\DIR.ZIP").errors, line("del", "UP\\DIR.ZIP", "Is a directory"));
  EXPECT_TRUE(fs::is_directory(at("up/dir.zip")));
}

// The file is 192 MiB, 201326592 bytes, so that the copy lasts long enough for the loop below to
// see its new file.
TEST_F(DarveloCmdExe, ACopyKilledPartWayLeavesNothingUnderTheFinalName) {
  // A period of a prime number of bytes: a piece out of its place shows.
  std::string bytes(std::size_t{192} << 20, '\0');
  // A block size that is a power of two is never a multiple of 251, so a block in the wrong place
  // differs from what belongs there. A shift of 65536 bytes, for instance, moves the pattern by
  // 25, the remainder of 65536 divided by 251.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  tree.file("up/big.zip", bytes);
  {
    Companion companion(tree.root(), "/C copy UP\\BIG.ZIP GAMES\\");
    // Killed while its new file is there, before it has a name.
    bool seen = false;
    // Stops as well when the child ends, or a copy that failed early would keep the loop going for
    // ever.
    while (!seen && !companion.ended()) {
      for (const std::string& name : namesIn(at("games"))) seen = seen || isHiddenNewFile(name);
      if (!seen) ::Sleep(1);
    }
    // The wait() in the message runs only when the check fails, and by then the child has ended,
    // so it does not block.
    ASSERT_TRUE(seen) << "the copy ended before its new file was seen: " << companion.wait().errors;
    companion.kill();
    // The code 9 comes from kill(), so it proves that the copy was cut short and did not finish by
    // itself just before.
    EXPECT_EQ(companion.wait().exitCode, 9u);
  }
  EXPECT_EQ(namesIn(at("games")), std::set<std::string>{})
      << "no final name, and the marked new file went with its handle";

  const Outcome next = command("copy UP\\BIG.ZIP GAMES\\");
  EXPECT_EQ(next.exitCode, 0u) << next.errors;
  EXPECT_EQ(namesIn(at("games")), std::set<std::string>{"big.zip"});
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 192 MiB.
  EXPECT_TRUE(contentsOf(at("games/big.zip")) == bytes) << "the next copy is whole";
}

TEST_F(DarveloCmdExe, NewFilesLeftByACrashAreRemovedByTheNextCopy) {
  // What a power cut leaves: files of the hidden new files' exact pattern.
  tree.file("games/.darvelo-cmd.0123456789abcdef~", "left by a crash");
  ::SetFileAttributesW(at("games/.darvelo-cmd.0123456789abcdef~").c_str(),
                       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  tree.file("games/.darvelo-cmd.1111111111111111~", "left, but another program holds it open");
  tree.file("games/.darvelo-cmd.ABCDEF0123456789~", "not the pattern: capital digits");
  tree.file("games/.darvelo-cmd.0123~", "not the pattern: too short");
  // This name fits the pattern exactly, but it is a directory, and only regular files are removed.
  tree.directory("games/.darvelo-cmd.2222222222222222~");
  tree.file("games/KEEP.ZIP", "the board's own");
  // Shares everything, deletion included, so the file must stay because somebody has it open and
  // not because this handle forbids its removal.
  const HeldOpen held(at("games/.darvelo-cmd.1111111111111111~"), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(held.valid());

  const Outcome copied = command("copy UP\\A.ZIP GAMES\\");
  EXPECT_EQ(copied.exitCode, 0u) << copied.errors;
  // Of the names put there only .darvelo-cmd.0123456789abcdef~ is missing, although it was marked
  // read-only, which stands in the way of a plain deletion.
  EXPECT_EQ(namesIn(at("games")),
            (std::set<std::string>{".darvelo-cmd.1111111111111111~", ".darvelo-cmd.ABCDEF0123456789~",
                                   ".darvelo-cmd.0123~", ".darvelo-cmd.2222222222222222~", "KEEP.ZIP", "a.zip"}));
}

TEST_F(DarveloCmdExe, WithoutAPlaceForRecordsNothingIsCopied) {
  // Hides the fixture's setting until the end of the test; the objects then go in reverse order
  // and the fixture's value comes back.
  const EnvironmentSetting none(L"LOCALAPPDATA", std::nullopt);
  const Outcome refused = command("copy UP\\A.ZIP GAMES\\");
  EXPECT_EQ(refused.exitCode, 1u);
  EXPECT_EQ(refused.errors, line("copy", "%LOCALAPPDATA%\\darvelo-cmd",
                                 "LOCALAPPDATA names no directory to keep the records of copies in"));
  EXPECT_EQ(namesIn(at("games")), std::set<std::string>{});
  const EnvironmentSetting relative(L"LOCALAPPDATA", L"appdata");
  EXPECT_EQ(command("copy UP\\A.ZIP GAMES\\").exitCode, 1u) << "a relative path names no place";
  // Taken as relative to the child's current directory, "appdata" would have been made here, in
  // the tree's root.
  EXPECT_FALSE(fs::exists(at("appdata")));
}

TEST_F(DarveloCmdExe, UsageProblemsAreOneLine) {
  // Started directly because command() would put /C in front, and this case needs a command line
  // with no arguments at all.
  Companion bare(tree.root(), "");
  EXPECT_EQ(bare.wait().exitCode, 1u);
  EXPECT_EQ(bare.wait().errors,
            "darvelo-cmd: runs only commands given as /C \"copy SOURCE DESTINATION\" or /C \"del PATH\"\r\n");
  EXPECT_EQ(command("move A B").errors, "darvelo-cmd: move: unknown command; only copy and del are understood\r\n");
  // The command word is understood in capitals too, and the message gives it in small letters.
  EXPECT_EQ(command("COPY UP\\A.ZIP").errors, "darvelo-cmd: copy: takes a source and a destination, got 1 word\r\n");
}

// The Windows FileOps in this process, on real files.
class Win32FileOpsTest : public ::testing::Test {
 protected:
  Win32FileOpsTest() {
    tree.file("up/a.zip", "the upload's bytes");
    tree.directory("games");
  }
  // Gives the full path in the byte form that FileOps takes. value() throws if the path cannot be
  // written in those bytes.
  std::string hostPath(const std::string& relative) const {
    return bytesOf((tree.root() / relative).wstring()).value();
  }
  // Despite its name this returns an error code, and ERROR_SUCCESS when the open works. It shares
  // everything itself, so a sharing violation comes from another handle's limits.
  DWORD openForWritingFails(const std::string& relative) const {
    const OwnedHandle writer(::CreateFileW((tree.root() / relative).c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    return writer.valid() ? ERROR_SUCCESS : ::GetLastError();
  }

  testing::TempTree tree;
  Win32FileOps ops;
};

TEST_F(Win32FileOpsTest, NoWriterGetsInWhileTheSourceIsOpen) {
  std::string reason;
  {
    const std::unique_ptr<SourceFile> source = ops.openSource(hostPath("up/a.zip"), &reason);
    ASSERT_TRUE(source) << reason;
    // "the upload's bytes" is 18 characters long.
    EXPECT_EQ(source->facts().size, 18u);
    EXPECT_EQ(openForWritingFails("up/a.zip"), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  EXPECT_EQ(openForWritingFails("up/a.zip"), static_cast<DWORD>(ERROR_SUCCESS)) << "let in once it is closed";
}

TEST_F(Win32FileOpsTest, APublishedNameNeverReplacesAFileThatCameMeanwhile) {
  std::string reason;
  const std::unique_ptr<SourceFile> source = ops.openSource(hostPath("up/a.zip"), &reason);
  ASSERT_TRUE(source) << reason;
  {
    // The steps run in the order of a real copy: fill, seal, publish. The block ends before the
    // directory is listed, because the unpublished file goes only with its object.
    const std::unique_ptr<NewFile> copy = ops.createNewFile(hostPath("games"), &reason);
    ASSERT_TRUE(copy) << reason;
    ASSERT_TRUE(copy->fillFrom(*source, &reason)) << reason;
    ASSERT_TRUE(copy->seal(*source, &reason)) << reason;
    // Another program takes the name after the checks.
    tree.file("games/a.zip", "another program's file");
    // Publishing has to fail on a taken name by itself; an earlier check could not see a file that
    // came after it.
    EXPECT_FALSE(copy->publish("a.zip", &reason));
    EXPECT_EQ(reason, systemText(ERROR_ALREADY_EXISTS));
  }
  EXPECT_EQ(namesIn(tree.root() / "games"), std::set<std::string>{"a.zip"}) << "the new file gone with its object";
  EXPECT_EQ(tree.read("games/a.zip"), "another program's file");
}

TEST_F(Win32FileOpsTest, TheFileOpenedForRemovalIsTheOneRemoved) {
  std::string reason;
  const std::unique_ptr<RemovableFile> file = ops.openForRemoval(hostPath("up"), "a.zip", &reason);
  ASSERT_TRUE(file) << reason;
  // Nothing can be put in its place while it is open: a rename needs the deletion it does not share.
  tree.file("up/other.zip", "another file");
  EXPECT_FALSE(::MoveFileExW((tree.root() / "up" / "a.zip").c_str(), (tree.root() / "up" / "moved.zip").c_str(), 0));
  // Replacing a file means deleting the one that stands there, so this rename fails for the same
  // reason as the one before.
  EXPECT_FALSE(::MoveFileExW((tree.root() / "up" / "other.zip").c_str(), (tree.root() / "up" / "a.zip").c_str(),
                             MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(openForWritingFails("up/a.zip"), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(file->remove(&reason)) << reason;
  // The name is already gone while `file` still exists, so the removal is complete when remove()
  // returns and does not wait for the destructor.
  EXPECT_EQ(namesIn(tree.root() / "up"), std::set<std::string>{"other.zip"});
  EXPECT_EQ(tree.read("up/other.zip"), "another file");
}

TEST(Win32InterpreterArguments, TheCommandTextAsTheSystemHoldsIt) {
  struct Case {
    std::wstring line;
    std::vector<std::string> arguments;
  };
  // After the program's name comes one word, and all the rest is a single argument with its inner
  // spaces kept. If the rest begins with a quote, that quote and the last one go: "del X" followed
  // by a space gives del X and the space. A backslash before the closing quote does not escape it,
  // and quotes further in, as in del "A B", stay.
  const Case cases[] = {
      {L"\"C:\\BBS\\darvelo-cmd.exe\" /C copy UP\\A.ZIP  GAMES\\", {"/C", "copy UP\\A.ZIP  GAMES\\"}},
      {L"darvelo-cmd.exe /c del X", {"/c", "del X"}},
      {L"\"C:\\Program Files\\darvelo-cmd.exe\"\t/C \t del \"A B\" ", {"/C", "del \"A B\" "}},
      {L"darvelo-cmd.exe /C \"copy UP\\A.ZIP GAMES\\\"", {"/C", "copy UP\\A.ZIP GAMES\\"}},
      {L"darvelo-cmd.exe /C \"del X\" ", {"/C", "del X "}},
      {L"darvelo-cmd.exe /C \"del X", {"/C", "del X"}},
      {L"\"C:\\darvelo-cmd.exe\"", {}},
      {L"\"C:\\darvelo-cmd.exe\"   ", {}},
      {L"darvelo-cmd.exe /C", {"/C"}},
      {L"darvelo-cmd.exe /Ccopy A B", {"/Ccopy", "A B"}},
  };
  for (const Case& c : cases) EXPECT_EQ(win32InterpreterArguments(c.line), c.arguments);
}

TEST(Win32FileOpsResolve, NamesAsTheFileSystemHoldsThem) {
  testing::TempTree tree;
  tree.file("Up/a.zip", "x");
  tree.file("Up/LongFileName.Zip", "y");
  tree.directory("games");
  const std::string root = bytesOf(tree.root().wstring()).value_or("");
  wchar_t shortName[MAX_PATH] = L"";
  ::GetShortPathNameW((tree.root() / "Up" / "LongFileName.Zip").c_str(), shortName, MAX_PATH);
  // Where there are no short names this is the long name itself, and the case that uses it still
  // holds.
  const std::string alias = fs::path(shortName).filename().string();
  Win32FileOps ops;
  struct Case {
    std::string path;
    Lookup lookup;
    std::string hostPath;  // relative to the tree; for kLastMissing the new entry
  };
  // A plain file used as a directory, as in UP\A.ZIP\X, counts as a missing directory, and so does
  // a file name with a backslash after it. The star is an ordinary character here: UP\*.ZIP must
  // not find a.zip.
  const Case cases[] = {
      {"UP\\A.ZIP", Lookup::kFound, "Up\\a.zip"},
      {"up/A.zip", Lookup::kFound, "Up\\a.zip"},
      {"UP\\.\\..\\UP\\A.ZIP", Lookup::kFound, "Up\\a.zip"},
      {"UP\\" + alias, Lookup::kFound, "Up\\LongFileName.Zip"},
      {"GAMES\\", Lookup::kFound, "games"},
      {"UP\\NEW.ZIP", Lookup::kLastMissing, "Up\\NEW.ZIP"},
      {"NONE\\A.ZIP", Lookup::kDirectoryMissing, ""},
      {"UP\\A.ZIP\\X", Lookup::kDirectoryMissing, ""},
      {"UP\\A.ZIP\\", Lookup::kDirectoryMissing, ""},
      {"UP\\*.ZIP", Lookup::kLastMissing, "Up\\*.ZIP"},
  };
  // The cases are relative paths, so the tree has to be the current directory while they are
  // resolved; workingDirectory() below relies on it too.
  const InDirectory inside(tree.root());
  for (const Case& c : cases) {
    const HostPath found = ops.resolve(c.path);
    EXPECT_EQ(found.lookup, c.lookup) << c.path;
    // The cases with a missing directory leave hostPath empty, and for them only the lookup is
    // checked.
    if (!c.hostPath.empty()) {
      EXPECT_EQ(found.path, root + "\\" + c.hostPath) << c.path;
    }
  }
  EXPECT_EQ(ops.workingDirectory(), root);
}

}  // namespace
}  // namespace darvelo
