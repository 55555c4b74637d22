// The reading rules, as byte inputs and the values and failures that line
// reads, field reads and end-of-file tests give for them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/failure_capture.h"
#include "testing/fake_file_host.h"
#include "textio/channel_table.h"

namespace darvelo {
namespace {

constexpr const char* kPath = "C:\\UPLOADS\\IN.TXT";

// Runs `script` on a channel holding `bytes`: L a line read, F a field read,
// S a field statement's check, E an end-of-file test. Each read gives its value,
// each test "-1" or "0", and a failure "#" and its number, which ends the run.
std::vector<std::string> run(const std::string& bytes, const std::string& script,
                             std::size_t chunk = std::numeric_limits<std::size_t>::max()) {
  testing::FakeFileHost files;
  files.chunk = chunk;
  files.files[kPath].bytes = bytes;
  TextStore store;
  ChannelTable channels(store, files);
  channels.openForReading("IN.TXT", 1);
  std::vector<std::string> out;
  const int failure = testing::failureNumberOf([&] {
    for (const char step : script) {
      if (step == 'L') out.emplace_back(channels.readLine(1).view());
      if (step == 'F') out.emplace_back(channels.readField(1).view());
      if (step == 'S') channels.beginFieldStatement(1);
      if (step == 'E') out.push_back(std::to_string(channels.atEnd(1)));
    }
  });
  if (failure != 0) out.push_back("#" + std::to_string(failure));
  return out;
}

struct Case {
  std::string bytes;
  std::string script;
  std::vector<std::string> expected;
};

void expectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Whole reads, and refills of one and of three bytes, give the same.
    for (const std::size_t chunk : {std::numeric_limits<std::size_t>::max(), std::size_t{1}, std::size_t{3}}) {
      EXPECT_EQ(run(c.bytes, c.script, chunk), c.expected)
          << "input: " << ::testing::PrintToString(c.bytes) << " script " << c.script << " chunk " << chunk;
    }
  }
}

const std::string CR = "\r", LF = "\n", TAB = "\t", NUL(1, '\0'), CTRLZ = "\x1a", Q = "\"";

TEST(LineRead, Examples) {
  expectAll({
      {"abc" + CR + LF, "LE", {"abc", "-1"}},
      {"abc", "LE", {"abc", "-1"}},
      {"abc" + CR + LF + CTRLZ, "LE", {"abc", "-1"}},
      {"abc" + CR + LF + CR + LF, "LELE", {"abc", "0", "", "-1"}},
      {"", "L", {"#62"}},
      {CTRLZ, "L", {"#62"}},
      {CTRLZ + "abc", "EL", {"-1", "#62"}},
      {"abc" + LF + "def" + LF, "LE", {"abc" + LF + "def" + LF, "-1"}},
      {"abc" + LF + CR + LF + "def" + CR + LF, "LE", {"abc" + LF + CR + LF + "def", "-1"}},
      {"abc" + CR + CR + "def" + CR + LF, "LELELE", {"abc", "0", "", "0", "def", "-1"}},
      {"ab" + NUL + "c" + CR + LF, "LE", {"abc", "-1"}},
      {"abc" + CTRLZ + "def", "LEL", {"abc", "-1", "#62"}},
      {"  " + Q + "a, b" + Q + "  " + CR + LF, "LE", {"  " + Q + "a, b" + Q + "  ", "-1"}},
      // A line end at once gives an empty line; a lone CR at the end is one.
      {CR + LF + "x", "LELE", {"", "0", "x", "-1"}},
      {CR, "LEL", {"", "-1", "#62"}},
      // A CR behind the LFs does not end the line; the next CR does.
      {"a" + LF + LF + CR + "b" + CR + "c", "LELE", {"a" + LF + LF + CR + "b", "0", "c", "-1"}},
      // An LF behind a CR belongs to the line end, a second one does not.
      {"a" + CR + LF + LF + "b", "LEL", {"a", "0", LF + "b"}},
      {NUL + NUL + CR, "LE", {"", "-1"}},
      {"x" + CR + LF + "   ", "LELE", {"x", "0", "   ", "-1"}},
  });
}

TEST(LineRead, EveryByteButNulArrivesUnchanged) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    if (b != 0 && b != 10 && b != 13 && b != 26) all += static_cast<char>(b);
  }
  expectAll({{all + CR + LF, "LE", {all, "-1"}}});
}

TEST(LineRead, LongestLineIs32766Bytes) {
  const std::string longest(32766, 'x');
  expectAll({
      {longest + CR + LF, "LE", {longest, "-1"}},
      {longest + "y" + CR + LF, "L", {"#5"}},
      {longest + "y", "L", {"#5"}},
      // NUL bytes are dropped before they count.
      {longest + NUL + NUL + CR, "L", {longest}},
      // An endless run of bytes that are passed over still ends the read.
      {std::string(40000, NUL[0]) + "x" + CR, "L", {"#5"}},
      {std::string(32766, NUL[0]) + "x" + CR, "L", {"x"}},
  });
}

TEST(FieldRead, EndlessBytesPassedOverEndTheRead) {
  expectAll({
      {std::string(40000, ' ') + "X,Y", "SF", {"#5"}},
      {"X" + std::string(40000, LF[0]) + ",Y", "SF", {"#5"}},
      {std::string(30000, ' ') + "X" + std::string(2000, ' ') + ",Y", "SFF", {"X", "Y"}},
  });
}

TEST(FieldRead, Examples) {
  expectAll({
      {"C:\\FILES\\GAMES\\,GAM" + CR + LF, "SFFE", {"C:\\FILES\\GAMES\\", "GAM", "-1"}},
      {"  C:\\X\\  ,  GAM  " + CR + LF, "SFFE", {"C:\\X\\", "GAM", "-1"}},
      {Q + "C:\\MY FILES\\" + Q + ",GAM", "SFFE", {"C:\\MY FILES\\", "GAM", "-1"}},
      {Q + "A,B" + Q + " , GAM", "SFF", {"A,B", "GAM"}},
      {Q + "  pad  " + Q + ",X", "SFF", {"  pad  ", "X"}},
      {"C:\\X\\" + CR + LF + "GAM" + CR + LF, "SFFE", {"C:\\X\\", "GAM", "-1"}},
      {"C:\\X\\,GAM,MORE" + CR + LF, "SFFESF", {"C:\\X\\", "GAM", "0", "MORE"}},
      {"C:\\X\\,GAM" + CR + LF + CR + LF, "SFFESFF", {"C:\\X\\", "GAM", "0", "", "#62"}},
      {",GAM", "SFF", {"", "GAM"}},
      {TAB + "C:\\X\\" + TAB + ",GAM" + TAB + CR + LF, "SFFE", {"C:\\X\\" + TAB, "GAM" + TAB, "-1"}},
      {Q + "abc" + Q + "def,ghi", "SFFF", {"abc", "def", "ghi"}},
      {Q + "ab" + Q + Q + "cd" + Q + ",X", "SFFF", {"ab", "cd", "X"}},
      {"ab" + Q + "cd" + Q + "ef,X", "SFF", {"ab" + Q + "cd" + Q + "ef", "X"}},
      {Q + "C:\\X\\,GAM" + CR + LF + "NEXT" + CR + LF,
       "SFEF",
       {"C:\\X\\,GAM" + CR + LF + "NEXT" + CR + LF, "-1", "#62"}},
      {"abc" + LF + "def,ghi", "SFF", {"abcdef", "ghi"}},
      {"x" + CR + LF + "   ", "SFEF", {"x", "0", "#62"}},
      // Beyond the examples.
      {"", "SF", {"#62"}},
      {"   ", "EF", {"0", "#62"}},
      {"a" + NUL + "b," + Q + "c" + NUL + "d" + Q, "FF", {"ab", "cd"}},
      {"a" + LF + LF + CR + "b" + CR + LF + "c", "FF", {"ab", "c"}},
      {"a" + LF + LF + LF + "b", "F", {"ab"}},
      {"a  " + CR + "b", "FF", {"a", "b"}},
      {Q + "a" + Q + "  " + CR + LF + "b", "FEF", {"a", "0", "b"}},
      {Q + "a" + Q + "  ", "FE", {"a", "-1"}},
      {Q + Q + ",x", "FF", {"", "x"}},
      {Q, "FE", {"", "-1"}},
      {TAB + Q + "in" + Q + "out,x", "FF", {"in", "x"}},
      {TAB + " " + LF, "F", {""}},
      {"a" + CTRLZ + ",b", "FEF", {"a", "-1", "#62"}},
      {"a b  c  ,d", "FF", {"a b  c", "d"}},
  });
}

TEST(FieldRead, CollectedTextLimit) {
  const std::string longest(32766, 'x');
  expectAll({
      {longest + ",y", "FF", {longest, "y"}},
      {longest + "x,y", "F", {"#5"}},
      // The opening quote counts towards the collected text.
      {Q + std::string(32765, 'q') + Q, "F", {std::string(32765, 'q')}},
      {Q + longest + Q, "F", {"#5"}},
  });
}

// Reads over arbitrary bytes end in values or in failures 5 and 62, nothing else.
TEST(Reading, ArbitraryBytesGiveValuesOrFailures) {
  std::mt19937 pick(20240607);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> stepOf(0, 2);
  for (int round = 0; round < 300; ++round) {
    std::string bytes(static_cast<std::size_t>(round * 7 % 1500), '\0');
    for (char& b : bytes) {
      // Lean towards the bytes the rules look at.
      const int r = byte(pick);
      b = r < 160 ? "\r\n\t \",\x1a\0ab"[r % 10] : static_cast<char>(r);
    }
    std::string script;
    for (int i = 0; i < 60; ++i) script += "LFE"[stepOf(pick)];
    const std::vector<std::string> out = run(bytes, script, static_cast<std::size_t>(round % 5 + 1));
    ASSERT_FALSE(out.empty());
    if (out.back().starts_with("#")) {
      EXPECT_TRUE(out.back() == "#62" || out.back() == "#5") << out.back();
    }
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
      EXPECT_EQ(out[i].find('\0'), std::string::npos) << "a NUL reached a value";
    }
  }
}

}  // namespace
}  // namespace darvelo
