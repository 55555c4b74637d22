// darvelo's own checks around a move, on an in-memory board: the upload
// directory /up holding the uploads, the category directory /games.
#include "sorter/move_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/fake_board_files.h"

namespace darvelo {
namespace {

using testing::FakeBoardFiles;

// Each case builds a fresh one, since a check binds the upload and the destination inside the
// guard and may keep a hold on the upload. The guard keeps a reference to the board's files, so
// they are declared first: they exist before it and outlive it and its hold.
struct GuardBoard {
  GuardBoard() {
    files.directory("/games");
    // "the upload" is 10 bytes long, and cases further down depend on that: "other byte", "new
    // bytes!" and ten zero bytes match its size but not its content, and left() writes the 10 into
    // its text. Changing this content means changing them too.
    files.file("/up/A.ZIP", "the upload");
  }
  FakeBoardFiles files;
  MoveGuard guard{files};
};

TEST(MoveGuard, BeforeTheCopy) {
  struct Case {
    const char* name;
    std::function<void(FakeBoardFiles&)> setUp;
    const char* source;
    const char* destination;
    std::string refusal;  // empty: the copy may run
  };
  // What is said of a file of the running user's that a copy could have left.
  auto leftOver = [](int size) {
    return ", " + std::to_string(size) +
           " bytes of this user's that are not the upload's 10 (a copy cut short or refused leaves such a file): "
           "delete it if it is no file of the board's own, and a later run moves the upload";
  };
  const Case cases[] = {
      {"a free name", [](FakeBoardFiles&) {}, "C:\\UP\\A.ZIP", "C:\\GAMES\\", ""},
      {"a free name, the destination without a separator", [](FakeBoardFiles&) {}, "C:\\UP\\A.ZIP", "C:\\GAMES", ""},
      {"a host path destination through a link", [](FakeBoardFiles& f) { f.link("/alias", "/games"); }, "C:\\UP\\A.ZIP",
       "/alias/", ""},
      {"no upload", [](FakeBoardFiles&) {}, "C:\\UP\\B.ZIP", "C:\\GAMES\\", "it is not there"},
      {"no upload directory", [](FakeBoardFiles&) {}, "C:\\NOWHERE\\A.ZIP", "C:\\GAMES\\", "it is not there"},
      {"a directory upload", [](FakeBoardFiles& f) { f.directory("/up/D.ZIP"); }, "C:\\UP\\D.ZIP", "C:\\GAMES\\",
       "it is a directory"},
      {"a link upload",
       [](FakeBoardFiles& f) {
         f.link("/up/L.ZIP", "/etc/secret");
         f.file("/etc/secret", "s");
       },
       "C:\\UP\\L.ZIP", "C:\\GAMES\\", "it is not a regular file (a link, a device or a pipe)"},
      {"a device upload", [](FakeBoardFiles& f) { f.device("/up/DEV"); }, "C:\\UP\\DEV", "C:\\GAMES\\",
       "it is not a regular file (a link, a device or a pipe)"},
      {"a missing destination", [](FakeBoardFiles&) {}, "C:\\UP\\A.ZIP", "C:\\NODIR",
       "the destination C:\\NODIR is not an existing directory"},
      {"a file as destination", [](FakeBoardFiles& f) { f.file("/games.zip", "x"); }, "C:\\UP\\A.ZIP", "C:\\GAMES.ZIP",
       "the destination C:\\GAMES.ZIP is not an existing directory"},
      {"the upload directory", [](FakeBoardFiles&) {}, "C:\\UP\\A.ZIP", "C:\\UP\\",
       "the destination C:\\UP\\ is the upload directory"},
      {"the upload directory through a link", [](FakeBoardFiles& f) { f.link("/alias", "/up"); }, "C:\\UP\\A.ZIP",
       "C:\\ALIAS\\", "the destination C:\\ALIAS\\ is the upload directory"},
      {"the name taken", [](FakeBoardFiles& f) { f.file("/games/A.ZIP", "older"); }, "C:\\UP\\A.ZIP", "C:\\GAMES\\",
       "the destination C:\\GAMES\\ already holds A.ZIP" + leftOver(5)},
      {"the name taken by as many bytes", [](FakeBoardFiles& f) { f.file("/games/A.ZIP", "other byte"); },
       "C:\\UP\\A.ZIP", "C:\\GAMES\\", "the destination C:\\GAMES\\ already holds A.ZIP" + leftOver(10)},
      {"the name taken in other letters", [](FakeBoardFiles& f) { f.file("/games/A.Zip", "older"); }, "C:\\UP\\A.ZIP",
       "C:\\GAMES\\", "the destination C:\\GAMES\\ already holds A.Zip" + leftOver(5)},
      {"two of the name, one the upload's bytes",
       [](FakeBoardFiles& f) {
         f.file("/games/a.zip", "the upload");
         f.file("/games/A.Zip", "older");
       },
       "C:\\UP\\A.ZIP", "C:\\GAMES\\", "the destination C:\\GAMES\\ already holds A.Zip, a.zip"},
      {"a twin of the upload in other letters", [](FakeBoardFiles& f) { f.file("/up/a.zip", "a caller's own"); },
       "C:\\UP\\A.ZIP", "C:\\GAMES\\", "/up holds more than one entry named A.ZIP in some letter case"},
      {"a twin of the upload in other letters, the name written as the twin's",
       [](FakeBoardFiles& f) { f.file("/up/a.zip", "a caller's own"); }, "C:\\UP\\a.zip", "C:\\GAMES\\",
       "/up holds more than one entry named a.zip in some letter case"},
      {"a directory of the name", [](FakeBoardFiles& f) { f.directory("/games/a.zip"); }, "C:\\UP\\A.ZIP",
       "C:\\GAMES\\", "the destination C:\\GAMES\\ already holds a.zip"},
      {"a link of the name", [](FakeBoardFiles& f) { f.link("/games/A.ZIP", "/up/A.ZIP"); }, "C:\\UP\\A.ZIP",
       "C:\\GAMES\\", "the destination C:\\GAMES\\ already holds A.ZIP"},
      {"the upload itself under the name", [](FakeBoardFiles& f) { f.hardLink("/games/A.ZIP", "/up/A.ZIP"); },
       "C:\\UP\\A.ZIP", "C:\\GAMES\\", "the destination C:\\GAMES\\ already holds A.ZIP"},
      {"the upload's bytes from a move cut short", [](FakeBoardFiles& f) { f.file("/games/a.zip", "the upload"); },
       "C:\\UP\\A.ZIP", "C:\\GAMES\\", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardBoard board;
    c.setUp(board.files);
    EXPECT_EQ(board.guard.checkBeforeCopy(c.source, c.destination), c.refusal);
  }
}

// With another interpreter than the companion, a file of the upload's bytes
// already in the category is a finished copy only when no one else could
// have put it there or could still change it.
TEST(MoveGuard, AFinishedCopyWithAnotherInterpreter) {
  struct Case {
    // Not only a label for the trace: the expectation below compares it with "held open for
    // writing" to pick out the one case refused under the companion too. Renaming that case
    // without changing the comparison would make the test expect the wrong result.
    const char* name;
    std::function<void(FakeBoardFiles&)> setUp;
    // The outcome with another interpreter; what is expected with the companion is worked out in
    // the loop.
    bool finished;
  };
  // Each refused case breaks one rule while the bytes stay equal. Owner 3000 with mode 0644 fails
  // by its owner, since no one else may write; 0664 adds the group's write bit (020) and 0646 that
  // of everyone else (002). A host that cannot tell whether the file is held open does not cause a
  // refusal; only a known writer does.
  const Case cases[] = {
      {"the running user's, closed to others", [](FakeBoardFiles&) {}, true},
      {"the upload owner's",
       [](FakeBoardFiles& f) {
         // The upload gets the same owner as the copy, because the rule accepts the upload's owner
         // as well as the running user. With only the copy given away, this would be the "another
         // user's" case.
         f.own("/up/A.ZIP", 2000, 0644);
         f.own("/games/A.ZIP", 2000, 0600);
       },
       true},
      {"another user's", [](FakeBoardFiles& f) { f.own("/games/A.ZIP", 3000, 0644); }, false},
      {"writable by the group", [](FakeBoardFiles& f) { f.own("/games/A.ZIP", 1000, 0664); }, false},
      {"writable by everyone", [](FakeBoardFiles& f) { f.own("/games/A.ZIP", 1000, 0646); }, false},
      {"a second link", [](FakeBoardFiles& f) { f.hardLink("/games/OTHER.ZIP", "/games/A.ZIP"); }, false},
      {"held open for writing", [](FakeBoardFiles& f) { f.holdForWriting("/games/A.ZIP", Writers::kSome); }, false},
      {"no telling whether it is held open",
       [](FakeBoardFiles& f) { f.holdForWriting("/games/A.ZIP", Writers::kUnknown); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool companion : {false, true}) {
      GuardBoard board;
      // Made before setUp, because the cases change the owner, links or writers of this very file.
      board.files.file("/games/A.ZIP", "the upload");
      c.setUp(board.files);
      // Must come before checkBeforeCopy, which reads the setting; without this call the guard
      // takes the companion to be the interpreter.
      board.guard.setCompanionInterprets(companion);
      // The companion decides by its own records; darvelo checks the bytes, and that no one is writing.
      const bool finished = (companion && std::string(c.name) != "held open for writing") || c.finished;
      // For "writable by the group" this expects a refusal when companion is false and none when
      // it is true. For "held open for writing" it expects a refusal both times.
      EXPECT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"),
                finished ? "" : "the destination C:\\GAMES\\ already holds A.ZIP")
          << companion;
    }
  }
}

// The end of a refusal that names the file `name` of `size` bytes that the copy left in C:\GAMES\.
std::string left(const std::string& name, int size) {
  // The size is that of the file left behind, set against the upload's 10 bytes, so a short copy
  // of "the up" reads "6 of the upload's 10 bytes". The text starts with "; " because it is
  // appended to the reason for the refusal.
  return "; the copy left C:\\GAMES\\" + name + ", " + std::to_string(size) +
         " of the upload's 10 bytes, which darvelo does not remove: delete it if it is no file of the board's own "
         "(a later run moves the upload only once it is gone or holds the upload's bytes)";
}

TEST(MoveGuard, BeforeTheDel) {
  struct Case {
    const char* name;
    int copyStatus;
    std::function<void(FakeBoardFiles&)> copy;  // what the copy did
    std::string refusal;
    bool whole = false;  // the copy is found whole, before the last look
  };
  const Case cases[] = {
      {"copied", 0, [](FakeBoardFiles& f) { f.file("/games/A.ZIP", "the upload"); }, "", true},
      {"copied under the name in other letters", 0, [](FakeBoardFiles& f) { f.file("/games/a.zip", "the upload"); }, "",
       true},
      {"the copy failed", 1, [](FakeBoardFiles&) {}, "the copy failed: it ended with status 1"},
      {"the copy's end unknown", -1, [](FakeBoardFiles& f) { f.file("/games/A.ZIP", "the upload"); },
       "the copy failed: its end could not be learnt" + left("A.ZIP", 10)},
      {"exit 0 but no copy", 0, [](FakeBoardFiles&) {}, "the destination C:\\GAMES\\ holds no copy"},
      {"a short copy", 0, [](FakeBoardFiles& f) { f.file("/games/A.ZIP", "the up"); },
       "the destination C:\\GAMES\\ holds A.ZIP without the upload's bytes" + left("A.ZIP", 6)},
      {"a failed copy that left part of the upload", 1, [](FakeBoardFiles& f) { f.file("/games/a.zip", "the"); },
       "the copy failed: it ended with status 1" + left("a.zip", 3)},
      {"zeros of the right size", 0, [](FakeBoardFiles& f) { f.file("/games/A.ZIP", std::string(10, '\0')); },
       "the destination C:\\GAMES\\ holds A.ZIP without the upload's bytes" + left("A.ZIP", 10)},
      {"a directory made instead", 0, [](FakeBoardFiles& f) { f.directory("/games/A.ZIP"); },
       "the destination C:\\GAMES\\ holds A.ZIP, which is not a copy"},
      {"two of the name made", 0,
       [](FakeBoardFiles& f) {
         f.file("/games/A.ZIP", "the upload");
         f.file("/games/a.zip", "the upload");
       },
       "the destination C:\\GAMES\\ holds A.ZIP, a.zip: more than one of its name"},
      {"the destination replaced", 0,
       [](FakeBoardFiles& f) {
         f.remove("/games");
         f.file("/games/A.ZIP", "the upload");
       },
       "the destination C:\\GAMES\\ is no longer the directory checked"},
      {"the upload grew meanwhile", 0,
       [](FakeBoardFiles& f) {
         f.file("/games/A.ZIP", "the upload");
         f.file("/up/A.ZIP", "the upload and more");
       },
       "it changed while it was copied" + left("A.ZIP", 10)},
      {"the upload rewritten in place after its copy, as long as it was", 0,
       [](FakeBoardFiles& f) {
         f.file("/games/A.ZIP", "the upload");
         f.rewrite("/up/A.ZIP", "new bytes!");
       },
       "it changed while it was copied" + left("A.ZIP", 10)},
      {"a twin of the upload came during the copy", 0,
       [](FakeBoardFiles& f) {
         f.file("/games/A.ZIP", "the upload");
         f.file("/up/a.zip", "a caller's only copy");
       },
       "its path no longer names the file checked", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardBoard board;
    ASSERT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"), "");
    c.copy(board.files);
    // What must last whenever the copy does is done only for a copy found whole, and once.
    int found = 0;
    EXPECT_EQ(board.guard.checkBeforeDelete(c.copyStatus, [&] { ++found; }), c.refusal);
    EXPECT_EQ(found, c.whole ? 1 : 0);
  }
}

// On a network or FUSE file system a client may answer from its cache: the
// upload's facts are read fresh before its copy and again before its del,
// and it must still have settled when its copy is about to run.
TEST(MoveGuard, OnASharedFileSystemTheUploadsFactsAreReadFresh) {
  struct Case {
    const char* name;
    std::function<void(FakeBoardFiles&)> meanwhile;  // between the first look and the copy
    std::function<void(FakeBoardFiles&)> copying;    // while the copy runs
    std::string beforeCopy;
    std::string beforeDel;
  };
  const auto cachedRewrite = [](FakeBoardFiles& f) {
    // This machine's cache still shows the facts the check saw.
    f.cacheFacts("/up/A.ZIP");
    f.rewrite("/up/A.ZIP", "new bytes!");
  };
  const Case cases[] = {
      {"unchanged", [](FakeBoardFiles&) {}, [](FakeBoardFiles&) {}, "", ""},
      {"written on another machine during the copy, the cache unaware", [](FakeBoardFiles&) {}, cachedRewrite, "",
       "it changed while it was copied; the copy left C:\\GAMES\\A.ZIP, 10 of the upload's 10 bytes, which darvelo "
       "does not remove: delete it if it is no file of the board's own (a later run moves the upload only once it is "
       "gone or holds the upload's bytes)"},
      {"written on another machine just before the copy", cachedRewrite, [](FakeBoardFiles&) {},
       "it is on a network file system (nfs) and changed 59 seconds ago; it is moved once unchanged for 60 seconds "
       "(--settle)",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardBoard board;
    board.files.shareFileSystem("/up", "nfs");
    board.files.clockAfterLastChange(60);
    ASSERT_EQ(board.guard.notYetSettled("C:\\UP\\A.ZIP"), "");
    c.meanwhile(board.files);
    const Refusal beforeCopy = board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\");
    EXPECT_EQ(beforeCopy, c.beforeCopy);
    if (beforeCopy) continue;
    EXPECT_EQ(board.guard.companionWouldRefuse(), "") << "no lease, no lease advice";
    board.files.file("/games/A.ZIP", "the upload");
    c.copying(board.files);
    EXPECT_EQ(board.guard.checkBeforeDelete(0), c.beforeDel);
  }
  // The same cache on a local file system is what the lease-less check would trust.
  GuardBoard local;
  ASSERT_EQ(local.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"), "");
  local.files.file("/games/A.ZIP", "the upload");
  EXPECT_EQ(local.guard.checkBeforeDelete(0), "");
  EXPECT_EQ(local.files.freshReads, 0);
}

// A copy already in a category on a shared file system is checked without a
// lease: the host tells of no writer there, so none refuses it.
TEST(MoveGuard, OnASharedFileSystemTheDestinationIsCheckedWithoutALease) {
  GuardBoard board;
  board.files.shareFileSystem("/games", "cifs");
  board.files.file("/games/A.ZIP", "the upload");
  board.files.holdForWriting("/games/A.ZIP", Writers::kSome);
  EXPECT_EQ(board.files.writersOf("/games/A.ZIP"), Writers::kSharedFileSystem);
  EXPECT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"), "");
  EXPECT_EQ(board.guard.checkBeforeDelete(0), "");
}

// With another interpreter, what the copy left must be the running user's
// new file, and it is written through to the disk before the del.
TEST(MoveGuard, BeforeTheDelWithAnotherInterpreter) {
  struct Case {
    const char* name;
    std::function<void(FakeBoardFiles&)> copy;
    std::string refusal;
  };
  const Case cases[] = {
      {"copied", [](FakeBoardFiles& f) { f.file("/games/A.ZIP", "the upload"); }, ""},
      {"a planted file written into in place",
       [](FakeBoardFiles& f) {
         // The bytes are right and the file was not there before the copy, yet owner 3000 shows
         // that the copy did not create it. Its owner could still change it once the upload is
         // gone.
         f.file("/games/A.ZIP", "the upload");
         f.own("/games/A.ZIP", 3000, 0666);
       },
       "the destination C:\\GAMES\\ holds A.ZIP, which the copy did not make (another owner, or more links)"},
      {"a copy someone holds open for writing",
       [](FakeBoardFiles& f) {
         f.file("/games/A.ZIP", "the upload");
         f.holdForWriting("/games/A.ZIP", Writers::kSome);
       },
       "the destination C:\\GAMES\\ holds A.ZIP, which another process holds open for writing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardBoard board;
    board.guard.setCompanionInterprets(false);
    ASSERT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"), "");
    c.copy(board.files);
    EXPECT_EQ(board.guard.checkBeforeDelete(0), c.refusal);
    // A copy that passes is written through exactly once, before the del may run; a refused one is
    // not written through at all.
    EXPECT_EQ(board.files.synced,
              c.refusal.empty() ? std::vector<std::string>{"/games/A.ZIP"} : std::vector<std::string>{});
  }
  // The same successful copy with the default interpreter, to show that the writing through
  // depends on the setting and not on the copy.
  GuardBoard companion;
  ASSERT_EQ(companion.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"), "");
  companion.files.file("/games/A.ZIP", "the upload");
  EXPECT_EQ(companion.guard.checkBeforeDelete(0), "");
  EXPECT_TRUE(companion.files.synced.empty()) << "the companion's copy is on the disk when it exits";
}

// Goes through the whole sequence of checks, since checkAfterDelete judges the upload directory by
// the entries that checkBeforeCopy recorded. Status 0 alone does not count as success: the upload
// must also be gone.
TEST(MoveGuard, AfterTheDel) {
  struct Case {
    const char* name;
    int deleteStatus;
    std::function<void(FakeBoardFiles&)> del;  // what the del did
    std::string found;
  };
  const Case cases[] = {
      {"deleted", 0, [](FakeBoardFiles& f) { f.remove("/up/A.ZIP"); }, ""},
      {"the del failed", 1, [](FakeBoardFiles&) {}, "the del ended with status 1"},
      {"status 0 after a del that failed", 0, [](FakeBoardFiles&) {},
       "the del ended with status 0, but the upload is still there"},
      {"other files removed with it", 0,
       [](FakeBoardFiles& f) {
         // The refusal names the lost files in sorted order, B.ZIP before FILES.BBS, although they
         // are removed the other way round.
         f.remove("/up/A.ZIP");
         f.remove("/up/FILES.BBS");
         f.remove("/up/B.ZIP");
       },
       "the del removed other files of the upload directory too: B.ZIP, FILES.BBS"},
      {"a new upload meanwhile", 0,
       [](FakeBoardFiles& f) {
         f.remove("/up/A.ZIP");
         // Only entries recorded before the copy are looked for afterwards, so a file that arrives
         // during the move is no fault.
         f.file("/up/NEW.ZIP", "new");
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardBoard board;
    // These must exist before checkBeforeCopy records the directory's other entries; added later,
    // their loss would go unnoticed.
    board.files.file("/up/B.ZIP", "another upload");
    board.files.file("/up/FILES.BBS", "the descriptions");
    ASSERT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"), "");
    board.files.file("/games/A.ZIP", "the upload");
    ASSERT_EQ(board.guard.checkBeforeDelete(0), "");
    c.del(board.files);
    EXPECT_EQ(board.guard.checkAfterDelete(c.deleteStatus), c.found);
  }
}

// On a host whose interpreter reads "/" as a switch and a blank or "+" as a
// separator, a path holding one would name other files to it: no command runs.
TEST(MoveGuard, APathTheInterpreterReadsOtherwiseRunsNoCommand) {
  const std::string windowsMarks = "/+,;= \t^&|<>()%!\"";
  const std::string advice =
      ", which the system's interpreter reads in a command as no part of a path (write the paths of sort.dat with \\ "
      "between their parts, and without blanks or any of / + , ; = ^ & | < > ( ) % ! \")";
  struct Case {
    const char* source;
    const char* destination;
    std::string refusal;  // on the host whose interpreter reads them otherwise; empty: the copy may run
  };
  // Several destinations, such as C:\C++\, do not exist on the board, yet the refusal names the
  // marks and not a missing directory: the paths are read for marks before anything is looked up.
  const Case cases[] = {
      {"C:\\UP\\A.ZIP", "C:\\GAMES\\", ""},
      {"UP/A.ZIP", "C:\\GAMES\\", "its path UP/A.ZIP holds \"/\"" + advice},
      {"C:\\UP\\A.ZIP", "GAMES/", "the destination GAMES/ holds \"/\"" + advice},
      {"C:/UP/A.ZIP", "C:\\GAMES\\", "its path C:/UP/A.ZIP holds \"/\"" + advice},
      {"C:\\UP\\A.ZIP", "C:\\C++\\", "the destination C:\\C++\\ holds \"+\"" + advice},
      {"C:\\UP\\A.ZIP", "C:\\MY FILES;(OLD)\\",
       "the destination C:\\MY FILES;(OLD)\\ holds a blank, \";\", \"(\", \")\"" + advice},
      {"C:\\UP\\A.ZIP", "C:\\A=B,C^D&E|F<G>H%I!J\"\\",
       "the destination C:\\A=B,C^D&E|F<G>H%I!J\"\\ holds \"=\", \",\", \"^\", \"&\", \"|\", \"<\", \">\", \"%\", "
       "\"!\", \"\"\"" +
           advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.destination);
    GuardBoard board;
    // Makes the fake host one whose interpreter reads these bytes otherwise. The board after the
    // loop leaves it unset, and there a path with "/" passes.
    board.files.readOtherwise = windowsMarks;
    EXPECT_EQ(board.guard.checkBeforeCopy(c.source, c.destination), c.refusal);
    EXPECT_EQ(board.files.liveHolds, c.refusal.empty() ? 1 : 0) << "a refused move holds nothing";
  }
  // Where the interpreter reads them as written, the same paths name the same files.
  GuardBoard posix;
  EXPECT_EQ(posix.guard.checkBeforeCopy("/up/A.ZIP", "/games/"), "");
}

TEST(MoveGuard, TheUploadIsHeldAgainstWritersFromBeforeTheCopyUntilTheDel) {
  {
    GuardBoard board;
    board.files.holdRefusesWriters = true;
    board.files.holdForWriting("/up/A.ZIP", Writers::kSome);
    EXPECT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"),
              "it is still being written (another program holds it open for writing)");
    EXPECT_EQ(board.files.liveHolds, 0);
  }
  for (const bool copied : {true, false}) {
    SCOPED_TRACE(copied ? "copied" : "the copy failed");
    GuardBoard board;
    ASSERT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"), "");
    EXPECT_EQ(board.files.liveHolds, 1) << "held through the copy";
    board.files.file("/games/A.ZIP", copied ? "the upload" : "THE UPLOAD");
    EXPECT_EQ(static_cast<bool>(board.guard.checkBeforeDelete(0)), !copied);
    EXPECT_EQ(board.files.liveHoldsAtLastComparison, 1) << "held while the copy's bytes were compared";
    EXPECT_EQ(board.files.liveHolds, 0) << "given up before the del";
  }
  // A hold that lets the del's removal in lasts through the del of another
  // interpreter than the companion, until the move releases it.
  struct Case {
    bool letsRemovalIn;
    bool companion;
    bool copied;
    int heldThroughDel;
  };
  for (const Case& c : {Case{true, false, true, 1}, Case{true, true, true, 0}, Case{true, false, false, 0},
                        Case{false, false, true, 0}}) {
    SCOPED_TRACE(std::to_string(c.letsRemovalIn) + std::to_string(c.companion) + std::to_string(c.copied));
    GuardBoard board;
    board.files.holdLetsRemovalIn = c.letsRemovalIn;
    board.guard.setCompanionInterprets(c.companion);
    ASSERT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"), "");
    board.files.file("/games/A.ZIP", c.copied ? "the upload" : "THE UPLOAD");
    EXPECT_EQ(static_cast<bool>(board.guard.checkBeforeDelete(0)), !c.copied);
    EXPECT_EQ(board.files.liveHolds, c.heldThroughDel);
    board.guard.releaseUpload();
    EXPECT_EQ(board.files.liveHolds, 0);
  }
  // A move that ends otherwise (a dry run, a break) gives the hold up at its end.
  GuardBoard board;
  {
    const MoveGuard::HoldEnds holdEnds(board.guard);
    ASSERT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"), "");
    EXPECT_EQ(board.files.liveHolds, 1);
  }
  EXPECT_EQ(board.files.liveHolds, 0);
}

// A hold like a lease stands through the del, and tells of a writer that
// opened the upload meanwhile: during the copy, the del does not run; during
// the del, the move is a failure.
TEST(MoveGuard, ALeaseStandsThroughTheDelAndTellsOfAWriter) {
  struct Case {
    const char* name;
    bool companion;
    bool duringCopy;      // the writer opens the upload while it is copied; else while the del runs
    std::string refusal;  // before the del
    std::string found;    // after it
  };
  // The copy stays, named, for the operator to see to.
  const std::string opened =
      "a process opened it for writing while it was copied (an upload still arriving): run again when it is closed; "
      "the copy left C:\\GAMES\\A.ZIP, 10 of the upload's 10 bytes";
  const Case cases[] = {
      {"during the copy, another interpreter", false, true, opened, ""},
      {"during the copy, the companion", true, true, opened, ""},
      {"during the del", false, false, "",
       "a process opened it for writing while the del ran, and what it writes from then on is lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardBoard board;
    board.files.holdsLikeLeases = true;
    board.guard.setCompanionInterprets(c.companion);
    ASSERT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"), "");
    board.files.file("/games/A.ZIP", "the upload");
    if (c.duringCopy) board.files.openForWriting("/up/A.ZIP");
    const Refusal before = board.guard.checkBeforeDelete(0);
    EXPECT_EQ(before.why().substr(0, c.refusal.size()), c.refusal);
    EXPECT_EQ(static_cast<bool>(before), !c.refusal.empty());
    if (before) {
      EXPECT_EQ(board.files.liveHolds, 0) << "a refused del holds nothing";
      continue;
    }
    EXPECT_EQ(board.files.liveHolds, 1) << "the lease stands through the del";
    board.files.openForWriting("/up/A.ZIP");
    board.files.remove("/up/A.ZIP");
    EXPECT_EQ(board.guard.checkAfterDelete(0).why(), c.found);
  }
  // A writer that has the upload open already is refused before the copy, told as the interpreter would tell it.
  for (const bool companion : {false, true}) {
    GuardBoard board;
    board.files.holdsLikeLeases = true;
    board.guard.setCompanionInterprets(companion);
    board.files.openForWriting("/up/A.ZIP");
    EXPECT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"),
              companion ? "another process holds it open for writing, and darvelo-cmd copies no file being written; "
                          "run again when it is closed"
                        : "another process holds it open for writing (an upload still arriving): run again when it "
                          "is closed");
  }
}

// The remedy for another user's upload names the right that the host says
// would let darvelo take a lease, and none where the host names none.
TEST(MoveGuard, TheRemedyForAnotherUsersUploadNamesTheHostsLeaseRight) {
  for (const std::string right : {"CAP_LEASE", "SeBackupPrivilege", ""}) {
    SCOPED_TRACE(right);
    GuardBoard board;
    board.files.leaseRightName = right;
    board.files.holdForWriting("/up/A.ZIP", Writers::kNoLeaseRights);
    ASSERT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"), "");
    EXPECT_EQ(board.guard.companionWouldRefuse(),
              "no lease can tell whether a process writes it (it is another user's file), and darvelo-cmd copies no "
              "file it cannot tell of: run darvelo as the upload's owner" +
                  (right.empty() ? std::string() : " or with " + right));
  }
}

// Where no lease can be had on a local file system, another interpreter's
// move waits until the upload has settled, as on a share; darvelo-cmd
// refuses such an upload itself.
TEST(MoveGuard, WithoutALeaseAnotherInterpretersMoveWaitsForTheUploadToSettle) {
  struct Case {
    Writers unheld;
    std::string where;
  };
  const Case cases[] = {
      {Writers::kNoLeaseRights,
       "it is another user's file, whose writers no lease tells of while darvelo runs without CAP_LEASE,"},
      {Writers::kNoLeases, "it is on a file system that gives no leases to tell of its writers,"},
  };
  for (const Case& c : cases) {
    for (const std::int64_t age : {5, 60}) {
      SCOPED_TRACE(c.where + " " + std::to_string(age));
      GuardBoard board;
      board.files.unheld = c.unheld;
      board.guard.setCompanionInterprets(false);
      board.guard.setOtherInterpreterOnPosix(true);
      board.files.clockAfterLastChange(age);
      const std::string refusal = age < 60 ? c.where + " and changed " + std::to_string(age) +
                                                 " seconds ago; it is moved once unchanged for 60 seconds (--settle)"
                                           : "";
      EXPECT_EQ(board.guard.notYetSettled("C:\\UP\\A.ZIP"), refusal);
      EXPECT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"), refusal);
      // The companion takes no file it cannot tell of: it refuses the copy itself.
      MoveGuard companion(board.files);
      EXPECT_EQ(companion.notYetSettled("C:\\UP\\A.ZIP"), "");
      EXPECT_EQ(companion.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"), "");
    }
  }
}

// Watched from the last look before the del until it has run, the upload
// directory loses no entry unnamed: one listed before, and one that came
// and went during the del.
TEST(MoveGuard, EveryEntryTheDelTookIsNamed) {
  struct Case {
    const char* name;
    std::function<void(FakeBoardFiles&)> del;
    std::string found;
  };
  const std::string never = " (it came after darvelo's check, and no copy of it was made)";
  const Case cases[] = {
      {"the upload alone", [](FakeBoardFiles& f) { f.remove("/up/A.ZIP"); }, ""},
      {"a twin that came and went, the upload left",
       [](FakeBoardFiles& f) {
         f.file("/up/a.zip", "another caller's only copy");
         f.remove("/up/a.zip");
       },
       "the del ended with status 0, but the upload is still there; the del removed another file of the upload "
       "directory instead: a.zip" +
           never},
      {"a file that came and went, the upload too",
       [](FakeBoardFiles& f) {
         f.file("/up/C.ZIP", "a caller's upload, just arrived");
         f.remove("/up/C.ZIP");
         f.remove("/up/A.ZIP");
       },
       "the del removed other files of the upload directory too: C.ZIP" + never},
      {"a file listed before",
       [](FakeBoardFiles& f) {
         f.remove("/up/B.ZIP");
         f.remove("/up/A.ZIP");
       },
       "the del removed other files of the upload directory too: B.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardBoard board;
    board.files.watches = true;
    board.files.file("/up/B.ZIP", "another upload");
    ASSERT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"), "");
    board.files.file("/games/A.ZIP", "the upload");
    ASSERT_EQ(board.guard.checkBeforeDelete(0), "");
    c.del(board.files);
    EXPECT_EQ(board.guard.checkAfterDelete(0).why(), c.found);
  }
  // A watch that lost count cannot tell what else went.
  GuardBoard board;
  board.files.watches = true;
  board.files.watchLosesCount = true;
  ASSERT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"), "");
  board.files.file("/games/A.ZIP", "the upload");
  ASSERT_EQ(board.guard.checkBeforeDelete(0), "");
  board.files.remove("/up/A.ZIP");
  EXPECT_NE(board.guard.checkAfterDelete(0).why().find("lost count"), std::string::npos);
}

// With another interpreter on a POSIX host, an upload directory that another
// user may change gets no copy: such a user could put a link in the upload's
// place. darvelo-cmd refuses links itself.
TEST(MoveGuard, AnUploadDirectoryOthersMayChangeGetsNoCopyFromAnotherInterpreter) {
  for (const bool other : {true, false}) {
    SCOPED_TRACE(other ? "another interpreter" : "darvelo-cmd");
    GuardBoard board;
    board.files.openToOthers("/up");
    board.guard.setCompanionInterprets(!other);
    board.guard.setOtherInterpreterOnPosix(other);
    EXPECT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"),
              other ? "another user may change its directory (/up may be written by every user (mode 0777)), and "
                      "could put a link to another file in its place before the copy: let no user but darvelo's "
                      "write the upload directory and those above it"
                    : "");
    EXPECT_EQ(board.guard.uploadDirectoryOpenToOthers("C:\\UP\\").empty(), !other);
  }
}

// What the copy left in the destination besides the upload's copy is named.
TEST(MoveGuard, EntriesAnotherInterpretersCopyLeftBesideItsCopyAreNamed) {
  GuardBoard board;
  board.guard.setCompanionInterprets(false);
  board.files.file("/games/OLD.ZIP", "there before");
  ASSERT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"), "");
  EXPECT_EQ(board.guard.strayEntries(), std::vector<std::string>{});
  board.files.file("/games/a.zip", "the upload");
  board.files.file("/games/A.ZI", "cut short");
  EXPECT_EQ(board.guard.strayEntries(), std::vector<std::string>{"C:\\GAMES\\A.ZI"});
}

// Where files have short aliases as well, the interpreter's copy takes the
// name the directory lists, and a name may reach a file by its alias.
TEST(MoveGuard, AShortAliasIsCheckedAsTheNameItReaches) {
  {
    GuardBoard board;
    board.files.file("/up/LONGNAME-DELUXE.ZIP", "the long one");
    // The directory lists only the long name. A copy would arrive under that name, while the later
    // checks would look for LONGNA~1.ZIP, so the upload is refused and the user told which name to
    // list.
    board.files.shortAlias("/up/LONGNA~1.ZIP", "/up/LONGNAME-DELUXE.ZIP");
    EXPECT_EQ(board.guard.checkBeforeCopy("C:\\UP\\LONGNA~1.ZIP", "C:\\GAMES\\"),
              "its name is the short name of LONGNAME-DELUXE.ZIP (list the upload under its own name)");
  }
  {
    GuardBoard board;
    board.files.file("/games/OLDER-EDITION.ZIP", "the board's older game");
    // No listed entry of /games equals A.ZIP in any letter case, so comparing names would call the
    // name free. The clash appears only when the upload's name is looked up in the destination and
    // reaches the older file.
    board.files.shortAlias("/games/A.ZIP", "/games/OLDER-EDITION.ZIP");
    EXPECT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"),
              "the destination C:\\GAMES\\ already holds OLDER-EDITION.ZIP, whose short name is A.ZIP");
  }
}

TEST(MoveGuard, ACopyCutShortByTheBreakIsNamedWithWhatItLeft) {
  GuardBoard board;
  // The destination is given without its last separator, yet the text below expects
  // C:\GAMES\A.ZIP: the guard adds the separator when it names the file.
  ASSERT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES"), "");
  EXPECT_EQ(board.guard.copyCutShort(), "the break key stopped the run during its copy");
  board.files.file("/games/A.ZIP", "the u");
  // The same guard gives another answer than two lines above, because the destination is read anew
  // at each call. The 5 is the length of "the u".
  EXPECT_EQ(board.guard.copyCutShort(), "the break key stopped the run during its copy" + left("A.ZIP", 5));
}

TEST(MoveGuard, IdentityOfAnUpload) {
  GuardBoard board;
  // A second name for the same file and a link to it must both give the upload's identity, so that
  // one file listed under several names can be recognised. For both helpers the new name comes
  // first, then the existing one.
  board.files.hardLink("/up/SECOND.BBS", "/up/A.ZIP");
  board.files.link("/up/LINK.BBS", "/up/A.ZIP");
  const FileIdentity upload = board.guard.identityOf("C:\\UP\\A.ZIP");
  EXPECT_TRUE(upload.known());
  EXPECT_EQ(board.guard.identityOf("c:\\up\\second.bbs"), upload);
  EXPECT_EQ(board.guard.identityOf("C:\\UP\\LINK.BBS"), upload) << "a link is what it names";
  // A path that names nothing gives an unknown identity and no error, so callers have to ask
  // known() before they rely on the result.
  EXPECT_FALSE(board.guard.identityOf("C:\\UP\\NONE").known());
}

}  // namespace
}  // namespace darvelo
