// Inputs for the fuzz drives, replayed by the ordinary test run: the seed
// corpora, the reading-rule examples, names and whole runs with what each
// must give, and every input a fuzzer found.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/drives.h"
#include "testing/file_contents.h"

namespace darvelo::fuzzing {
namespace {

using Strings = std::vector<std::string>;

// Built by count, because a string made from the literal "\0" would stop at the NUL and be empty.
const std::string NUL(1, '\0');
// Values for bits 0-1 of the mode byte, which choose the channel.
constexpr std::uint8_t kFile = 0, kDevice = 2, kKeyboard = 3;
// The refill size sits above the two channel bits, so 1 << 2 asks for one byte at a time, and the
// clear low bits choose a file.
constexpr std::uint8_t kOneByteRefills = 1 << 2;
// Offset part 1, times 8, makes byte 8 the first that fails; 3 picks the last of the drive's four
// read errors, 75.
constexpr std::uint8_t kFailFrom8With75 = (1 << 2) | 3;
// Script steps.
const std::string kLine(1, '\0'), kField(1, '\1'), kTwoFields(1, '\2'), kTestThenField(1, '\5');

// Every seed of a target's corpus, by file name.
std::vector<std::pair<std::string, std::string>> seeds(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> found;
  // The iterator throws when the corpus directory is missing, so a wrong DARVELO_FUZZ_CORPUS fails
  // the test. Its order is unspecified, which is why the file name travels with the bytes and is
  // printed with a failure.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(DARVELO_FUZZ_CORPUS) / target)) {
    found.emplace_back(entry.path().filename().string(), testing::contentsOf(entry.path()));
  }
  return found;
}

TEST(FuzzSeeds, EveryCorpusHoldsSeedsThatRaiseNoFinding) {
  const auto reads = seeds("line_field_reads");
  const auto names = seeds("shape_path");
  const auto runs = seeds("whole_run");
  // Without these minimums an empty corpus would pass, since the loops below would have nothing to
  // check.
  EXPECT_GE(reads.size(), 5u);
  EXPECT_GE(names.size(), 5u);
  EXPECT_GE(runs.size(), 5u);
  for (const auto& [name, bytes] : reads) EXPECT_EQ(driveLineFieldReads(bytes).finding, "") << name;
  for (const auto& [name, bytes] : names) EXPECT_EQ(driveShapePath(bytes).finding, "") << name;
  for (const auto& [name, bytes] : runs) EXPECT_EQ(driveWholeRun(bytes).finding, "") << name;
}

TEST(FuzzSeeds, WholeRunSeedsEndAsTheyShould) {
  const struct {
    std::string seed;
    int exitStatus;
    std::string text;  // in the output
    // A move takes two commands, a copy and a del. The 6 of normal_mode are thus three moves, and
    // the 50 of twenty_six_moves are 25, after which the run stops at its limit with status 3.
    std::size_t commands;
  } cases[] = {
      {"test_mode", 0, "DOS SUB DIRECTORIES", 0},
      {"normal_mode", 0, "Moving    C:\\UPLOADS\\PKZIP.EXE to   C:\\FILES\\UTILS\\", 6},
      {"dry_run", 0, "Moving    C:\\UPLOADS\\DOOM.ZIP", 0},
      {"thirty_nine_passes", 1, "Subscript out of range", 0},
      {"hundred_and_two_lines", 1, "Subscript out of range", 0},
      {"twenty_six_moves", 3, "Illegal function call", 50},      // every move made: run again for the rest
      {"long_directory", 1, "Illegal function call", 0},         // a copy line above 124 bytes
      {"long_directory_report", 1, "Illegal function call", 0},  // a directory above 40 characters
  };
  for (const auto& c : cases) {
    const RunOutcome outcome =
        driveWholeRun(testing::contentsOf(std::filesystem::path(DARVELO_FUZZ_CORPUS) / "whole_run" / c.seed));
    // The text alone would not do: "Illegal function call" ends runs with status 1 and with status
    // 3.
    EXPECT_EQ(outcome.exitStatus, c.exitStatus) << c.seed;
    EXPECT_NE(outcome.output.find(c.text), std::string::npos) << c.seed << "\n" << outcome.output;
    EXPECT_EQ(outcome.commands.size(), c.commands) << c.seed;
  }
}

// The script repeats until the data is used up, so `failures` normally ends with 62, the read past
// the end. It stays empty when an end-of-file test stops the reading first, and ends with the read
// error when a fault is set.
struct ReadsCase {
  std::string input;
  Strings values;
  std::vector<int> failures;
};

// In the NUL case the steps alternate: a line gives "AB", a field "C", a line "D". For the file
// fault, "AB\rCD\r" takes 6 bytes and the third line has just "EF" before byte 8 fails, so it is
// lost; on the device, four fields with their commas take exactly 8 bytes. Some literals are split
// after \x1a because the hex escape would otherwise swallow the C that follows.
TEST(FuzzLineFieldReads, ReadingRuleExamples) {
  const ReadsCase cases[] = {
      {readsInput(kFile, kLine, "A\r\nB\r\n"), {"A", "B"}, {62}},
      {readsInput(kOneByteRefills, kLine, "A\r\nB\r\n"), {"A", "B"}, {62}},
      {readsInput(kFile, kTwoFields, "\"C:\\A, B\" , ABC\r\n"), {"C:\\A, B", "ABC"}, {62}},
      {readsInput(kFile, kLine, "LINE1\r\nLI\x1aNE2\r\n"), {"LINE1", "LI"}, {62}},
      {readsInput(kKeyboard, kLine,
                  "AB\x1a"
                  "C\rD\r"),
       {"AB\x1a"
        "C",
        "D"},
       {62}},
      {readsInput(kDevice, kField, "X,\x1a\r\n"), {"X", "\x1a"}, {62}},
      {readsInput(kFile, kLine + kField, "A" + NUL + "B\r\nC" + NUL + ",D\r\n"), {"AB", "C", "D"}, {62}},
      {readsInput(kFile, kLine, "A\nB\n\rC\r\n"), {"A\nB\n\rC"}, {62}},
      {readsInput(kFile, kField, "\"abc, def\r\nghi"), {"abc, def\r\nghi"}, {62}},
      // An end-of-file test that says -1 ends the reading without a failure.
      {readsInput(kFile, kTestThenField, "X,Y"), {"X", "Y"}, {}},
      // Reads from byte 8 on fail: 75 on a file, 57 on a device.
      {readsInput(kFile, kLine, "AB\rCD\rEFGH\r", kFailFrom8With75), {"AB", "CD"}, {75}},
      {readsInput(kDevice, kField, "A,B,C,D,E,F", kFailFrom8With75), {"A", "B", "C", "D"}, {57}},
  };
  for (const ReadsCase& c : cases) {
    const ReadsOutcome outcome = driveLineFieldReads(c.input);
    // PrintToString shows control bytes as escapes, so a failing input can be read and copied.
    EXPECT_EQ(outcome.finding, "") << ::testing::PrintToString(c.input);
    EXPECT_EQ(outcome.values, c.values) << ::testing::PrintToString(c.input);
    EXPECT_EQ(outcome.failures, c.failures) << ::testing::PrintToString(c.input);
    EXPECT_EQ(outcome.bytesLeft, 0u);
  }
}

TEST(FuzzLineFieldReads, LongLinesAndAFullStoreAreFailuresNotFindings) {
  // 32,767 bytes without a line end: 5, then the byte left over, then the end.
  ReadsOutcome outcome = driveLineFieldReads(readsInput(kFile, kLine, std::string(32767, 'A') + "B"));
  EXPECT_EQ(outcome.finding, "");
  EXPECT_EQ(outcome.failures, (std::vector<int>{5, 62}));
  EXPECT_EQ(outcome.values, Strings{"B"});

  // Two lines of 30,000 bytes cannot both live in the store: 14 for the second.
  const std::string line(30000, 'L');
  outcome = driveLineFieldReads(readsInput(kFile, kLine, line + "\r" + line + "\rX"));
  EXPECT_EQ(outcome.finding, "");
  // The first line is still among the four values the drive keeps alive, which is why the second
  // finds no room. The refused line is used up all the same, and the next read gives "X".
  EXPECT_EQ(outcome.failures, (std::vector<int>{14, 62}));
  EXPECT_EQ(outcome.values, (Strings{line, "X"}));
  EXPECT_EQ(outcome.bytesLeft, 0u);
}

struct ShapeCase {
  std::string name;
  std::string shaped;  // or the refusal: "#" and its number
  Lookup lookup;       // of the shaped path (of the name as written when refused)
  std::string hostPath;
};

// A bare name goes under C:\UPLOADS, and a long one is cut to eight and three characters:
// LONGFILENAME becomes LONGFILE.NAM and loses its last E. Directories are matched without regard
// to letter case and come back in the host's spelling, as /bbs for \BBS. When just the last part
// is missing, the host path still names where it would be; when a directory is missing, the path
// is empty.
TEST(FuzzShapePath, NamesShapedAndResolved) {
  const ShapeCase cases[] = {
      {"sort.dat", "C:\\UPLOADS\\SORT.DAT", Lookup::kFound, "/UPLOADS/SORT.DAT"},
      {"C:\\DIR\\", "C:\\DIR\\", Lookup::kLastMissing, "/DIR/"},
      {"..\\X.TXT", "C:\\X.TXT", Lookup::kLastMissing, "/X.TXT"},
      {"LONGFILENAME", "C:\\UPLOADS\\LONGFILE.NAM", Lookup::kLastMissing, "/UPLOADS/LONGFILE.NAM"},
      // Two entries equal but for letter case: no match, not even the exact one.
      {"sub\\a.txt", "C:\\UPLOADS\\SUB\\A.TXT", Lookup::kLastMissing, "/UPLOADS/Sub/A.TXT"},
      {"\\BBS\\files.bbs", "C:\\BBS\\FILES.BBS", Lookup::kFound, "/bbs/FILES.BBS"},
      {"c:/files/one", "C:/FILES/ONE", Lookup::kDirectoryMissing, ""},
      {"D:FILES.BBS", "D:\\FILES.BBS", Lookup::kDirectoryMissing, ""},
      {"A.B.C", "#64", Lookup::kLastMissing, "/UPLOADS/A.B.C"},
      {"kybd:", "#64", Lookup::kLastMissing, "/UPLOADS/kybd:"},
      {"Q:X.TXT", "#68", Lookup::kDirectoryMissing, ""},
      {"C:\\UPLOADS\\SUB\\DEEP\\", "C:\\UPLOADS\\SUB\\DEEP\\", Lookup::kFound, "/UPLOADS/Sub/deep/"},
  };
  for (const ShapeCase& c : cases) {
    const ShapeOutcome outcome = driveShapePath(c.name);
    EXPECT_EQ(outcome.finding, "") << c.name;
    // `shaped` must not be empty in the table, since front() needs a character; a refusal is
    // therefore written as "#64", not left blank.
    if (c.shaped.front() == '#') {
      EXPECT_EQ("#" + std::to_string(outcome.error), c.shaped) << c.name;
      EXPECT_EQ(outcome.resolvedAsWritten.lookup, c.lookup) << c.name;
      EXPECT_EQ(outcome.resolvedAsWritten.path, c.hostPath) << c.name;
    } else {
      EXPECT_EQ(outcome.shaped, c.shaped) << c.name;
      EXPECT_EQ(outcome.resolved.lookup, c.lookup) << c.name;
      EXPECT_EQ(outcome.resolved.path, c.hostPath) << c.name;
    }
  }
  // The same as written.
  EXPECT_EQ(driveShapePath("c:/files/one").resolvedAsWritten.lookup, Lookup::kDirectoryMissing);
  const HostPath ambiguous = driveShapePath("sub/A.txt").resolvedAsWritten;
  EXPECT_EQ(ambiguous.lookup, Lookup::kLastMissing);
  // The directory comes back as the host spells it, Sub, while the unmatched last part keeps the
  // case it was written in: A.txt here, A.TXT for the shaped name in the table.
  EXPECT_EQ(ambiguous.path, "/UPLOADS/Sub/A.txt");
}

// The upload directory, the name of the description file, then one route a line: a target
// directory and the code that selects it.
const std::string kSortData =
    "C:\\UPLOADS\\\r\nFILES.BBS\r\nC:\\FILES\\GAMES\\,GAM\r\n\"C:\\FILES\\TEXT FILES\\\",TXT\r\n";
const std::string kDescriptions =
    "DOOM.ZIP     A game                GAM\r\n"
    "README.TXT   Read me first         TXT\r\n"
    "OTHER.ZIP    Not routed anywhere   XXX\r\n";

// A run of the table above that must end normally.
RunOutcome normalRun(bool testMode, bool dryRun) {
  // These expectations do not stop the test, so the caller's own checks still run on the outcome
  // returned.
  RunOutcome outcome = driveWholeRun(runInput(testMode, dryRun, kSortData, kDescriptions));
  EXPECT_EQ(outcome.finding, "");
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.output;
  return outcome;
}

TEST(FuzzWholeRun, TestModeReportsTheTable) {
  const RunOutcome outcome = normalRun(true, false);
  EXPECT_NE(outcome.output.find("C:\\FILES\\TEXT FILES\\....................TXT"), std::string::npos) << outcome.output;
  EXPECT_TRUE(outcome.commands.empty());
}

TEST(FuzzWholeRun, NormalModeHandsEveryMoveToTheInterpreter) {
  // The whole list is compared, so order counts too: a file is copied before it is deleted, and
  // files follow the order of their descriptions. DOOM.ZIP has the code GAM and so goes to
  // C:\FILES\GAMES\.
  EXPECT_EQ(normalRun(false, false).commands,
            (Strings{"copy C:\\UPLOADS\\DOOM.ZIP C:\\FILES\\GAMES\\", "del C:\\UPLOADS\\DOOM.ZIP",
                     "copy C:\\UPLOADS\\README.TXT C:\\FILES\\TEXT FILES\\", "del C:\\UPLOADS\\README.TXT"}));
}

TEST(FuzzWholeRun, DryRunShowsTheMovesAndStartsNothing) {
  const RunOutcome outcome = normalRun(false, true);
  EXPECT_NE(outcome.output.find("C:\\UPLOADS\\README.TXT"), std::string::npos) << outcome.output;
  EXPECT_TRUE(outcome.commands.empty());
}

TEST(FuzzWholeRun, FailuresEndTheRunWithStatusOne) {
  const struct {
    // Two inputs are written by hand, with a digit as the mode byte: '0' is 0x30, with bits 0 and
    // 1 clear, a normal run; '1' is 0x31, with bit 0 set, a test run. Neither has a separator, so
    // the run's directory gets no FILES.BBS.
    std::string input;
    std::string message;
  } cases[] = {
      {"0" + kSortData, "File not found"},  // no description file
      {runInput(false, false, kSortData, "NOBLANK\r\n"), "Illegal function call"},
      {"1", "Input past end of file"},                                              // an empty sort.dat
      {runInput(false, false, "C:\\UP\r\nKYBD:\r\n", ""), "Device unavailable"},    // no terminal here
      {runInput(false, false, "C:\\UP\r\n\\DEV\\ZERO\r\n", ""), "File not found"},  // outside the run's directory
  };
  for (const auto& c : cases) {
    const RunOutcome outcome = driveWholeRun(c.input);
    EXPECT_EQ(outcome.finding, "") << c.input;
    EXPECT_EQ(outcome.exitStatus, 1) << c.input;
    // Looked for inside the output, because the failure report goes on after the message with its
    // line, module and address words.
    EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
  }
}

}  // namespace
}  // namespace darvelo::fuzzing
