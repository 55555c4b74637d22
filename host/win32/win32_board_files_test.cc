// The board's files on Windows as darvelo's own move checks see them, on real
// files: command paths found by the system's rules, which file an entry is,
// devices by their names, and the checks around a move on top of them.
#include "host/win32/win32_board_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "host/win32/win32_file_ops.h"
#include "host/win32/win32_handle.h"
#include "host/win32/win32_names.h"
#include "sorter/move_guard.h"
#include "testing/in_directory.h"
#include "testing/temp_tree.h"

namespace darvelo {
namespace {

namespace fs = std::filesystem;

// Each test gets a new tree and a new board. The board is made while the tree is still empty,
// which works because it keeps only the directory's path and asks the file system anew at each
// lookup.
class Win32BoardFilesTest : public ::testing::Test {
 protected:
  Win32BoardFilesTest() {
    tree.file("up/a.zip", "the upload");
    tree.file("up/other.zip", "the other");
    tree.directory("games");
  }
  // The identity of the real entry `relative`, for comparing what a command path found.
  std::uint64_t inodeOf(const std::string& relative) const { return board->targetFacts(tree.path(relative)).inode; }
  // Cuts the drive letter and its colon, so C:\T\x gives \T\x, the rooted form that resolve
  // completes with the working directory's drive.
  std::string dosRoot() const { return tree.root().string().substr(2); }

  // The tree must stay declared before the board: members are initialised in that order, and the
  // board's initialiser reads the tree's root.
  testing::TempTree tree;
  std::unique_ptr<BoardFiles> board = makeWin32BoardFiles(tree.root().string());
};

TEST_F(Win32BoardFilesTest, CommandPathsAreFoundByTheSystemsRules) {
  const std::string drive = tree.root().string().substr(0, 2);
  struct Case {
    std::string path;
    Lookup lookup;
    std::string names;  // the tree's entry it finds; empty when none
  };
  const Case cases[] = {
      {"UP\\A.ZIP", Lookup::kFound, "up/a.zip"},
      {"up/A.zip", Lookup::kFound, "up/a.zip"},
      {"UP\\A.ZIP.", Lookup::kFound, "up/a.zip"},  // the system drops a trailing dot
      {"UP\\.\\..\\UP\\A.ZIP", Lookup::kFound, "up/a.zip"},
      {"GAMES\\", Lookup::kFound, "games"},
      {dosRoot() + "\\UP\\A.ZIP", Lookup::kFound, "up/a.zip"},  // rooted on the working directory's drive
      {drive + "UP\\A.ZIP", Lookup::kFound, "up/a.zip"},        // that drive without a separator
      {drive + dosRoot() + "\\GAMES", Lookup::kFound, "games"},
      {"UP\\NONE.ZIP", Lookup::kLastMissing, ""},
      {"NONE\\A.ZIP", Lookup::kDirectoryMissing, ""},
      {"UP\\A.ZIP\\X", Lookup::kDirectoryMissing, ""},
  };
  for (const Case& c : cases) {
    const HostPath found = board->resolve(c.path);
    EXPECT_EQ(found.lookup, c.lookup) << c.path;
    if (!c.names.empty()) {
      EXPECT_EQ(board->targetFacts(found.path).inode, inodeOf(c.names)) << c.path;
    }
  }
  // A missing entry is found as its directory and its own name, never as the directory alone.
  for (const char* missing : {"UP\\NONE.ZIP", "up/NONE.ZIP", "UP\\.\\NONE.ZIP"}) {
    const HostPath found = board->resolve(missing);
    EXPECT_EQ(found.component, "NONE.ZIP") << missing;
    EXPECT_EQ(lastComponentOf(found.path), "NONE.ZIP") << missing;
    EXPECT_EQ(board->targetFacts(parentOfHostPath(found.path)).inode, inodeOf("up")) << missing;
    EXPECT_EQ(board->entryFacts(found.path).kind, EntryKind::kNone) << missing;
  }
  EXPECT_EQ(board->workingDirectory(), tree.root().string());
}

TEST_F(Win32BoardFilesTest, DevicesOpenByTheirNamesInAnyDirectory) {
  // The name is cut at its first dot or colon and then loses trailing blanks: "AUX .X" becomes
  // "AUX " and then AUX, and "NUL:" becomes NUL. A directory in front, as in GAMES\COM1.ZIP,
  // changes nothing.
  const char* devices[] = {"NUL", "con", "Con.txt", "GAMES\\COM1.ZIP", "LPT9", "AUX .X", "up\\prn", "CONOUT$", "NUL:"};
  for (const char* name : devices) {
    const HostPath found = board->resolve(name);
    EXPECT_EQ(found.lookup, Lookup::kFound) << name;
    EXPECT_EQ(board->entryFacts(found.path).kind, EntryKind::kOther) << name;
    EXPECT_EQ(board->targetFacts(found.path).kind, EntryKind::kOther) << name;
    // sameBytes must refuse by the name before it opens anything, as a read from a console device
    // could wait for input without end.
    EXPECT_FALSE(board->sameBytes(found.path, board->entryFacts(found.path), tree.path("up/a.zip"),
                                  board->entryFacts(tree.path("up/a.zip"))))
        << name;
  }
  // Near misses: COM0 is outside 1 to 9, COM10 has five characters, NULL.TXT is cut to NULL, whose
  // fourth character is no digit, and LPT has no digit at all. They are then ordinary names
  // missing from the root.
  for (const char* name : {"COM0", "COM10", "NULL.TXT", "CONSOLE", "LPT"}) {
    EXPECT_FALSE(win32DeviceName(name)) << name;
    EXPECT_EQ(board->resolve(name).lookup, Lookup::kLastMissing) << name;
  }
  // "darvelo" is no device name, so only the check of the path's first four characters can catch
  // this one.
  EXPECT_EQ(board->entryFacts("\\\\.\\pipe\\darvelo").kind, EntryKind::kOther) << "the device space is never opened";
}

TEST_F(Win32BoardFilesTest, AnEntryIsKnownByItsVolumeAndFileIndex) {
  // The link is made before the upload's facts are taken, because it raises the file's link count,
  // which is one of those facts.
  ASSERT_TRUE(::CreateHardLinkW(fs::path(tree.path("up/alias.zip")).wstring().c_str(),
                                fs::path(tree.path("up/a.zip")).wstring().c_str(), nullptr));
  const FileFacts upload = board->entryFacts(tree.path("up/a.zip"));
  EXPECT_EQ(upload.kind, EntryKind::kRegularFile);
  EXPECT_EQ(upload.size, 10u);
  EXPECT_NE(upload.inode, 0u);
  EXPECT_TRUE(upload.sameFileAs(board->entryFacts(tree.path("up/alias.zip")))) << "a second name";
  EXPECT_FALSE(upload.sameFileAs(board->entryFacts(tree.path("up/other.zip"))));
  EXPECT_EQ(board->entryFacts(tree.path("games")).kind, EntryKind::kDirectory);
  // Both the open and the fallback by attributes fail here, which leaves the facts at their
  // defaults.
  EXPECT_EQ(board->entryFacts(tree.path("none")).kind, EntryKind::kNone);

  tree.file("games/same.zip", "the upload");
  // Also 10 bytes long, so the comparison gets past the sizes and has to read the contents.
  tree.file("games/apart.zip", "the uploaD");
  // The upload's facts are the ones taken earlier. sameBytes checks them against the file it
  // opens, so the upload must not change between these calls.
  const auto same = [&](const char* other) {
    return board->sameBytes(tree.path("up/a.zip"), upload, tree.path(other), board->entryFacts(tree.path(other)));
  };
  EXPECT_TRUE(same("games/same.zip"));
  EXPECT_FALSE(same("games/apart.zip")) << "one byte differs";
  EXPECT_FALSE(same("up/other.zip")) << "sizes differ";
  EXPECT_FALSE(same("games")) << "a directory";
  EXPECT_FALSE(same("none"));
}

TEST_F(Win32BoardFilesTest, TheMoveChecksHoldOnWindowsPaths) {
  struct Case {
    const char* name;
    const char* takenName;  // an entry of the upload's name put into GAMES first; null for none
    const char* takenBytes;
    const char* destination;
    std::string reason;
  };
  const Case cases[] = {
      {"a free name", nullptr, nullptr, "GAMES\\", ""},
      {"the name taken in another letter case", "A.zip", "older caller's file", "GAMES\\",
       "the destination GAMES\\ already holds A.zip, 19 bytes of this user's that are not the upload's 10 (a copy cut "
       "short or refused leaves such a file): delete it if it is no file of the board's own, and a later run moves "
       "the upload"},
      {"an earlier copy of the same bytes", "A.ZIP", "the upload", "GAMES\\", ""},
      {"no such directory", nullptr, nullptr, "NONE\\", "the destination NONE\\ is not an existing directory"},
      {"the upload directory itself", nullptr, nullptr, "UP\\..\\UP",
       "the destination UP\\..\\UP is the upload directory"},
      {"a file for a directory", nullptr, nullptr, "UP\\OTHER.ZIP",
       "the destination UP\\OTHER.ZIP is not an existing directory"},
  };
  for (const Case& c : cases) {
    fs::remove_all(tree.root() / "games");
    tree.directory("games");
    if (c.takenName != nullptr) tree.file(std::string("games/") + c.takenName, c.takenBytes);
    MoveGuard guard(*board);
    guard.setCompanionInterprets(false);  // the system's interpreter: darvelo judges a finished copy itself
    EXPECT_EQ(guard.checkBeforeCopy("UP\\A.ZIP", c.destination), c.reason) << c.name;
  }

  fs::remove_all(tree.root() / "games");
  tree.directory("games");
  MoveGuard guard(*board);
  guard.setCompanionInterprets(false);
  ASSERT_EQ(guard.checkBeforeCopy("up\\a.zip", "GAMES"), "");
  EXPECT_EQ(guard.checkBeforeDelete(0), "the destination GAMES holds no copy") << "nothing copied yet";
  ASSERT_TRUE(::CopyFileW(fs::path(tree.path("up/a.zip")).wstring().c_str(),
                          fs::path(tree.path("games/A.ZIP")).wstring().c_str(), TRUE));
  EXPECT_EQ(guard.checkBeforeDelete(0), "");
  const std::string left =
      "; the copy left GAMES\\A.ZIP, 10 of the upload's 10 bytes, which darvelo does not remove: "
      "delete it if it is no file of the board's own (a later run moves the upload only once it "
      "is gone or holds the upload's bytes)";
  EXPECT_EQ(guard.checkBeforeDelete(1), "the copy failed: it ended with status 1" + left);
  // A copy of zeros of the right size is no copy.
  ASSERT_TRUE(::DeleteFileW(fs::path(tree.path("games/A.ZIP")).wstring().c_str()));
  tree.file("games/A.ZIP", std::string(tree.read("up/a.zip").size(), '\0'));
  EXPECT_EQ(guard.checkBeforeDelete(0), "the destination GAMES holds A.ZIP without the upload's bytes" + left);
}

// An upload that is no longer there counts as sorted only when its category
// holds one regular file of its own name: a file named after the upload
// directory, or an entry that is a directory, is not one.
TEST_F(Win32BoardFilesTest, AMissingUploadIsSortedOnlyWhenItsCategoryHoldsItsName) {
  struct Case {
    const char* name;
    const char* file;       // a file put into games/ first; null for none
    const char* directory;  // a directory put into games/ first; null for none
    const char* source;
    bool sorted;
  };
  const Case cases[] = {
      {"its own name", "GONE.ZIP", nullptr, "UP\\GONE.ZIP", true},
      {"its name in another letter case", "gone.zip", nullptr, "up\\Gone.Zip", true},
      {"a file named after the upload directory", "up", nullptr, "UP\\GONE.ZIP", false},
      {"nothing of its name", "OTHER.ZIP", nullptr, "UP\\GONE.ZIP", false},
      {"a directory of its name", nullptr, "GONE.ZIP", "UP\\GONE.ZIP", false},
      {"an upload that is still there", "A.ZIP", nullptr, "UP\\A.ZIP", false},
      {"its upload directory missing", "GONE.ZIP", nullptr, "NONE\\GONE.ZIP", false},
  };
  for (const Case& c : cases) {
    fs::remove_all(tree.root() / "games");
    tree.directory("games");
    if (c.file != nullptr) tree.file(std::string("games/") + c.file, "sorted before");
    if (c.directory != nullptr) tree.directory(std::string("games/") + c.directory);
    const MoveGuard guard(*board);
    const std::string category = guard.sortedInto(c.source, "GAMES\\");
    EXPECT_EQ(!category.empty(), c.sorted) << c.name;
    if (c.sorted) {
      EXPECT_EQ(board->targetFacts(category).inode, inodeOf("games")) << c.name;
    }
  }
}

// The upload opened with sharing of read only: refused while a program has
// it open for writing; while held, no writer gets in and nothing removes it,
// but the copy's and the comparison's reads do.
TEST_F(Win32BoardFilesTest, AHeldUploadKeepsEveryWriterOut) {
  const std::wstring upload = fs::path(tree.path("up/a.zip")).wstring();
  auto open = [&](DWORD access, DWORD sharing) {
    return ::CreateFileW(upload.c_str(), access, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
  };
  const FileFacts facts = board->entryFacts(tree.path("up/a.zip"));
  // What the writer shares makes no difference here: its write access conflicts with the hold's
  // own open, which shares reads only.
  for (const DWORD sharing :
       {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    const HANDLE writer = open(GENERIC_WRITE, sharing);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const HoldOutcome refused = board->holdAgainstWriters(tree.path("up/a.zip"), facts);
    EXPECT_EQ(refused.hold, nullptr) << sharing;
    EXPECT_EQ(refused.refused,
              "it is still being written (another program holds it open for writing, or without sharing it)");
    ::CloseHandle(writer);
  }
  // The writers above wrote nothing, so the facts taken before them still match the file.
  HoldOutcome held = board->holdAgainstWriters(tree.path("up/a.zip"), facts);
  ASSERT_EQ(held.refused, "");
  ASSERT_NE(held.hold, nullptr);
  // Now the order is reversed: the hold came first, and its sharing decides, whatever the newcomer
  // offers to share.
  for (const DWORD sharing : {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}, DWORD{FILE_SHARE_READ}}) {
    const HANDLE writer = open(GENERIC_WRITE, sharing);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a writer got in";
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  }
  // Removing and renaming both need delete access, which the hold does not share.
  EXPECT_FALSE(::DeleteFileW(upload.c_str()));
  EXPECT_FALSE(::MoveFileW(upload.c_str(), fs::path(tree.path("up/moved.zip")).wstring().c_str()));
  const HANDLE reader = open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "a reader gets in";
  if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
  EXPECT_TRUE(::CopyFileW(upload.c_str(), fs::path(tree.path("games/A.ZIP")).wstring().c_str(), TRUE));
  // Works during the hold because sameBytes asks only to read and shares reading itself.
  EXPECT_TRUE(board->sameBytes(tree.path("up/a.zip"), facts, tree.path("games/A.ZIP"),
                               board->entryFacts(tree.path("games/A.ZIP"))));
  // Destroying the hold closes its handle. The open that follows is one that was refused during
  // the hold, so its success shows that the hold was the cause.
  held.hold.reset();
  const HANDLE writer = open(GENERIC_WRITE, FILE_SHARE_READ);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE) << "the hold ended";
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  // The new text is 10 bytes like the old one, so the size alone cannot give the change away. The
  // writer must be closed by now, or the hold would be refused for sharing instead.
  tree.file("up/a.zip", "rewritten!");
  EXPECT_EQ(board->holdAgainstWriters(tree.path("up/a.zip"), facts).refused, "it changed before its copy");
}

// Only a link is taken for one: a file and a directory by any spelling of
// their path, and a second name of a file (a hard link), are what they are.
TEST_F(Win32BoardFilesTest, PlainEntriesByAnySpellingAreNoLinks) {
  tree.file("games/LONGNAME-DELUXE.ZIP", "a long name");
  ASSERT_TRUE(::CreateHardLinkW(fs::path(tree.path("up/second.zip")).wstring().c_str(),
                                fs::path(tree.path("up/a.zip")).wstring().c_str(), nullptr));
  wchar_t shortPath[MAX_PATH] = {};
  ASSERT_GT(
      ::GetShortPathNameW(fs::path(tree.path("games/LONGNAME-DELUXE.ZIP")).wstring().c_str(), shortPath, MAX_PATH), 0u);
  struct Case {
    std::string path;
    EntryKind kind;
  };
  std::string upper = tree.path("up/a.zip");
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  const Case cases[] = {
      {tree.path("up/a.zip"), EntryKind::kRegularFile},
      {upper, EntryKind::kRegularFile},
      {tree.path("up/second.zip"), EntryKind::kRegularFile},
      {fs::path(shortPath).string(), EntryKind::kRegularFile},
      {tree.path("games"), EntryKind::kDirectory},
      {tree.path("games") + "\\", EntryKind::kDirectory},
      {tree.root().string().substr(0, 3), EntryKind::kDirectory},
  };
  for (const Case& c : cases) EXPECT_EQ(board->entryFacts(c.path).kind, c.kind) << c.path;

  // An entry in the root directory of a drive: the tree's top directory there.
  const std::string root = tree.root().string();
  const std::string top = root.substr(0, root.find_first_of("\\/", 3));
  ASSERT_GT(top.size(), 3u) << root;
  EXPECT_EQ(board->entryFacts(top).kind, EntryKind::kDirectory) << top;
}

// A symbolic link to a file or a directory is an entry of its own (as a
// reparse point), followed only where the target is asked for.
TEST_F(Win32BoardFilesTest, ASymbolicLinkIsNoFileOrDirectoryOfItsOwn) {
  const std::wstring fileLink = fs::path(tree.path("up/link.zip")).wstring();
  const std::wstring directoryLink = fs::path(tree.path("linked")).wstring();
  ::CreateSymbolicLinkW(fileLink.c_str(), fs::path(tree.path("up/a.zip")).wstring().c_str(), 0x2);
  ::CreateSymbolicLinkW(directoryLink.c_str(), fs::path(tree.path("games")).wstring().c_str(), 0x3);
  if (::GetFileAttributesW(fileLink.c_str()) == INVALID_FILE_ATTRIBUTES ||
      ::GetFileAttributesW(directoryLink.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "the system made no symbolic link (wine 8's CreateSymbolicLinkW makes none; Windows needs the "
                    "privilege or developer mode); the end-to-end tests try POSIX links under wine";
  }
  EXPECT_EQ(board->entryFacts(tree.path("up/link.zip")).kind, EntryKind::kOther);
  EXPECT_EQ(board->targetFacts(tree.path("up/link.zip")).kind, EntryKind::kRegularFile);
  EXPECT_EQ(board->entryFacts(tree.path("linked")).kind, EntryKind::kOther);
  EXPECT_EQ(board->targetFacts(tree.path("linked")).kind, EntryKind::kDirectory);
  MoveGuard guard(*board);
  guard.setCompanionInterprets(false);
  EXPECT_EQ(guard.checkBeforeCopy("UP\\LINK.ZIP", "GAMES\\"), "it is not a regular file (a link, a device or a pipe)");
}

// A long name and its short alias name one entry, listed under the long name.
TEST_F(Win32BoardFilesTest, AShortAliasIsListedUnderItsLongName) {
  // The stem has 15 characters, more than the 8 a short name allows, so the alias has to differ
  // from it.
  tree.file("games/LONGNAME-DELUXE.ZIP", "a long name");
  const std::wstring longPath = fs::path(tree.path("games/LONGNAME-DELUXE.ZIP")).wstring();
  wchar_t shortPath[MAX_PATH] = {};
  ASSERT_GT(::GetShortPathNameW(longPath.c_str(), shortPath, MAX_PATH), 0u);
  const std::string alias = fs::path(shortPath).string();
  // On a volume that makes no short names the call returns the long one, and the test stops here
  // rather than pass without having tried an alias.
  ASSERT_NE(fs::path(alias).filename().string(), "LONGNAME-DELUXE.ZIP") << "the system gives it an alias";
  EXPECT_EQ(board->listedNameOf(alias), "LONGNAME-DELUXE.ZIP");
  EXPECT_EQ(board->listedNameOf(tree.path("games/longname-deluxe.zip")), "LONGNAME-DELUXE.ZIP");
  // With no entry to find, the base class's answer is used, the last component as the path spells
  // it.
  EXPECT_EQ(board->listedNameOf(tree.path("games/NONE.ZIP")), "NONE.ZIP");
  EXPECT_EQ(board->bytesReadOtherwise().find('/') != std::string_view::npos, true) << "cmd.exe's switch";
}

// darvelo.exe's checks and darvelo-cmd.exe's commands find a command path
// by one resolver, so that the file checked is the one acted on. Each row is
// a path whose file the two once found apart: darvelo.exe as written (an
// alias, a letter case, a file behind a trailing separator, a device's name
// before one), darvelo-cmd.exe as listed, or the companion taking a missing
// drive for a directory that only lacked the last entry.
TEST_F(Win32BoardFilesTest, DarveloAndTheCompanionFindTheSameFile) {
  tree.file("up/LONGNAME-DELUXE.ZIP", "a long name");
  tree.file("Long Directory Name/inner.zip", "inside");
  const auto aliasOf = [&](const std::string& relative) {
    wchar_t shortPath[MAX_PATH] = {};
    ::GetShortPathNameW(fs::path(tree.path(relative)).wstring().c_str(), shortPath, MAX_PATH);
    return fs::path(shortPath).filename().string();
  };
  const std::string fileAlias = aliasOf("up/LONGNAME-DELUXE.ZIP");
  const std::string directoryAlias = aliasOf("Long Directory Name");
  // A long name with a character that the OEM code page lacks, which only its alias can name in a command.
  const std::wstring unnamed = fs::path(tree.path("up")).wstring() + L"\\price-in-\u20ac.zip";
  const OwnedHandle created(::CreateFileW(unnamed.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  ASSERT_TRUE(created.valid());
  wchar_t unnamedAlias[MAX_PATH] = {};
  ::GetShortPathNameW(unnamed.c_str(), unnamedAlias, MAX_PATH);
  const std::optional<std::string> unnamedAliasBytes = bytesOf(fs::path(unnamedAlias).filename().wstring());
  ASSERT_TRUE(unnamedAliasBytes.has_value()) << "an alias is made of the code page's characters";
  if (fileAlias.empty() || fileAlias == "LONGNAME-DELUXE.ZIP" || directoryAlias == "Long Directory Name") {
    GTEST_SKIP() << "the file system gives no short names";
  }
  // A drive letter that names no drive here.
  std::string missingDrive;
  for (char letter = 'Y'; letter > 'D' && missingDrive.empty(); --letter) {
    if ((::GetLogicalDrives() & (1u << (letter - 'A'))) == 0) missingDrive = std::string(1, letter) + ":";
  }
  ASSERT_FALSE(missingDrive.empty());
  const std::string root = bytesOf(tree.root().wstring()).value_or("");
  struct Case {
    std::string path;
    Lookup lookup;
    std::string hostPath;  // relative to the tree, as listed; for kLastMissing the missing entry; "" for none
  };
  const Case cases[] = {
      // Letter case: the file system's, not the path's.
      {"UP\\A.ZIP", Lookup::kFound, "up\\a.zip"},
      {"Up\\A.Zip", Lookup::kFound, "up\\a.zip"},
      {"GAMES\\", Lookup::kFound, "games"},
      // A short alias: the long name it stands for, of a file or a directory.
      {"UP\\" + fileAlias, Lookup::kFound, "up\\LONGNAME-DELUXE.ZIP"},
      {directoryAlias + "\\INNER.ZIP", Lookup::kFound, "Long Directory Name\\inner.zip"},
      {directoryAlias + "\\", Lookup::kFound, "Long Directory Name"},
      {"UP\\" + *unnamedAliasBytes, Lookup::kDirectoryMissing, ""},  // no path of OEM bytes names it as listed
      // A missing upload: its directory as listed and its own name, never the directory alone.
      {"UP\\NONE.ZIP", Lookup::kLastMissing, "up\\NONE.ZIP"},
      {directoryAlias + "\\NONE.ZIP", Lookup::kLastMissing, "Long Directory Name\\NONE.ZIP"},
      // A trailing separator names a directory: after a file, nothing.
      {"UP\\A.ZIP\\", Lookup::kDirectoryMissing, ""},
      {"UP/./A.ZIP/", Lookup::kDirectoryMissing, ""},
      {"NUL\\", Lookup::kDirectoryMissing, ""},
      // A drive that is not there holds no entry to be made.
      {missingDrive + "\\NEW.ZIP", Lookup::kDirectoryMissing, ""},
      {missingDrive + "NEW.ZIP", Lookup::kDirectoryMissing, ""},
  };
  const Win32FileOps ops;
  const testing::InDirectory inside(tree.root());
  for (const Case& c : cases) {
    const HostPath checked = board->resolve(c.path);
    const HostPath actedOn = ops.resolve(c.path);
    EXPECT_EQ(checked.lookup, c.lookup) << c.path;
    EXPECT_EQ(checked.path, c.hostPath.empty() ? "" : root + "\\" + c.hostPath) << c.path;
    EXPECT_EQ(actedOn.lookup, checked.lookup) << c.path;
    EXPECT_EQ(actedOn.path, checked.path) << c.path;
  }

  // The upload listed by its alias is still refused by that name: the
  // interpreter's copy takes the long one.
  MoveGuard guard(*board);
  guard.setCompanionInterprets(false);
  EXPECT_EQ(guard.checkBeforeCopy("UP\\" + fileAlias, "GAMES\\"),
            "its name is the short name of LONGNAME-DELUXE.ZIP (list the upload under its own name)");
  EXPECT_EQ(guard.checkBeforeCopy("UP\\longname-deluxe.zip", "GAMES\\"), "") << "its own name in any letter case";
}

// One run at a time: a second lock on sort.dat waits, saying so once, and the
// table stays readable while a run holds it; a table that is no file takes none.
TEST_F(Win32BoardFilesTest, ARunsLockOnTheTableKeepsASecondRunWaiting) {
  tree.file("sort.dat", "UP\\\r\nUP\\FILES.BBS\r\n");
  const std::string table = tree.path("sort.dat");
  struct WaitEnded {};
  int waits = 0;
  int looks = 0;
  LockWait wait;
  wait.waiting = [&] { ++waits; };
  wait.interrupted = [&] {
    if (++looks == 3) throw WaitEnded{};
  };
  BoardLock first = board->lockBoard(table, wait);
  ASSERT_NE(first.hold, nullptr) << first.notTaken;
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(tree.read("sort.dat"), "UP\\\r\nUP\\FILES.BBS\r\n") << "the lock keeps no reader out of the table";
  const std::unique_ptr<BoardFiles> other = makeWin32BoardFiles(tree.root().string());
  EXPECT_THROW(other->lockBoard(table, wait), WaitEnded);
  EXPECT_EQ(waits, 1) << "told once";
  EXPECT_EQ(looks, 3);
  first.hold.reset();
  looks = 0;
  const BoardLock second = other->lockBoard(table, wait);
  EXPECT_NE(second.hold, nullptr) << second.notTaken;
  EXPECT_EQ(looks, 0) << "a free board is had at once";
  EXPECT_EQ(board->lockBoard(tree.path("games"), wait).hold, nullptr) << "a directory";
  EXPECT_EQ(board->lockBoard(tree.path("none"), wait).hold, nullptr);
}

}  // namespace
}  // namespace darvelo
