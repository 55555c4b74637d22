// The log replayer of the power-cut tests on logs written here in the layout
// of the device-mapper log-writes target: what it lists, what a replay up to
// each entry leaves on the target, a replay that goes on where an earlier one
// stopped, and logs that are not ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/file_contents.h"
#include "testing/temp_tree.h"

namespace darvelo::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFlush = 1;
constexpr std::uint64_t kFua = 2;
constexpr std::uint64_t kDiscard = 4;
constexpr std::uint64_t kMark = 8;
constexpr std::uint64_t kMetadata = 16;

void put64(std::string& bytes, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

struct LoggedEntry {
  std::uint64_t sector;
  std::uint64_t sectors;
  std::uint64_t flags;
  char fill = 0;     // the byte of its data
  std::string mark;  // a mark's name
};

// A log of `entries` on sectors of `sectorSize` bytes, as the target writes it.
std::string writeLog(const std::vector<LoggedEntry>& entries, std::uint32_t sectorSize,
                     std::uint64_t magic = 0x6a736677736872ULL) {
  std::string log(sectorSize, '\0');
  put64(log, 0, magic);
  put64(log, 8, 1);
  put64(log, 16, entries.size());
  for (int i = 0; i < 4; ++i) log[24 + static_cast<std::size_t>(i)] = static_cast<char>((sectorSize >> (8 * i)) & 0xff);
  for (const LoggedEntry& entry : entries) {
    std::string header(sectorSize, '\0');
    put64(header, 0, entry.sector);
    put64(header, 8, entry.sectors);
    put64(header, 16, entry.flags);
    put64(header, 24, entry.mark.size());
    header.replace(32, entry.mark.size(), entry.mark);
    log += header;
    if ((entry.flags & kDiscard) == 0) log += std::string(entry.sectors * sectorSize, entry.fill);
  }
  return log;
}

// Writes, a flush, a mark, a discard over the first write, a FUA metadata write.
const std::vector<LoggedEntry> kEntries = {
    {0, 2, 0, 'a', ""},      {4, 1, kFlush, 'b', ""},           {0, 0, kMark, 0, "start"},
    {0, 2, kDiscard, 0, ""}, {1, 1, kFua | kMetadata, 'c', ""}, {0, 0, kFlush, 0, ""},
};

class ReplayLog : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  std::uint32_t sector() const { return GetParam(); }
  fs::path logFile() const { return dir_.path() / "log"; }

  void SetUp() override { std::ofstream(logFile(), std::ios::binary) << writeLog(kEntries, sector()); }

  static ProgramResult replayLog(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {(binaryDirectory() / "replay-log").string()};
    argv.insert(argv.end(), words.begin(), words.end());
    return runRedirected(argv, fs::current_path());
  }

  // A zeroed target of eight sectors.
  fs::path freshTarget(const std::string& name) const {
    const fs::path target = dir_.path() / name;
    std::ofstream(target, std::ios::binary) << std::string(8 * sector(), '\0');
    return target;
  }

  // What eight sectors hold, one letter a sector ('0' for zeros).
  std::string sectorsOf(const fs::path& target) const {
    const std::string bytes = readWholeFile(target).value_or("");
    std::string letters;
    for (std::size_t at = 0; at < bytes.size(); at += sector()) {
      const std::string one = bytes.substr(at, sector());
      letters += one == std::string(sector(), '\0') ? '0' : one == std::string(sector(), one[0]) ? one[0] : '?';
    }
    return letters;
  }

  TempDir dir_;
};

TEST_P(ReplayLog, ListsEveryEntryWithItsFlagsAndMarks) {
  const ProgramResult listed = replayLog({logFile().string(), "list"});
  EXPECT_EQ(listed.exitStatus, 0) << listed.errors;
  EXPECT_EQ(listed.output,
            "0 0 2 -\n"
            "1 4 1 FLUSH\n"
            "2 0 0 MARK start\n"
            "3 0 2 DISCARD\n"
            "4 1 1 FUA|METADATA\n"
            "5 0 0 FLUSH\n");
}

TEST_P(ReplayLog, AReplayUpToAnEntryLeavesTheTargetAsItWasThen) {
  const struct {
    int last;
    const char* sectors;
  } kCases[] = {
      {0, "aa000000"}, {1, "aa00b000"}, {2, "aa00b000"}, {3, "0000b000"}, {4, "0c00b000"}, {5, "0c00b000"},
  };
  for (const auto& c : kCases) {
    const fs::path target = freshTarget("target" + std::to_string(c.last));
    const ProgramResult replayed = replayLog({logFile().string(), "replay", target.string(), std::to_string(c.last)});
    EXPECT_EQ(replayed.exitStatus, 0) << c.last << replayed.errors;
    EXPECT_EQ(sectorsOf(target), c.sectors) << "replayed up to entry " << c.last;
    EXPECT_EQ(fs::file_size(target), 8 * sector()) << "a discard keeps the target's size";
  }
}

TEST_P(ReplayLog, AReplayGoesOnWhereTheLastOneStopped) {
  const fs::path target = freshTarget("target");
  ASSERT_EQ(replayLog({logFile().string(), "replay", target.string(), "1"}).exitStatus, 0);
  EXPECT_EQ(sectorsOf(target), "aa00b000");
  const ProgramResult rest = replayLog({logFile().string(), "replay", target.string(), "4", "2"});
  EXPECT_EQ(rest.exitStatus, 0) << rest.errors;
  EXPECT_EQ(sectorsOf(target), "0c00b000");
}

TEST_P(ReplayLog, RefusesWhatIsNoWholeLog) {
  const fs::path target = freshTarget("target");
  const std::string whole = writeLog(kEntries, sector());
  std::ofstream(dir_.path() / "short", std::ios::binary) << whole.substr(0, whole.size() - sector() / 2);
  std::ofstream(dir_.path() / "other", std::ios::binary) << writeLog(kEntries, sector(), 0x1234);
  const struct {
    std::vector<std::string> words;
    const char* says;
  } kCases[] = {
      {{(dir_.path() / "short").string(), "list"}, "the log ends inside the header of entry 5"},
      {{(dir_.path() / "short").string(), "replay", target.string(), "5"}, "the log ends inside"},
      {{(dir_.path() / "other").string(), "list"}, "no log-writes log"},
      {{logFile().string(), "replay", target.string(), "6"}, "past the log's last, 5"},
      {{(dir_.path() / "missing").string(), "list"}, "No such file"},
  };
  for (const auto& c : kCases) {
    const ProgramResult refused = replayLog(c.words);
    EXPECT_EQ(refused.exitStatus, 1) << c.words[0] << " " << c.words[1];
    EXPECT_NE(refused.errors.find(c.says), std::string::npos) << refused.errors;
  }
  EXPECT_EQ(replayLog({logFile().string(), "replay"}).exitStatus, 64);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, ReplayLog, ::testing::Values(512u, 4096u));

}  // namespace
}  // namespace darvelo::testing
