// The Windows host on real files, real child processes and wine's own cmd.exe:
// refusals as the program's error numbers, the process's drives and
// directories, names in the OEM code page, and the interpreter's start.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "console/console.h"
#include "control/command_interpreter.h"
#include "host/win32/win32_file_host.h"
#include "host/win32/win32_names.h"
#include "host/win32/win32_process.h"
#include "testing/failure_capture.h"
#include "testing/fake_keyboard.h"
#include "testing/file_contents.h"
#include "testing/grid_display.h"
#include "testing/in_directory.h"
#include "testing/recording_sink.h"
#include "testing/temp_tree.h"
#include "textio/host_path.h"
#include "textio/shape_path.h"

namespace darvelo {
namespace {

namespace fs = std::filesystem;

// One Windows code can give two numbers, by the stage it came at: ERROR_PATH_NOT_FOUND is 76 from
// an open and 57 from a transfer. The last three codes have no number of their own and expect the
// general ones, 53 at open and 57 when reading.
TEST(Win32Errors, OpenRefusalsAndTransferFailures) {
  struct Case {
    unsigned long code;
    int atOpen;
    int whenReading;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, 53, 57},      {ERROR_PATH_NOT_FOUND, 76, 57},
      {ERROR_INVALID_DRIVE, 76, 57},       {ERROR_ACCESS_DENIED, 75, 75},
      {ERROR_SHARING_VIOLATION, 70, 70},   {ERROR_LOCK_VIOLATION, 70, 70},
      {ERROR_INVALID_NAME, 64, 57},        {ERROR_NOT_READY, 71, 71},
      {ERROR_TOO_MANY_OPEN_FILES, 53, 57}, {ERROR_CRC, 53, 57},
      {ERROR_GEN_FAILURE, 53, 57},
  };
  for (const Case c : cases) {
    // The code is added to each message because the loop runs one check for all rows; without it a
    // failure would not tell which row broke.
    EXPECT_EQ(win32OpenRefusal(c.code), c.atOpen) << c.code;
    EXPECT_EQ(win32TransferFailure(c.code), c.whenReading) << c.code;
  }
}

// Both directions of the conversion are checked, and so is the difference between bytesOf, which
// refuses what it cannot carry, and bytesOrMarks, which puts a mark in its place.
TEST(Win32Names, BytesOfTheOemCodePage) {
  CPINFO info{};
  ASSERT_TRUE(::GetCPInfo(CP_OEMCP, &info));
  // Only a single-byte code page can be walked byte by byte: in a multi-byte one a lead byte means
  // nothing without the byte after it. The loop starts at 1 because wideOf refuses a NUL.
  if (info.MaxCharSize == 1) {
    std::string every;
    for (int byte = 1; byte < 256; ++byte) every += static_cast<char>(byte);
    const std::optional<std::wstring> wide = wideOf(every);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->size(), every.size()) << "one character a byte";
    EXPECT_EQ(bytesOf(*wide), every) << "and back";
  }
  // The literals hold in code page 437 alone, where 0x81 is the small u with two dots and 0x90 the
  // capital E with an acute accent. On other systems this part is passed over.
  if (::GetOEMCP() == 437) {
    EXPECT_EQ(wideOf("M\x81SLI.ZIP"), std::wstring(L"M\u00FCSLI.ZIP"));
    EXPECT_EQ(bytesOf(L"\u00C9T\u00C9.TXT"), std::string("\x90T\x90.TXT"));
  }
  // The explicit length 3 keeps the NUL and the B in the string; built from the bare literal it
  // would end at A and convert without trouble.
  EXPECT_EQ(wideOf(std::string("A\0B", 3)), std::nullopt) << "a NUL names nothing";
  EXPECT_EQ(bytesOf(L"\u4E2D.TXT"), std::nullopt) << "no byte for the character";
  EXPECT_EQ(bytesOrMarks(L"\u4E2D.TXT"), "?.TXT");
  EXPECT_EQ(wideOf(""), std::wstring());
}

using testing::contentsOf;

using testing::InDirectory;

// The DOS form of a directory: no drive, `\` separators, a to z made capital.
std::string dosForm(const fs::path& directory) { return dosPathOf(directory.string().substr(2)); }

// Expects a path that begins with its drive letter, and makes it a capital to match what
// currentDrive() is compared with.
char letterOf(const fs::path& path) { return asciiUpper(path.string()[0]); }

// A letter that names no drive of the system.
char missingDrive() {
  // Bit 0 stands for A, bit 1 for B and so on, so D is tested as bit 3.
  const DWORD drives = ::GetLogicalDrives();
  // Looks from Y down to B; A and Z are left out.
  for (char letter = 'Y'; letter > 'A'; --letter) {
    if ((drives >> (letter - 'A') & 1u) == 0) return letter;
  }
  // All the letters tried are in use; a caller that builds a path from the result has to check for
  // this first.
  return '\0';
}

class Win32FileHostTest : public ::testing::Test {
 protected:
  // The host path of `relative` in the tree, as a shaped path would name it.
  std::string shaped(const std::string& relative) const { return dosPathOf(tree.root().string() + "\\" + relative); }
  // Gives 0 when the file opens. The handle is closed at once, so that no open file is left behind
  // to disturb a later step or the removal of the tree.
  int openFailure(const std::string& path) {
    const OpenResult opened = files->openFile(path);
    if (opened.ok()) files->close(opened.handle);
    return opened.errorNumber;
  }

  testing::TempTree tree;
  // Made anew for each test, from the process's directory at that moment. A test that needs
  // another starting directory has to replace it.
  std::unique_ptr<FileHost> files = makeWin32FileHost();
};

// The tree is made in small letters and asked for in capitals, since shaped() turns a to z into
// capitals.
TEST_F(Win32FileHostTest, OpensByTheFileSystemsOwnRules) {
  tree.file("bbs/files.bbs", "A.ZIP 10 GAM\r\n");
  tree.directory("bbs/games");
  const OpenResult opened = files->openFile(shaped("BBS\\FILES.BBS"));
  ASSERT_TRUE(opened.ok()) << "letter case is the file system's business";
  char buffer[64];
  // The 14 bytes of the file fit the buffer of 64, so one read takes them all and the next one has
  // to report a count of 0.
  const ReadResult read = files->read(opened.handle, buffer);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(std::string(buffer, read.count), "A.ZIP 10 GAM\r\n");
  EXPECT_EQ(files->read(opened.handle, buffer).count, 0u) << "the end";
  EXPECT_FALSE(files->isCharacterDevice(opened.handle));
  EXPECT_EQ(files->close(opened.handle), 0);

  struct Case {
    const char* name;
    std::string path;
    int failure;
  };
  const char drive = missingDrive();
  ASSERT_NE(drive, '\0');
  // A missing last component is told from a missing directory on the way to it, and a file used as
  // a directory counts as the latter. The two drive rows expect 68, a number that no code in the
  // table of Win32Errors gives.
  const Case cases[] = {
      {"missing last component", shaped("BBS\\NONE.BBS"), 53},
      {"missing directory", shaped("NONE\\FILES.BBS"), 76},
      {"a file as a directory", shaped("BBS\\FILES.BBS\\X"), 76},
      {"a directory", shaped("BBS\\GAMES"), 75},
      {"a drive that does not exist", std::string{drive} + ":\\BBS\\FILES.BBS", 68},
      {"no drive at all", "1:\\X", 68},
      {"a name the file system refuses", shaped("BBS\\A<B"), 64},
  };
  for (const Case& c : cases) EXPECT_EQ(openFailure(c.path), c.failure) << c.name;
}

TEST_F(Win32FileHostTest, AFileHeldWithoutSharingIsPermissionDenied) {
  tree.file("busy.bbs", "x");
  const std::wstring path = fs::path(tree.path("busy.bbs")).wstring();
  // Share mode 0 keeps every other open of the file out for as long as this handle lives, which is
  // what brings about the sharing violation.
  const HANDLE held = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(openFailure(shaped("BUSY.BBS")), 70);
  ::CloseHandle(held);
  // The same path opens once the handle is closed, so the 70 above came from the sharing and not
  // from the name.
  EXPECT_EQ(openFailure(shaped("BUSY.BBS")), 0);
}

TEST_F(Win32FileHostTest, TheCurrentDriveAndDirectoryAreTheProcesss) {
  tree.file("sub/sort.dat", "x");
  // Has to come before the host is made, as the host takes the directory at its making. It is a
  // local, so it goes before the fixture removes the tree.
  const InDirectory inside(tree.root() / "sub");
  files = makeWin32FileHost();  // taken at its making
  const char drive = letterOf(tree.root());
  EXPECT_EQ(files->currentDrive(), drive);
  EXPECT_EQ(files->currentDirectory(drive), dosForm(tree.root() / "sub"));
  EXPECT_EQ(files->currentDirectory(missingDrive()), std::nullopt);
  EXPECT_EQ(files->currentDirectory('1'), std::nullopt);
  // With a tree at C:\T the bare name becomes C:\T\SUB\SORT.DAT: drive, current directory, then
  // the name in capitals.
  EXPECT_EQ(shapePath("sort.dat", *files), std::string{drive} + ":" + dosForm(tree.root() / "sub") + "\\SORT.DAT");
  EXPECT_EQ(openFailure(shapePath("sort.dat", *files)), 0);
  // Another drive has a current directory of its own: its root, when the process has been nowhere on it.
  const DWORD drives = ::GetLogicalDrives();
  // Starts at C, leaving A and B alone, and skips the current drive, checked above, and letters
  // without a drive.
  for (char other = 'C'; other <= 'Z'; ++other) {
    if (other == drive || (drives >> (other - 'A') & 1u) == 0) continue;
    const std::optional<std::string> directory = files->currentDirectory(other);
    // Must stop the test on failure, because the next line reads through the optional.
    ASSERT_TRUE(directory) << other;
    EXPECT_EQ(directory->front(), '\\') << other;
  }
}

TEST_F(Win32FileHostTest, AGivenWorkingDirectoryIsTheCurrentDrivesOwn) {
  tree.file("sub/sort.dat", "x");
  // The process itself does not enter "sub", so the directory reported below can only come from
  // the path given here.
  files = makeWin32FileHost(tree.path("sub"));
  const char drive = letterOf(tree.root());
  EXPECT_EQ(files->currentDrive(), drive);
  EXPECT_EQ(files->currentDirectory(drive), dosForm(tree.root() / "sub")) << "not the process's";
  EXPECT_EQ(openFailure(shapePath("sort.dat", *files)), 0);
  const OpenResult missing = files->openFile(shapePath("none.dat", *files));
  EXPECT_EQ(missing.errorNumber, 53);
  EXPECT_FALSE(missing.reason.empty()) << "the system's words for the log";
}

TEST_F(Win32FileHostTest, AnOpenFileKnowsWhichFileItIs) {
  tree.file("files.bbs", "x");
  // Holds the same single byte as files.bbs, so an identity drawn from size or contents would fail
  // the last check.
  tree.file("other.bbs", "x");
  ASSERT_TRUE(::CreateHardLinkW(fs::path(tree.path("alias.bbs")).wstring().c_str(),
                                fs::path(tree.path("files.bbs")).wstring().c_str(), nullptr));
  // Each call opens and closes the file for itself, so the identities compared come from separate
  // opens. EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a function that returns a
  // value.
  const auto identityOf = [&](const std::string& name) {
    const OpenResult opened = files->openFile(shaped(name));
    EXPECT_TRUE(opened.ok()) << name;
    if (opened.ok()) files->close(opened.handle);
    return opened.identity;
  };
  const FileIdentity first = identityOf("FILES.BBS");
  // Checked first, since equality between identities that are not known would prove little.
  EXPECT_TRUE(first.known());
  EXPECT_EQ(identityOf("ALIAS.BBS"), first) << "a second name of the same file";
  EXPECT_NE(identityOf("OTHER.BBS"), first);
}

TEST_F(Win32FileHostTest, DirectoriesAsTheMoveChecksSeeThem) {
  tree.file("up/b.zip", "b");
  tree.file("up/A.ZIP", "a");
  tree.directory("up/sub");
  const Win32DirectoryHost directories;
  // The files are made with b.zip first, yet the names are expected in order, in their own letter
  // case and with the subdirectory among them.
  EXPECT_EQ(directories.namesIn(tree.path("up")), (std::vector<std::string>{"A.ZIP", "b.zip", "sub"}));
  // A directory that is not there gives an empty list, the same answer as one with nothing in it.
  EXPECT_EQ(directories.namesIn(tree.path("none")), std::vector<std::string>{});
  EXPECT_EQ(directories.kindOf(shaped("UP\\B.ZIP")), EntryKind::kRegularFile);
  EXPECT_EQ(directories.kindOf(shaped("UP\\SUB")), EntryKind::kDirectory);
  EXPECT_EQ(directories.kindOf(shaped("UP\\NONE")), EntryKind::kNone);
  EXPECT_EQ(directories.kindOf("NUL"), EntryKind::kOther) << "a device is no regular file";
}

// The command interpreter call on the Windows process host, as a run makes it.
class Win32ProcessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // An entry saved as nullopt is passed as a null pointer, which makes the system remove the
    // variable.
    for (const auto& [name, value] : saved_) ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }
  // Sets (or, with nullopt, removes) an environment entry until the test ends.
  void setEnvironment(const std::wstring& name, const std::optional<std::wstring>& value) {
    wchar_t old[1024];
    const DWORD length = ::GetEnvironmentVariableW(name.c_str(), old, 1024);
    saved_.emplace_back(name, length > 0 && length < 1024 ? std::optional<std::wstring>(old) : std::nullopt);
    ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }
  // Runs `command` through a process host made now, from the environment as it is.
  int run(const std::string& command) {
    const auto processes = makeWin32ProcessHost();
    CommandInterpreter interpreter(*processes, console, keyboard, errors);
    return interpreter.run(command);
  }
  static fs::path besideThisProgram(const std::wstring& name) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / name;
  }

  testing::TempTree tree;
  GridDisplay grid{80, 25};
  RecordingSink out;
  RecordingSink printer;
  // Built from grid, out and printer, so it has to stay declared after them: members are
  // constructed in the order of their declaration.
  Console console{Geometry{80, 25, true}, grid, out, printer};
  FakeKeyboard keyboard;
  RecordingSink errors;
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

// Only the program's path is put in quotes. The rest follows after single blanks with its own
// quotes, double blanks and trailing blanks untouched, and a path alone gets no blank after it.
TEST_F(Win32ProcessTest, CommandLinesAreThePathInQuotesAndTheTextAsItStands) {
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  const Case cases[] = {
      {{"C:\\WINDOWS\\SYSTEM32\\CMD.EXE", "/C", "copy UP\\A.ZIP GAMES\\"},
       "\"C:\\WINDOWS\\SYSTEM32\\CMD.EXE\" /C copy UP\\A.ZIP GAMES\\"},
      {{"C:\\Program Files\\cmd.exe", "/C", "del  \"A B\"  "}, "\"C:\\Program Files\\cmd.exe\" /C del  \"A B\"  "},
      {{"C:\\CMD.EXE"}, "\"C:\\CMD.EXE\""},
  };
  for (const Case& c : cases) EXPECT_EQ(win32CommandLine(c.arguments), c.line);
}

TEST_F(Win32ProcessTest, TheInterpreterGetsExactlyItsLineAndGivesBackItsStatus) {
  // A helper program that stands in for the interpreter: it leaves the command line it was given
  // in the file DARVELO_RECORD names and ends with the status in DARVELO_RECORD_STATUS.
  const fs::path recorder = besideThisProgram(L"command_line_recorder.exe");
  ASSERT_TRUE(fs::exists(recorder));
  const fs::path record = tree.root() / "line.txt";
  setEnvironment(L"comspec", recorder.wstring());  // found in any letter case
  setEnvironment(L"DARVELO_RECORD", record.wstring());
  setEnvironment(L"DARVELO_RECORD_STATUS", L"3");
  EXPECT_EQ(run("copy UP\\M\x81SLI.ZIP  GAMES\\"), 3);
  const std::string line = contentsOf(record);
  std::string expected = "\"" + bytesOrMarks(recorder.wstring()) + "\" /C copy UP\\M\x81SLI.ZIP  GAMES\\";
  // Makes both sides equal, so outside code page 437 the comparison is given up while the status
  // check above still counts.
  if (::GetOEMCP() != 437) expected = line;  // the high byte is another character there
  EXPECT_EQ(line, expected);
  // The value is 0xC000013A, which fits the system's unsigned 32-bit status but is too large for a
  // signed int.
  setEnvironment(L"DARVELO_RECORD_STATUS", L"3221225786");  // STATUS_CONTROL_C_EXIT
  EXPECT_EQ(run("del X"), CommandInterpreter::kEndedByBreak) << "a command ended by the break is the break's";
  // A plain status right after the break shows that the earlier command's break does not carry
  // over to the next one.
  setEnvironment(L"DARVELO_RECORD_STATUS", L"0");
  EXPECT_EQ(run("del X"), 0);
  EXPECT_EQ(contentsOf(record), "\"" + bytesOrMarks(recorder.wstring()) + "\" /C del X");
}

// Without ComSpec the companion beside the program carries out the command
// (its del of a file that is not there ends 1).
TEST_F(Win32ProcessTest, WithoutComSpecTheCompanionBesideTheProgramInterprets) {
  ASSERT_TRUE(fs::exists(besideThisProgram(L"darvelo-cmd.exe")));
  EXPECT_EQ(fs::path(makeWin32ProcessHost()->companionInterpreter()), besideThisProgram(L"darvelo-cmd.exe"));
  setEnvironment(L"ComSpec", std::nullopt);
  setEnvironment(L"LOCALAPPDATA", tree.root().wstring());
  const InDirectory inside(tree.root());
  EXPECT_EQ(run("del X"), 1);
}

TEST_F(Win32ProcessTest, StartFailuresAreIllegalFunctionCalls) {
  setEnvironment(L"ComSpec", (tree.root() / "none.exe").wstring());
  EXPECT_EQ(testing::failureNumberOf([&] { run("del X"); }), 5) << "ComSpec names no program";
  setEnvironment(L"ComSpec", L"");
  EXPECT_EQ(testing::failureNumberOf([&] { run("del X"); }), 5) << "an empty ComSpec";
  tree.file("cmd.exe", "no program");
  const InDirectory inside(tree.root());
  setEnvironment(L"ComSpec", L"cmd.exe");
  EXPECT_EQ(testing::failureNumberOf([&] { run("del X"); }), 5)
      << "only the file named is started, never one found by search";
}

TEST_F(Win32ProcessTest, TheSystemsInterpreterCopiesAndDeletes) {
  wchar_t system[MAX_PATH];
  ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
  setEnvironment(L"ComSpec", (fs::path(system) / "cmd.exe").wstring());
  tree.file("up/a.zip", "the bytes");
  tree.directory("games");
  // The command's relative names are resolved by the child process, which inherits this directory.
  const InDirectory inside(tree.root());
  EXPECT_EQ(run("copy UP\\A.ZIP GAMES\\"), 0);
  // The copy command ends with status 1 when its source is missing, and that status has to come
  // through unchanged.
  EXPECT_EQ(run("copy UP\\NONE.ZIP GAMES\\"), 1);
  EXPECT_EQ(run("del UP\\A.ZIP"), 0);
  // Checked on the disk as well as by status, since a status of 0 alone would not show that the
  // commands did their work.
  EXPECT_FALSE(fs::exists(tree.root() / "up" / "a.zip"));
  EXPECT_EQ(contentsOf(tree.root() / "games" / "A.ZIP"), "the bytes");
}

}  // namespace
}  // namespace darvelo
