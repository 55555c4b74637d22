/*
 * Checks the temporary names and the rule for abandoned ones. Names are made and parsed back, or
 * parsed from malformed text. The rule gets hand-built facts with small invented times, so no real
 * file or process is involved.
 */
#include "cmd/temporary_name.h"

#include <gtest/gtest.h>

namespace darvelo {
namespace {

TEST(TemporaryName, CarriesItsProcessNumber) {
  EXPECT_EQ(temporaryName(4711, 1), ".darvelo-cmd.4711.1");
  EXPECT_EQ(temporaryOwner(temporaryName(4711, 12)), 4711);
}

TEST(TemporaryName, OtherNamesAreNotOurs) {
  // The last name is all digits but overflows int, which must give no owner rather than a wrapped
  // number.
  for (std::string_view name : {".darvelo-cmd.", ".darvelo-cmd.12", ".darvelo-cmd.12.", ".darvelo-cmd..1",
                                ".darvelo-cmd.012.1", ".darvelo-cmd.12.01", ".darvelo-cmd.12.x", ".darvelo-cmd.-1.1",
                                ".darvelo-cmd.12.1.zip", "x.darvelo-cmd.12.1", "darvelo-cmd.12.1",
                                ".darvelo-cmd.99999999999.1"}) {
    EXPECT_EQ(temporaryOwner(name), std::nullopt) << name;
  }
}

FileFacts fileChangedAt(std::int64_t seconds) {
  FileFacts facts;
  facts.kind = EntryKind::kRegularFile;
  // The 500 nanoseconds put the change just past the full second, which decides the margin case
  // below.
  facts.changed = {seconds, 500};
  return facts;
}

ProcessFacts runningSince(std::int64_t seconds) { return {true, Timestamp{seconds, 0}}; }

TEST(TemporaryName, AbandonedWhenItsProcessIsGoneOrHasOurNumber) {
  const FileFacts justNow = fileChangedAt(1000);
  EXPECT_TRUE(isAbandoned(40, justNow, 50, ProcessFacts{false, std::nullopt}));
  // Equal numbers settle it before the start time counts; 900 alone would keep the file.
  EXPECT_TRUE(isAbandoned(50, justNow, 50, runningSince(900)));
}

TEST(TemporaryName, KeptWhileItsProcessRuns) {
  EXPECT_FALSE(isAbandoned(40, fileChangedAt(1000), 50, runningSince(900)));
  // 1000 s and 500 ns plus 60 s is still later than 1060 s.
  EXPECT_FALSE(isAbandoned(40, fileChangedAt(1000), 50, runningSince(1060))) << "within the margin";
  EXPECT_FALSE(isAbandoned(40, fileChangedAt(1000), 50, ProcessFacts{true, std::nullopt}))
      << "a start the host does not tell";
}

TEST(TemporaryName, AbandonedWhenItsNumberBelongsToALaterProcess) {
  EXPECT_TRUE(isAbandoned(40, fileChangedAt(1000), 50, runningSince(1061)));
}

TEST(TemporaryName, OnlyRegularFilesAreEverAbandoned) {
  FileFacts directory = fileChangedAt(1000);
  directory.kind = EntryKind::kDirectory;
  EXPECT_FALSE(isAbandoned(40, directory, 50, ProcessFacts{false, std::nullopt}));
  FileFacts link = fileChangedAt(1000);
  link.kind = EntryKind::kOther;
  // Own number and missing process both say abandoned, yet the kind is tested first.
  EXPECT_FALSE(isAbandoned(50, link, 50, ProcessFacts{false, std::nullopt}));
}

}  // namespace
}  // namespace darvelo
