#include "cmd/copy_record.h"

#include <gtest/gtest.h>

#include <set>

namespace darvelo {
namespace {

FileFacts someFacts() {
  FileFacts facts;
  facts.device = 2049;
  facts.inode = 1234567;
  facts.size = 99991;
  facts.modified = {1'234'567'890, 123'456'789};
  facts.changed = {1'700'000'000, 1};
  return facts;
}

CopyRecord someRecord(const std::string& path, const std::string& copyPath, bool named = false) {
  CopyRecord record{path, someFacts(), copyPath, someFacts(), named};
  record.copyFacts.kind = EntryKind::kRegularFile;
  record.copyFacts.inode += 77;
  record.copyFacts.changed = {1'700'000'100, 5};
  return record;
}

TEST(CopyRecord, ReadsBackWhatWasWritten) {
  for (const std::string path : {"/srv/bbs/up/a.zip", "/up/name with blanks", "/up/line\nbreak", "/x"}) {
    for (const bool named : {false, true}) {
      CopyRecord written = someRecord(path, "/srv/bbs/games/" + path.substr(path.rfind('/') + 1) + "\n", named);
      written.facts.modified.seconds = -5;  // before the epoch
      const std::optional<CopyRecord> record = parseRecord(formatRecord(written));
      ASSERT_TRUE(record) << path;
      EXPECT_EQ(record->path, path);
      EXPECT_EQ(record->copyPath, written.copyPath);
      EXPECT_TRUE(sameFileUnchanged(record->facts, written.facts)) << path;
      EXPECT_TRUE(sameCopy(*record, written.copyFacts)) << path;
      EXPECT_EQ(record->copyNamed, named);
      EXPECT_EQ(record->copyFacts.inode, written.copyFacts.inode);
      EXPECT_TRUE(record->copyFacts.modified == written.copyFacts.modified);
      EXPECT_TRUE(record->copyFacts.changed == written.copyFacts.changed);
    }
  }
}

TEST(CopyRecord, AnythingElseIsNoRecord) {
  const std::string good = formatRecord(someRecord("/up/a.zip", "/games/a.zip"));
  ASSERT_TRUE(parseRecord(good));
  for (const std::string& bytes : {
           std::string(), good.substr(0, good.size() - 1),                   // cut before its end
           good.substr(0, good.find("/up")),                                 // no paths
           good.substr(0, good.find("/games")),                              // no copy's path
           good + "x",                                                       // more than it says
           "darvelo-cmd copy record 1" + good.substr(good.find('\n')),       // an earlier shape
           "darvelo-cmd copy record 2" + good.substr(good.find('\n')),       // the shape before it
           std::string(good).replace(good.find(" 0 1700000100"), 3, " 2 "),  // named neither yes nor no
           std::string(good).replace(good.find(' ', 30), 1, "x"),            // a number spoiled
           std::string(good).replace(good.find(" 9\n"), 3, " 8\n"),          // a path shorter than it says
       }) {
    EXPECT_FALSE(parseRecord(bytes)) << bytes;
  }
}

// A change tells a source apart from the one recorded, and a copy from the
// one recorded: its change time only once it was read from the final name
// (giving the copy its name changes it). The device number tells neither
// apart: a remount changes it.
TEST(CopyRecord, TellsChangedFilesApartButNotByTheirDevice) {
  FileFacts recorded = someFacts();
  recorded.kind = EntryKind::kRegularFile;
  const struct {
    const char* what;
    void (*change)(FileFacts&);
    bool anotherSource;
    bool anotherCopy;       // recorded before its name
    bool anotherNamedCopy;  // recorded from its final name
  } changes[] = {
      {"device (a remount)", [](FileFacts& f) { f.device += 1; }, false, false, false},
      {"inode", [](FileFacts& f) { f.inode += 1; }, true, true, true},
      {"size", [](FileFacts& f) { f.size -= 1; }, true, true, true},
      {"modification time", [](FileFacts& f) { f.modified.nanoseconds += 1; }, true, true, true},
      {"change time (a caller's file on a reused inode)", [](FileFacts& f) { f.changed.seconds += 1; }, true, false,
       true},
      {"kind", [](FileFacts& f) { f.kind = EntryKind::kOther; }, true, true, true},
      // The mode shows in the change time, not by itself.
      {"mode", [](FileFacts& f) { f.permissions = 0777; }, false, false, false},
  };
  for (const auto& c : changes) {
    FileFacts now = recorded;
    c.change(now);
    EXPECT_EQ(sameSourceUnchanged(recorded, now), !c.anotherSource) << c.what;
    EXPECT_EQ(sameCopy(CopyRecord{"/up/a", {}, "/games/a", recorded, false}, now), !c.anotherCopy) << c.what;
    EXPECT_EQ(sameCopy(CopyRecord{"/up/a", {}, "/games/a", recorded, true}, now), !c.anotherNamedCopy) << c.what;
  }
}

TEST(CopyRecord, NamesDifferByPath) {
  std::set<std::string> names;
  for (const char* path : {"/up/a.zip", "/up/A.ZIP", "/up/b.zip", "/other/a.zip", "/up/a.zip "}) {
    const std::string name = recordName(path);
    EXPECT_EQ(name.size(), 16u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(recordName("/up/a.zip"), recordName("/up/a.zip"));
}

// Each record has a name of its own: the key of its source's path, a dot and
// a number; nothing else in the records' directory is taken for one.
TEST(CopyRecord, EachRecordHasANameOfItsOwn) {
  const std::string key = recordName("/up/a.zip");
  const std::string one = uniqueRecordName(key, 1);
  const std::string other = uniqueRecordName(key, 0xfedcba9876543210ULL);
  EXPECT_EQ(one, key + ".0000000000000001");
  EXPECT_EQ(other, key + ".fedcba9876543210");
  for (const std::string& name : {one, other}) {
    EXPECT_TRUE(isRecordName(name)) << name;
    EXPECT_TRUE(isRecordNameOf(name, key)) << name;
    EXPECT_FALSE(isRecordNameOf(name, recordName("/up/b.zip"))) << name;
  }
  for (const std::string& name :
       {key, one + ".new", one.substr(1), "x" + one.substr(1), std::string(".") + key, key + ".FEDCBA9876543210"}) {
    EXPECT_FALSE(isRecordName(name)) << name;
  }
}

}  // namespace
}  // namespace darvelo
