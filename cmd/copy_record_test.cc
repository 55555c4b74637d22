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

CopyRecord someRecord(const std::string& path, const std::string& copyPath) {
  CopyRecord record{path, someFacts(), copyPath, someFacts()};
  record.copyFacts.inode += 77;
  record.copyFacts.changed = {};  // not recorded
  return record;
}

TEST(CopyRecord, ReadsBackWhatWasWritten) {
  for (const std::string path : {"/srv/bbs/up/a.zip", "/up/name with blanks", "/up/line\nbreak", "/x"}) {
    CopyRecord written = someRecord(path, "/srv/bbs/games/" + path.substr(path.rfind('/') + 1) + "\n");
    written.facts.modified.seconds = -5;  // before the epoch
    const std::optional<CopyRecord> record = parseRecord(formatRecord(written));
    ASSERT_TRUE(record) << path;
    EXPECT_EQ(record->path, path);
    EXPECT_EQ(record->copyPath, written.copyPath);
    EXPECT_TRUE(sameFileUnchanged(record->facts, written.facts)) << path;
    EXPECT_TRUE(sameCopy(record->copyFacts, record->copyFacts)) << path;
    EXPECT_EQ(record->copyFacts.inode, written.copyFacts.inode);
    EXPECT_TRUE(record->copyFacts.modified == written.copyFacts.modified);
  }
}

TEST(CopyRecord, AnythingElseIsNoRecord) {
  const std::string good = formatRecord(someRecord("/up/a.zip", "/games/a.zip"));
  ASSERT_TRUE(parseRecord(good));
  for (const std::string& bytes : {
           std::string(), good.substr(0, good.size() - 1),              // cut before its end
           good.substr(0, good.find("/up")),                            // no paths
           good.substr(0, good.find("/games")),                         // no copy's path
           good + "x",                                                  // more than it says
           "darvelo-cmd copy record 1" + good.substr(good.find('\n')),  // the earlier shape
           std::string(good).replace(good.find(' ', 30), 1, "x"),       // a number spoiled
           std::string(good).replace(good.find(" 9\n"), 3, " 8\n"),     // a path shorter than it says
       }) {
    EXPECT_FALSE(parseRecord(bytes)) << bytes;
  }
}

// A change tells a source apart from the one recorded, and a copy from the
// one recorded (whose change time is not known when it is recorded: giving
// it its name changes it).
TEST(CopyRecord, TellsChangedFilesApart) {
  FileFacts recorded = someFacts();
  recorded.kind = EntryKind::kRegularFile;
  const struct {
    const char* what;
    void (*change)(FileFacts&);
    bool anotherSource;
    bool anotherCopy;
  } changes[] = {
      {"device", [](FileFacts& f) { f.device += 1; }, true, true},
      {"inode", [](FileFacts& f) { f.inode += 1; }, true, true},
      {"size", [](FileFacts& f) { f.size -= 1; }, true, true},
      {"modification time", [](FileFacts& f) { f.modified.nanoseconds += 1; }, true, true},
      {"change time", [](FileFacts& f) { f.changed.seconds += 1; }, true, false},
      {"kind", [](FileFacts& f) { f.kind = EntryKind::kOther; }, false, true},
      // The mode shows in the change time, not by itself.
      {"mode", [](FileFacts& f) { f.permissions = 0777; }, false, false},
  };
  for (const auto& c : changes) {
    FileFacts now = recorded;
    c.change(now);
    EXPECT_EQ(sameFileUnchanged(recorded, now), !c.anotherSource) << c.what;
    EXPECT_EQ(sameCopy(recorded, now), !c.anotherCopy) << c.what;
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

}  // namespace
}  // namespace darvelo
