// The cut of a file's bytes into lines: where each line lies, and that its
// lines are, one for one, the lines a channel reads from the same bytes.
#include "textio/text_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/fake_file_host.h"
#include "textio/channel_table.h"

namespace darvelo {
namespace {

const std::string CR = "\r", LF = "\n", NUL(1, '\0'), CTRLZ = "\x1a";

// Each line as "content|raw bytes", then "#" and the data's end.
std::vector<std::string> cut(const std::string& bytes) {
  const TextLines split = splitTextLines(bytes);
  std::vector<std::string> out;
  for (const TextLine& line : split.lines) {
    out.push_back(line.content + "|" + bytes.substr(line.start, line.end - line.start) + (line.ended ? "" : "~"));
  }
  out.push_back("#" + std::to_string(split.dataEnd));
  return out;
}

// The lines a channel reads from `bytes`, read as the upload scan reads them.
std::vector<std::string> channelLines(const std::string& bytes) {
  testing::FakeFileHost files;
  files.chunk = 2;
  files.files["C:\\UPLOADS\\IN.TXT"].bytes = bytes;
  TextStore store;
  ChannelTable channels(store, files);
  channels.openForReading("IN.TXT", 1);
  std::vector<std::string> lines;
  while (channels.atEnd(1) == 0) lines.emplace_back(channels.readLine(1).view());
  return lines;
}

TEST(TextLines, WhereEachLineLies) {
  struct Case {
    std::string bytes;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"", {"#0"}},
      {CTRLZ + "a" + CR + LF, {"#0"}},
      {"a" + CR + LF + "b" + CR + LF, {"a|a" + CR + LF, "b|b" + CR + LF, "#6"}},
      {"a" + CR + LF + "b", {"a|a" + CR + LF, "b|b~", "#4"}},
      {"a" + CR + LF + "b" + CTRLZ + "junk" + CR + LF, {"a|a" + CR + LF, "b|b~", "#4"}},
      {"a" + CR + CR + LF, {"a|a" + CR, "|" + CR + LF, "#4"}},
      {"a" + CR + LF + LF, {"a|a" + CR + LF, LF + "|" + LF + "~", "#4"}},
      {"a" + LF + "b" + CR + LF, {"a" + LF + "b|a" + LF + "b" + CR + LF, "#5"}},
      {"a" + LF + CR + "b" + CR, {"a" + LF + CR + "b|a" + LF + CR + "b" + CR, "#5"}},
      {"a" + NUL + "b" + CR + LF, {"ab|a" + NUL + "b" + CR + LF, "#5"}},
      {"a" + CR + LF + CR + LF + CTRLZ, {"a|a" + CR + LF, "|" + CR + LF, "#5"}},
  };
  for (const Case& c : cases) EXPECT_EQ(cut(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
}

// Any bytes made of the ones the rules treat apart, and letters: the lines cut
// are the lines read, and they cover the data without a gap.
TEST(TextLines, AreTheLinesAChannelReads) {
  std::mt19937 random(20261224);
  const std::string alphabet = "ab \t" + CR + LF + NUL + CTRLZ;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    for (int i = length(random); i > 0; --i) {
      // Ctrl-Z seldom, so that most files have lines to read.
      const char c = alphabet[pick(random)];
      if (c != CTRLZ[0] || pick(random) == 0) bytes += c;
    }
    const TextLines split = splitTextLines(bytes);
    std::vector<std::string> contents;
    std::size_t next = 0;
    for (const TextLine& line : split.lines) {
      contents.push_back(line.content);
      EXPECT_EQ(line.start, next);
      next = line.end;
    }
    EXPECT_EQ(next, split.dataEnd);
    ASSERT_EQ(contents, channelLines(bytes)) << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace darvelo
