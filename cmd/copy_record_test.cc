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

TEST(CopyRecord, ReadsBackWhatWasWritten) {
  for (const std::string path : {"/srv/bbs/up/a.zip", "/up/name with blanks", "/up/line\nbreak", "/x"}) {
    FileFacts facts = someFacts();
    facts.modified.seconds = -5;  // before the epoch
    const std::optional<CopyRecord> record = parseRecord(formatRecord(path, facts));
    ASSERT_TRUE(record) << path;
    EXPECT_EQ(record->path, path);
    EXPECT_TRUE(sameFileUnchanged(record->facts, facts)) << path;
  }
}

TEST(CopyRecord, AnythingElseIsNoRecord) {
  const std::string good = formatRecord("/up/a.zip", someFacts());
  for (const std::string& bytes : {
           std::string(),
           good.substr(0, good.size() - 1),                          // cut before its end
           good.substr(0, good.find("/up")),                         // no path
           "darvelo-cmd copy record 2" + good.substr(good.find('\n')),  // another shape
           std::string(good).replace(good.find(' ', 30), 1, "x"),       // a number spoiled
       }) {
    EXPECT_FALSE(parseRecord(bytes)) << bytes;
  }
}

TEST(CopyRecord, TellsChangedFilesApart) {
  const FileFacts recorded = someFacts();
  const struct {
    const char* what;
    void (*change)(FileFacts&);
  } changes[] = {
      {"device", [](FileFacts& f) { f.device += 1; }},
      {"inode", [](FileFacts& f) { f.inode += 1; }},
      {"size", [](FileFacts& f) { f.size += 1; }},
      {"modification time", [](FileFacts& f) { f.modified.nanoseconds += 1; }},
      {"change time", [](FileFacts& f) { f.changed.seconds += 1; }},
  };
  for (const auto& c : changes) {
    FileFacts now = recorded;
    c.change(now);
    EXPECT_FALSE(sameFileUnchanged(recorded, now)) << c.what;
  }
  FileFacts sameButMode = recorded;
  sameButMode.permissions = 0777;
  EXPECT_TRUE(sameFileUnchanged(recorded, sameButMode)) << "the mode shows in the change time, not by itself";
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
