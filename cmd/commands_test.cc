// The rules of darvelo-cmd's copy and del, on files in memory whose every
// step is logged: what is made, in which order it reaches the disk, and what
// is left when a step is refused.
#include "cmd/commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cmd/copy_record.h"
#include "testing/fake_file_ops.h"

namespace darvelo {
namespace {

using Log = std::vector<std::string>;
using testing::FakeFileOps;
using Faults = FakeFileOps::Faults;

const std::string kUpload = "PK\x03\x04 the upload's bytes";
const std::string kRecords = "/home/sysop/.local/state/darvelo-cmd";
const std::string kLeaseRefused =
    "Cannot take a lease to tell whether it is being written: Resource temporarily unavailable";

// A board with one upload, /up/a.zip, and an empty category directory, /games.
class Commands : public ::testing::Test {
 public:
  void SetUp() override {
    ops.file("/up/a.zip", kUpload);
    ops.directory("/games");
  }

  // The board as it was at the start, for the next case of a table.
  void reset() {
    // A new fake drops the faults, holds, records and log of the case before, which would
    // otherwise reach into the next one. SetUp runs again because the new fake has neither the
    // upload nor /games.
    ops = FakeFileOps();
    errors.clear();
    SetUp();
  }

  int copy(const std::string& source, const std::string& destination) {
    return copyCommand(source, destination, ops, errors);
  }
  int del(const std::string& path) { return delCommand(path, ops, errors); }

  // The upload copied into /games, and the log and errors emptied after it.
  void copyMadeEarlier() {
    ASSERT_EQ(copy("/up/a.zip", "/games"), 0) << errors;
    // The record stays, since the second command is judged by it. With the log emptied, a case's
    // expected log holds only that command's steps.
    ops.log.clear();
    errors.clear();
  }

  // The one error line of a refused command.
  static std::string line(const std::string& command, const std::string& path, const std::string& reason) {
    return "darvelo-cmd: " + command + ": " + path + ": " + reason + "\n";
  }

  // The log's entry of the record of host path `path` being written or forgotten.
  static std::string recorded(const std::string& path) { return "record " + recordName(path); }
  // The log names a record by its 16 digits and not by the path, so the expected entry goes
  // through recordName as well.
  static std::string forgotten(const std::string& path) { return "forget " + recordName(path); }

  // The one record held, read back; none when there is not exactly one.
  std::optional<CopyRecord> onlyRecord() {
    if (ops.records().size() != 1) return std::nullopt;
    return parseRecord(ops.records().begin()->second);
  }

  FileFacts factsOf(const std::string& path) {
    FileFacts facts;
    std::string reason;
    EXPECT_TRUE(ops.entryFacts(path, &facts, &reason)) << path << ": " << reason;
    return facts;
  }

  FakeFileOps ops;
  std::string errors;
};

TEST_F(Commands, ACopyIsMadeWholeAndOnTheDiskBeforeItHasItsName) {
  const struct {
    std::string source;
    std::string destination;
    std::string copy;  // the host path the copy gets
  } cases[] = {
      {"/up/a.zip", "/games", "/games/a.zip"},
      {"/up/a.zip", "/games/b.zip", "/games/b.zip"},
      {"C:\\UP\\A.ZIP", "C:\\GAMES\\", "/games/a.zip"},
      {"up/a.zip", "GAMES", "/games/a.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " to " + c.destination);
    reset();
    const FileFacts source = factsOf("/up/a.zip");

    EXPECT_EQ(copy(c.source, c.destination), 0);

    EXPECT_EQ(errors, "");
    // The bytes and the file reach the disk, then the record, and only then
    // the name, which the directory's sync makes last; then the record again,
    // with the copy as its final name finds it.
    EXPECT_EQ(ops.log, (Log{"create /games", "write new", "sync new", recorded("/up/a.zip"), "link new " + c.copy,
                            "sync dir /games", recorded("/up/a.zip")}));
    EXPECT_EQ(ops.bytesOf(c.copy), kUpload);
    EXPECT_EQ(ops.bytesOf("/up/a.zip"), kUpload) << "a copy leaves its source";
    const std::optional<CopyRecord> record = onlyRecord();
    ASSERT_TRUE(record);
    EXPECT_TRUE(isRecordNameOf(ops.records().begin()->first, recordName("/up/a.zip")));
    EXPECT_EQ(record->path, "/up/a.zip");
    EXPECT_EQ(record->copyPath, c.copy);
    EXPECT_TRUE(sameFileUnchanged(record->facts, source)) << "the source as it was copied";
    EXPECT_TRUE(record->copyNamed);
    EXPECT_TRUE(sameCopy(*record, factsOf(c.copy))) << "the copy as it is in place";
  }
}

TEST_F(Commands, ARefusedStepRemovesTheNewFileAndLeavesNoRecord) {
  const std::string copied = "/games/a.zip";
  const struct {
    bool Faults::*fault;
    Log log;
    std::string path;  // what the error line names
    std::string reason;
  } cases[] = {
      {&Faults::noLease, {}, "/up/a.zip", kLeaseRefused},
      {&Faults::recordsNotPrivate, {}, kRecords, "Not a directory of this user's own that no one else may write"},
      {&Faults::fullDisk, {"create /games", "drop new"}, copied, "No space left on device"},
      {&Faults::sealRefused, {"create /games", "write new", "drop new"}, copied, "Operation not supported"},
      {&Faults::writerDuringCopy,
       {"create /games", "write new", "sync new", "drop new"},
       "/up/a.zip",
       "Opened for writing while it was being copied"},
      {&Faults::sourceTouched,
       {"create /games", "write new", "sync new", "drop new"},
       "/up/a.zip",
       "Source changed while it was being copied"},
      {&Faults::recordUnwritable,
       {"create /games", "write new", "sync new", "drop new"},
       kRecords,
       "No space left on device"},
      {&Faults::linkRefused,
       {"create /games", "write new", "sync new", recorded("/up/a.zip"), forgotten("/up/a.zip"), "drop new"},
       copied,
       "File exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    reset();
    ops.faults.*c.fault = true;

    EXPECT_EQ(copy("/up/a.zip", "/games"), 1);

    EXPECT_EQ(errors, line("copy", c.path, c.reason));
    EXPECT_EQ(ops.log, c.log);
    EXPECT_TRUE(ops.namesIn("/games").empty()) << "nothing is left in the destination";
    EXPECT_TRUE(ops.records().empty()) << "no record of a copy that is not there";
    EXPECT_EQ(ops.bytesOf("/up/a.zip"), kUpload);
  }
}

// Every row is refused before a new file is made, so there is nothing to undo and the log stays
// empty. Holding the same bytes is not enough to count as an earlier copy: without a record the
// name is simply taken, and the reason says so.
TEST_F(Commands, ACopyThatWouldReplaceOrCannotStartMakesNothing) {
  const struct {
    std::string what;
    std::function<void(FakeFileOps&)> before;
    std::string source;
    std::string destination;
    // For a copy into a directory this is the directory as written and the file's name, even where
    // the entry in the way is spelled otherwise: /games/A.ZIP is reported as /games/a.zip.
    std::string path;  // what the error line names
    std::string reason;
    // Empty in the rows that watch no such file, for example the one where a directory holds the
    // name.
    std::string taken;  // an entry whose bytes must stay as they were
  } cases[] = {
      {"another file of the name", [](FakeFileOps& o) { o.file("/games/a.zip", "other"); }, "/up/a.zip", "/games",
       "/games/a.zip", "File exists", "/games/a.zip"},
      {"another file of the name in another letter case", [](FakeFileOps& o) { o.file("/games/A.ZIP", "other"); },
       "/up/a.zip", "/games", "/games/a.zip", "File exists", "/games/A.ZIP"},
      {"a directory of the name", [](FakeFileOps& o) { o.directory("/games/a.zip"); }, "/up/a.zip", "/games",
       "/games/a.zip", "File exists", ""},
      {"the same bytes, that no copy of this source made", [](FakeFileOps& o) { o.file("/games/a.zip", kUpload); },
       "/up/a.zip", "/games", "/games/a.zip", "File exists, with the same bytes, but no copy of this source made it",
       "/games/a.zip"},
      {"the source itself", [](FakeFileOps&) {}, "/up/a.zip", "/up", "/up/a.zip",
       "Source and destination are the same file", "/up/a.zip"},
      {"a name of the shape of a hidden new file", [](FakeFileOps&) {}, "/up/a.zip",
       "/games/.darvelo-cmd.0123456789abcdef~", "/games/.darvelo-cmd.0123456789abcdef~",
       "The name is kept for darvelo-cmd's own new files", ""},
      {"a missing source", [](FakeFileOps&) {}, "/up/b.zip", "/games", "/up/b.zip", "No such file or directory", ""},
      {"a missing destination directory", [](FakeFileOps&) {}, "/up/a.zip", "/nowhere/a.zip", "/nowhere/a.zip",
       "No such file or directory", ""},
      {"a directory named with a separator that is not there", [](FakeFileOps&) {}, "/up/a.zip", "/games/new/",
       "/games/new/", "No such file or directory", ""},
      {"a source held open for writing", [](FakeFileOps& o) { o.holdForWriting("/up/a.zip"); }, "/up/a.zip", "/games",
       "/up/a.zip", "Open for writing by another process", ""},
      {"no working directory", [](FakeFileOps& o) { o.currentDirectory.clear(); }, "up/a.zip", "games", "up/a.zip",
       "The working directory cannot be found", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    c.before(ops);
    // Read after `before` has run, so that bytes the row itself put there are the ones that must
    // survive.
    const std::optional<std::string> bytes = ops.bytesOf(c.taken);

    EXPECT_EQ(copy(c.source, c.destination), 1);

    EXPECT_EQ(errors, line("copy", c.path, c.reason));
    EXPECT_EQ(ops.log, Log{}) << "nothing is made, synced or recorded";
    EXPECT_EQ(ops.bytesOf(c.taken), bytes) << "what held the name is left as it was";
    EXPECT_TRUE(ops.records().empty());
  }
}

TEST_F(Commands, ACopyAlreadyInPlaceIsFinishedOnlyWhenItsRecordSaysItIsThisCopy) {
  const struct {
    std::string what;
    std::function<void(FakeFileOps&)> meanwhile;
    int status;
    Log log;
    std::string errorLine;
  } cases[] = {
      {"nothing changed",
       [](FakeFileOps&) {},
       0,
       // Synced and recorded again, so that the del that did not run runs now.
       {"sync /games/a.zip", "sync dir /games", recorded("/up/a.zip")},
       line("copy", "/games/a.zip", "Already holds the same bytes; nothing was copied")},
      {"the copy replaced by another file of the same bytes",
       [](FakeFileOps& o) { o.replace("/games/a.zip"); },
       1,
       {},
       line("copy", "/games/a.zip", "File exists, with the same bytes, but no copy of this source made it")},
      {"the record gone",
       [](FakeFileOps& o) { o.records().clear(); },
       1,
       {},
       line("copy", "/games/a.zip", "File exists, with the same bytes, but no copy of this source made it")},
      {"a second entry of the name in another letter case",
       [](FakeFileOps& o) { o.file("/games/A.ZIP", kUpload); },
       1,
       {},
       line("copy", "/games/a.zip", "File exists, with the same bytes, but no copy of this source made it")},
      // Synced before it is held open, since a sync needs a handle that the hold keeps out on Windows.
      {"the copy held open for writing",
       [](FakeFileOps& o) { o.holdForWriting("/games/a.zip"); },
       1,
       {"sync /games/a.zip"},
       line("copy", "/games/a.zip", "Open for writing by another process")},
      {"the source written to since",
       [](FakeFileOps& o) { o.rewrite("/up/a.zip", "new bytes"); },
       1,
       {},
       line("copy", "/games/a.zip", "File exists")},
      {"a sync refused",
       [](FakeFileOps& o) { o.faults.syncRefused = true; },
       1,
       {},
       line("copy", "/games/a.zip", "Input/output error")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    copyMadeEarlier();
    c.meanwhile(ops);
    const std::size_t namesBefore = ops.namesIn("/games").size();

    EXPECT_EQ(copy("/up/a.zip", "/games"), c.status);

    EXPECT_EQ(errors, c.errorLine);
    EXPECT_EQ(ops.log, c.log) << "no new file is made";
    EXPECT_EQ(ops.namesIn("/games").size(), namesBefore) << "nothing is added or taken away";
    if (c.status == 0) {
      const std::optional<CopyRecord> again = onlyRecord();
      ASSERT_TRUE(again);
      EXPECT_EQ(again->copyPath, "/games/a.zip");
      EXPECT_TRUE(sameCopy(*again, factsOf("/games/a.zip")));
    }
  }
}

TEST_F(Commands, DelRemovesOnlyTheRecordedFileUnchangedWithItsCopyInPlace) {
  const struct {
    std::string what;
    std::function<void(FakeFileOps&)> meanwhile;
    std::string path;
    Log log;
    std::string errorLine;
  } cases[] = {
      {"nothing changed",
       [](FakeFileOps&) {},
       "/up/a.zip",
       {"remove /up/a.zip", "sync dir /up", forgotten("/up/a.zip")},
       ""},
      {"a DOS path of it",
       [](FakeFileOps&) {},
       "C:\\UP\\A.ZIP",
       {"remove /up/a.zip", "sync dir /up", forgotten("/up/a.zip")},
       ""},
      {"a file no copy was made of",
       [](FakeFileOps& o) { o.file("/up/b.zip", kUpload); },
       "/up/b.zip",
       {},
       line("del", "/up/b.zip", "No copy of it was recorded")},
      {"the record gone",
       [](FakeFileOps& o) { o.records().clear(); },
       "/up/a.zip",
       {},
       line("del", "/up/a.zip", "No copy of it was recorded")},
      {"a record that is none",
       [](FakeFileOps& o) {
         for (auto& [name, bytes] : o.records()) bytes = "not a record\n";
       },
       "/up/a.zip",
       {},
       line("del", "/up/a.zip", "The record of its copy cannot be read")},
      {"the file written to since",
       [](FakeFileOps& o) { o.rewrite("/up/a.zip", kUpload + " and more"); },
       "/up/a.zip",
       {},
       line("del", "/up/a.zip", "Changed since it was copied")},
      {"another file in its place",
       [](FakeFileOps& o) { o.replace("/up/a.zip"); },
       "/up/a.zip",
       {},
       line("del", "/up/a.zip", "Not the file that was copied")},
      {"the copy gone",
       [](FakeFileOps& o) { o.remove("/games/a.zip"); },
       "/up/a.zip",
       {},
       line("del", "/up/a.zip", "Its copy is no longer in place")},
      {"the copy written to",
       [](FakeFileOps& o) { o.rewrite("/games/a.zip", "cut"); },
       "/up/a.zip",
       {},
       line("del", "/up/a.zip", "Its copy is no longer in place")},
      {"the file held open for writing",
       [](FakeFileOps& o) { o.holdForWriting("/up/a.zip"); },
       "/up/a.zip",
       {},
       line("del", "/up/a.zip", "Open for writing by another process")},
      {"a writer just before the removal",
       [](FakeFileOps& o) { o.faults.writerBeforeRemoval = true; },
       "/up/a.zip",
       {},
       line("del", "/up/a.zip", "Open for writing by another process")},
      {"no lease",
       [](FakeFileOps& o) { o.faults.noLease = true; },
       "/up/a.zip",
       {},
       line("del", "/up/a.zip", kLeaseRefused)},
      {"a records directory open to others",
       [](FakeFileOps& o) { o.faults.recordsNotPrivate = true; },
       "/up/a.zip",
       {},
       line("del", kRecords, "Not a directory of this user's own that no one else may write")},
      {"a missing file", [](FakeFileOps&) {}, "/up/c.zip", {}, line("del", "/up/c.zip", "No such file or directory")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    copyMadeEarlier();
    c.meanwhile(ops);
    const std::optional<std::string> bytes = ops.bytesOf("/up/a.zip");
    const std::optional<std::string> copy = ops.bytesOf("/games/a.zip");
    const std::size_t records = ops.records().size();

    EXPECT_EQ(del(c.path), c.errorLine.empty() ? 0 : 1);

    EXPECT_EQ(errors, c.errorLine);
    EXPECT_EQ(ops.log, c.log);
    if (c.errorLine.empty()) {
      EXPECT_EQ(ops.bytesOf("/up/a.zip"), std::nullopt);
      EXPECT_TRUE(ops.records().empty());
    } else {
      EXPECT_EQ(ops.bytesOf("/up/a.zip"), bytes) << "a refused del leaves the file";
      EXPECT_EQ(ops.records().size(), records);
    }
    EXPECT_EQ(ops.bytesOf("/games/a.zip"), copy) << "del leaves the copy as it is";
  }
}

TEST_F(Commands, TheInterpreterRunsTheCommandItsArgumentsName) {
  const struct {
    std::vector<std::string> arguments;
    int status;
    Log log;
  } cases[] = {
      {{"/C", "copy /up/a.zip /games"},
       0,
       {"create /games", "write new", "sync new", recorded("/up/a.zip"), "link new /games/a.zip", "sync dir /games",
        recorded("/up/a.zip")}},
      {{"/c", "COPY", "/up/a.zip", "/games/b.zip"},
       0,
       {"create /games", "write new", "sync new", recorded("/up/a.zip"), "link new /games/b.zip", "sync dir /games",
        recorded("/up/a.zip")}},
      {{"/C", "del /up/a.zip"}, 1, {}},  // no copy of it was recorded
      {{"/C", "move /up/a.zip /games"}, 1, {}},
      {{"/C"}, 1, {}},
      {{}, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    reset();

    EXPECT_EQ(runInterpreter(c.arguments, ops, errors), c.status);

    EXPECT_EQ(ops.log, c.log);
    // A refusal is one line of its own.
    EXPECT_EQ(errors.empty(), c.status == 0) << errors;
    if (!errors.empty()) {
      EXPECT_TRUE(errors.starts_with("darvelo-cmd: ")) << errors;
      EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
    }
  }
}

// What a copy leaves for a later copy or del to find, across what happens to
// the board meanwhile: a remount (every file on a new device number) keeps
// the copy its own; a caller's file put on the same inode with the same bytes
// and modification time is no copy, nor is a record of another path.
TEST_F(Commands, AnEarlierCopyIsKnownByWhatARemountKeepsAndByNothingACallerCanMake) {
  const struct {
    std::string what;
    std::function<void(FakeFileOps&)> meanwhile;
    std::string copyLine;  // the copy's one line
    int delStatus;
  } cases[] = {
      {"a remount", [](FakeFileOps& o) { o.remount(); },
       line("copy", "/games/a.zip", "Already holds the same bytes; nothing was copied"), 0},
      {"two remounts and the source's facts read again", [](FakeFileOps& o) { o.remount(), o.remount(); },
       line("copy", "/games/a.zip", "Already holds the same bytes; nothing was copied"), 0},
      {"a caller's file of the same bytes on the copy's very inode",
       [](FakeFileOps& o) { o.replaceOnTheSameInode("/games/a.zip"); },
       line("copy", "/games/a.zip", "File exists, with the same bytes, but no copy of this source made it"), 1},
      {"the record's copy path another",
       [](FakeFileOps& o) {
         for (auto& [name, bytes] : o.records()) {
           CopyRecord moved = *parseRecord(bytes);
           moved.copyPath = "/games/elsewhere.zip";
           bytes = formatRecord(moved);
         }
       },
       line("copy", "/games/a.zip", "File exists, with the same bytes, but no copy of this source made it"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    copyMadeEarlier();
    c.meanwhile(ops);

    EXPECT_EQ(copy("/up/a.zip", "/games"), c.copyLine.find("Already") != std::string::npos ? 0 : 1);
    EXPECT_EQ(errors, c.copyLine);
    errors.clear();
    EXPECT_EQ(del("/up/a.zip"), c.delStatus) << errors;
    EXPECT_EQ(ops.bytesOf("/up/a.zip"), c.delStatus == 0 ? std::nullopt : std::optional<std::string>(kUpload));
    EXPECT_EQ(ops.bytesOf("/games/a.zip"), kUpload);
  }
}

// A remount of a file system that renumbers its files (FAT, exFAT, FUSE)
// gives the upload and its copy new inode numbers and change times, as a
// power cut between a copy and its del and the reboot after it do. There a
// record knows them by path, size, modification time and the copy's bytes:
// the next run's copy takes its own copy for finished and its del runs, and
// so does a del alone (a cut after the copy ended). Where numbers last, files
// that only their inode numbers tell apart are not the recorded ones; and a
// size, a time or bytes not as recorded is no match anywhere.
TEST_F(Commands, AfterARemountThatRenumbersFilesARecordMatchesByWhatTheDiskKeepsAndTheBytes) {
  const std::string notOurs = "File exists, with the same bytes, but no copy of this source made it";
  const std::string sameSize(kUpload.size(), '#');
  const struct {
    std::string what;
    std::string renumbering;  // the directory of a file system that renumbers; none when empty
    std::function<void(FakeFileOps&)> meanwhile;
    std::string copyLine;  // the next copy's one line
    std::string delLine;   // a del's line, run instead of the copy; none when the upload goes
  } cases[] = {
      {"the whole board renumbered", "/", [](FakeFileOps&) {},
       line("copy", "/games/a.zip", "Already holds the same bytes; nothing was copied"), ""},
      {"the category alone renumbered", "/games", [](FakeFileOps&) {},
       line("copy", "/games/a.zip", "Already holds the same bytes; nothing was copied"), ""},
      {"the uploads alone renumbered", "/up", [](FakeFileOps&) {},
       line("copy", "/games/a.zip", "Already holds the same bytes; nothing was copied"), ""},
      {"both renumbered where numbers last", "",
       [](FakeFileOps& o) { o.replace("/up/a.zip"), o.replace("/games/a.zip"); }, line("copy", "/games/a.zip", notOurs),
       line("del", "/up/a.zip", "Not the file that was copied")},
      {"the copy's time moved on", "/", [](FakeFileOps& o) { o.rewrite("/games/a.zip", kUpload); },
       line("copy", "/games/a.zip", notOurs), line("del", "/up/a.zip", "Its copy is no longer in place")},
      {"the upload's time moved on", "/", [](FakeFileOps& o) { o.rewrite("/up/a.zip", kUpload); },
       line("copy", "/games/a.zip", notOurs), line("del", "/up/a.zip", "Changed since it was copied")},
      {"the upload of another size", "/", [](FakeFileOps& o) { o.rewrite("/up/a.zip", kUpload + " and more"); },
       line("copy", "/games/a.zip", "File exists"), line("del", "/up/a.zip", "Changed since it was copied")},
      {"the copy's bytes changed, its size and time kept", "/",
       [&](FakeFileOps& o) { o.rewriteKeepingTime("/games/a.zip", sameSize); },
       line("copy", "/games/a.zip", "File exists"), line("del", "/up/a.zip", "Its copy does not hold its bytes")},
      {"the upload's bytes changed, its size and time kept", "/",
       [&](FakeFileOps& o) { o.rewriteKeepingTime("/up/a.zip", sameSize); },
       line("copy", "/games/a.zip", "File exists"), line("del", "/up/a.zip", "Its copy does not hold its bytes")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool copyFirst : {true, false}) {
      SCOPED_TRACE(copyFirst ? "copy, then del" : "del alone");
      reset();
      if (!c.renumbering.empty()) ops.renumberingFileSystem(c.renumbering);
      copyMadeEarlier();
      const std::string renumbered = c.renumbering == "/up" ? "/up/a.zip" : "/games/a.zip";
      const FileFacts before = factsOf(renumbered);
      ops.remount();
      if (!c.renumbering.empty()) {
        EXPECT_NE(factsOf(renumbered).inode, before.inode) << "the remount renumbered " << renumbered;
      }
      c.meanwhile(ops);
      const std::optional<std::string> upload = ops.bytesOf("/up/a.zip");
      const std::optional<std::string> copy = ops.bytesOf("/games/a.zip");

      bool removes = c.delLine.empty();
      if (copyFirst) {
        const bool finished = c.copyLine.find("Already") != std::string::npos;
        EXPECT_EQ(this->copy("/up/a.zip", "/games"), finished ? 0 : 1);
        EXPECT_EQ(errors, c.copyLine);
        errors.clear();
        if (!finished) continue;  // the run makes no del after a copy that failed
        removes = true;
      }
      ops.log.clear();

      EXPECT_EQ(del("/up/a.zip"), removes ? 0 : 1);

      EXPECT_EQ(errors, removes ? "" : c.delLine);
      if (removes) {
        // The bytes found in the copy reach the disk before the upload goes.
        EXPECT_EQ(ops.log, (Log{"sync /games/a.zip", "remove /up/a.zip", "sync dir /up", forgotten("/up/a.zip")}));
        EXPECT_EQ(ops.bytesOf("/up/a.zip"), std::nullopt);
        EXPECT_TRUE(ops.records().empty());
      } else {
        EXPECT_EQ(ops.log, Log{}) << "nothing is removed or synced";
        EXPECT_EQ(ops.bytesOf("/up/a.zip"), upload);
      }
      EXPECT_EQ(ops.bytesOf("/games/a.zip"), copy) << "the copy is left as it is";
    }
  }
}

// Copies at the same time, into one directory, each with a record of its own
// name: of different uploads, both records stay and both dels run; of the
// same upload, the copy whose name was taken forgets its own record only,
// and the del of the one that made the copy runs.
TEST_F(Commands, CopiesAtTheSameTimeKeepEachOthersRecords) {
  const struct {
    std::string what;
    std::string other;  // the upload the other copy copies
    int status;         // of the copy during which the other ran
  } cases[] = {
      {"different uploads", "/up/b.zip", 0},
      {"the same upload", "/up/a.zip", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    ops.file("/up/b.zip", "another upload");
    std::string otherErrors;
    int otherStatus = -1;
    ops.beforePublish = [&] { otherStatus = copyCommand(c.other, "/games", ops, otherErrors); };

    EXPECT_EQ(copy("/up/a.zip", "/games"), c.status) << errors;
    EXPECT_EQ(otherStatus, 0) << otherErrors;

    const std::set<std::string> uploads{"/up/a.zip", c.other};
    EXPECT_EQ(ops.records().size(), uploads.size()) << "one record a copy in place";
    for (const std::string& upload : uploads) {
      errors.clear();
      EXPECT_EQ(del(upload), 0) << errors;
      EXPECT_EQ(ops.bytesOf(upload), std::nullopt) << upload;
    }
    EXPECT_TRUE(ops.records().empty());
  }
}

// The records of sources that are gone (a del cut before it forgot its
// record, an upload removed by hand) are forgotten by the next copy from
// their directory or del in it, and by the tidying that starts a sort in
// every directory that is there; those of sources still there (a move to
// finish: its copy in place), or elsewhere, or in a directory not there
// now (a share not mounted), stay.
TEST_F(Commands, RecordsOfGoneSourcesAreForgottenByTheNextCommandInTheirDirectory) {
  const struct {
    std::string what;
    std::function<int(Commands&)> next;
    std::set<std::string> left;  // the sources whose records stay
  } cases[] = {
      {"a copy from the directory",
       [](Commands& t) { return t.copy("/up/c.zip", "/games"); },
       {"/up/b.zip", "/up/c.zip", "/other/d.zip"}},
      {"a del in the directory",
       [](Commands& t) {
         EXPECT_EQ(t.copy("/up/c.zip", "/games"), 0);
         return t.del("/up/c.zip");
       },
       {"/up/b.zip", "/other/d.zip"}},
      {"a copy from elsewhere",
       [](Commands& t) { return t.copy("/other/e.zip", "/games"); },
       {"/up/a.zip", "/up/b.zip", "/other/d.zip", "/other/e.zip"}},
      {"the tidying", [](Commands& t) { return tidyRecords(t.ops); }, {"/up/b.zip"}},
      {"the tidying, the other directory not there",
       [](Commands& t) {
         t.ops.remove("/other/e.zip");
         t.ops.remove("/other");
         return tidyRecords(t.ops);
       },
       {"/up/b.zip", "/other/d.zip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    for (const std::string upload : {"/up/b.zip", "/up/c.zip", "/other/d.zip", "/other/e.zip"}) {
      ops.file(upload, "the bytes of " + upload);
    }
    for (const std::string upload : {"/up/a.zip", "/up/b.zip", "/other/d.zip"}) {
      ASSERT_EQ(copy(upload, "/games"), 0) << errors;
    }
    ops.remove("/up/a.zip");  // its del ran, and was cut before it forgot the record
    if (c.what.starts_with("the tidying")) ops.remove("/other/d.zip");  // removed by hand

    EXPECT_EQ(c.next(*this), 0) << errors;

    std::set<std::string> left;
    for (const auto& [name, bytes] : ops.records()) left.insert(parseRecord(bytes)->path);
    EXPECT_EQ(left, c.left);
  }
}

// What copies cut short left in a directory (a hidden new file, a second
// link of a published copy under a hidden name) is removed by the next copy
// into it, or del of a file copied there; a hidden file held open (a copy
// being written) stays.
TEST_F(Commands, WhatCutCopiesLeftIsRemovedByTheNextCopyOrDel) {
  const std::string leftover = "/games/.darvelo-cmd.0123456789abcdef~";
  const std::string secondLink = "/games/.darvelo-cmd.fedcba9876543210~";
  const std::string written = "/games/.darvelo-cmd.00000000000000ff~";
  const struct {
    std::string what;
    std::function<int(Commands&)> next;
  } cases[] = {
      {"a copy into the directory", [](Commands& t) { return t.copy("/up/a.zip", "/games"); }},
      {"a copy that finds its copy made",
       [](Commands& t) {
         EXPECT_EQ(t.copy("/up/a.zip", "/games"), 0);
         t.ops.file("/games/.darvelo-cmd.0123456789abcdef~", "cut short");
         t.ops.link("/games/b.zip", "/games/.darvelo-cmd.fedcba9876543210~");
         return t.copy("/up/a.zip", "/games");
       }},
      {"a del of a file copied there",
       [](Commands& t) {
         EXPECT_EQ(t.copy("/up/a.zip", "/games"), 0);
         t.ops.file("/games/.darvelo-cmd.0123456789abcdef~", "cut short");
         t.ops.link("/games/b.zip", "/games/.darvelo-cmd.fedcba9876543210~");
         return t.del("/up/a.zip");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    ops.file("/games/b.zip", "a published copy");
    ops.file(leftover, "cut short");
    ops.link("/games/b.zip", secondLink);
    ops.file(written, "being written");
    ops.holdForWriting(written);

    EXPECT_EQ(c.next(*this), 0) << errors;

    EXPECT_EQ(ops.bytesOf(leftover), std::nullopt);
    EXPECT_EQ(ops.bytesOf(secondLink), std::nullopt);
    EXPECT_EQ(ops.bytesOf("/games/b.zip"), "a published copy") << "the second link's published copy stays";
    EXPECT_EQ(ops.bytesOf(written), "being written");
    EXPECT_EQ(ops.bytesOf("/games/a.zip"), kUpload);
  }
}

}  // namespace
}  // namespace darvelo
