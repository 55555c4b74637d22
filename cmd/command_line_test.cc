/*
 * Checks how a command text is split into words, how whole argument lists become a command or a
 * refusal, and which letters compare equal in either case. The parser tests go through commandOf
 * and problemOf, which each unwrap one alternative of the result and report a test failure when
 * the other one comes back.
 */
#include "cmd/command_line.h"

#include <gtest/gtest.h>

namespace darvelo {
namespace {

using Words = std::vector<std::string>;

TEST(SplitAtBlanks, RunsOfBlanksSeparateWords) {
  const struct {
    std::string_view text;
    Words words;
  } cases[] = {
      {"copy C:\\UP\\A.ZIP C:\\GAMES", {"copy", "C:\\UP\\A.ZIP", "C:\\GAMES"}},
      {"  del   X  ", {"del", "X"}},
      {"", {}},
      {"    ", {}},
      {"a\tb", {"a\tb"}},  // only byte 32 separates
  };
  // The text is printed in quotes so that a failing case made of blanks can still be recognised.
  for (const auto& c : cases) EXPECT_EQ(splitAtBlanks(c.text), c.words) << '"' << c.text << '"';
}

CommandLine commandOf(const Words& arguments) {
  const auto parsed = parseArguments(arguments);
  if (const auto* problem = std::get_if<UsageProblem>(&parsed)) {
    ADD_FAILURE() << "refused: " << problem->text;
    // ADD_FAILURE does not end the test, so a value is still needed; this one has no paths.
    return {};
  }
  return std::get<CommandLine>(parsed);
}

std::string problemOf(const Words& arguments) {
  const auto parsed = parseArguments(arguments);
  if (const auto* problem = std::get_if<UsageProblem>(&parsed)) return problem->text;
  ADD_FAILURE() << "taken as a command";
  return {};
}

TEST(ParseArguments, CommandWordsInAnyLetterCase) {
  // The runs of two and three blanks must not produce empty paths.
  const CommandLine copy = commandOf({"/C", "CoPy  C:\\UP\\A.ZIP   C:\\GAMES"});
  EXPECT_EQ(copy.verb, Verb::kCopy);
  EXPECT_EQ(copy.paths, (Words{"C:\\UP\\A.ZIP", "C:\\GAMES"}));

  const CommandLine del = commandOf({"/c", "DEL C:\\UP\\A.ZIP"});
  EXPECT_EQ(del.verb, Verb::kDel);
  EXPECT_EQ(del.paths, (Words{"C:\\UP\\A.ZIP"}));
}

TEST(ParseArguments, TextInSeveralArgumentsIsJoined) {
  const CommandLine copy = commandOf({"/C", "copy", "a", "b"});
  EXPECT_EQ(copy.verb, Verb::kCopy);
  EXPECT_EQ(copy.paths, (Words{"a", "b"}));
}

TEST(ParseArguments, RefusalsSayWhatIsWrong) {
  EXPECT_EQ(problemOf({"/C", "move a b"}), "move: unknown command; only copy and del are understood");
  EXPECT_EQ(problemOf({"/C", "copy a"}), "copy: takes a source and a destination, got 1 word");
  EXPECT_EQ(problemOf({"/C", "copy a b c"}), "copy: takes a source and a destination, got 3 words");
  // The count leaves out the command word, so "del" alone gives 0, and only a count of 1 takes the
  // singular "word".
  EXPECT_EQ(problemOf({"/C", "del"}), "del: takes one path, got 0 words");
  EXPECT_EQ(problemOf({"/C", "del a b"}), "del: takes one path, got 2 words");
  // The first argument is compared with /C before anything is split, so the message repeats it
  // whole.
  EXPECT_EQ(problemOf({"copy a b"}), "copy a b: expected /C and a command text");
  EXPECT_EQ(problemOf({"/C"}), "/C: no command given");
  EXPECT_EQ(problemOf({"/C", "   "}), "/C: no command given");
  EXPECT_EQ(problemOf({}), "runs only commands given as /C \"copy SOURCE DESTINATION\" or /C \"del PATH\"");
}

TEST(EqualsIgnoringCase, OnlyAsciiLettersFold) {
  EXPECT_TRUE(equalsIgnoringCase("A.ZIP", "a.zip"));
  EXPECT_FALSE(equalsIgnoringCase("A.ZIP", "a.zi"));
  EXPECT_FALSE(equalsIgnoringCase("[", "{"));  // 0x5B and 0x7B differ by 32 but are no letters
  // These two bytes also differ by 32, but they lie above 0x7F and so are not ASCII letters.
  EXPECT_FALSE(equalsIgnoringCase("\xC4", "\xE4"));
}

}  // namespace
}  // namespace darvelo
