/*
 * Checks the text operations for their results, their failure numbers and the room they leave
 * charged. Failures are compared by number, and the store's byte count shows whether old values,
 * operands and temporaries were given back. Slot ranges of text tables and the 16-bit counter
 * conversion are tested at their limits too.
 */
#include "text/text_value.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/failure_capture.h"
#include "text/text_table.h"

namespace darvelo {
namespace {

using testing::failureNumberOf;

TEST(UpperCase, ChangesOnlyAsciiSmallLetters) {
  TextStore store;
  // The backquote and the brace sit directly before 'a' and after 'z' in ASCII, so they catch a
  // range that is one too wide; the two bytes above 127 must not be treated as letters.
  const std::string input{'a', 'b', 'z', '`', '{', '\x84', '\xE1', 'A', '0'};
  const std::string expected{'A', 'B', 'Z', '`', '{', '\x84', '\xE1', 'A', '0'};
  EXPECT_EQ(upperCase(store, input).view(), expected);
  EXPECT_EQ(upperCase(store, "").view(), "");
}

TEST(Equal, IsExactOverLengthAndBytes) {
  EXPECT_FALSE(equal("GAM", "GAM "));
  EXPECT_FALSE(equal("gam", "GAM"));
  EXPECT_TRUE(equal("", ""));
  EXPECT_TRUE(equal("GAM", "GAM"));
}

TEST(Find, FirstPositionOfPattern) {
  struct Case {
    std::string text, pattern;
    std::size_t position;
  };
  // Positions count from 1: ABC starts at index 2 of XXABC, which gives 3. A tab does not match a
  // space.
  const Case cases[] = {
      {"NAME.ZIP 12 GAM", " ", 9}, {"NAME.ZIP", " ", 0}, {"", " ", 0},
      {" LEADING", " ", 1},        {"", "", 0},          {"X", "", 1},
      {"A\tB C", " ", 4},          {"AB", "ABC", 0},     {"XXABC", "ABC", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.text, c.pattern), c.position) << c.text;
}

TEST(LeftAndRightPart, CountsAndFailures) {
  TextStore store;
  EXPECT_EQ(leftPart(store, "ABC", 0).view(), "");
  EXPECT_EQ(leftPart(store, "ABC", 5).view(), "ABC");
  EXPECT_EQ(leftPart(store, "ABC", 2).view(), "AB");
  EXPECT_EQ(rightPart(store, "AB", 3).view(), "AB");
  EXPECT_EQ(rightPart(store, "", 3).view(), "");
  EXPECT_EQ(rightPart(store, "NAME GAM", 3).view(), "GAM");
  EXPECT_EQ(failureNumberOf([&] { leftPart(store, "ABC", -1); }), 5);
  EXPECT_EQ(failureNumberOf([&] { rightPart(store, "ABC", -1); }), 5);
  // The results above are temporaries, each destroyed at the end of its statement, and the refused
  // calls placed nothing.
  EXPECT_EQ(store.valueBytes(), 0u);
}

TEST(RepeatCharacter, EmptyTextIsTestedBeforeTheCount) {
  TextStore store;
  EXPECT_EQ(repeatCharacter(store, 0, ".").view(), "");
  EXPECT_EQ(repeatCharacter(store, 3, ".x").view(), "...");
  EXPECT_EQ(failureNumberOf([&] { repeatCharacter(store, -1, "."); }), 5);
  EXPECT_EQ(failureNumberOf([&] { repeatCharacter(store, 2, ""); }), 5);
  // No copies are wanted here, yet the empty text still fails.
  EXPECT_EQ(failureNumberOf([&] { repeatCharacter(store, 0, ""); }), 5);
}

TEST(Concatenate, LimitIs32767Bytes) {
  TextStore store;
  const std::string full(32767, 'x');
  // The joined 32,768 bytes would need 32,770 of the store's room, which is free, so only the
  // length limit can refuse them.
  EXPECT_EQ(failureNumberOf([&] { concatenate(store, full, "y"); }), 5);
  EXPECT_EQ(store.valueBytes(), 0u) << "nothing is placed before the length test";
  EXPECT_EQ(concatenate(store, full, "").length(), 32767u);
  EXPECT_EQ(concatenate(store, "copy ", "C:\\UP\\A.ZIP").view(), "copy C:\\UP\\A.ZIP");
}

TEST(Concatenate, ConsumedOperandIsGivenBackAfterTheResultIsPlaced) {
  TextStore store;
  TextValue left = concatenate(store, "ab", "c");  // 6 bytes
  EXPECT_EQ(store.valueBytes(), 6u);
  // Three bytes round up to 4 and four stay 4, so operand and result cost 6 each; a total of 6
  // afterwards means just one is still charged.
  TextValue joined = concatenate(std::move(left), "d");  // 6 bytes, then the 6 are given back
  EXPECT_EQ(joined.view(), "abcd");
  EXPECT_EQ(store.valueBytes(), 6u);
}

TEST(Assign, CopiesAndGivesBackTheOldValue) {
  TextStore store;
  TextValue target(store);
  target.assign("abc");
  EXPECT_EQ(store.valueBytes(), 6u);
  // Seven bytes round up to 8, plus 2; the 6 of the old value are gone from the total.
  target.assign("abcdefg");
  EXPECT_EQ(store.valueBytes(), 10u);
  target.assign("");
  EXPECT_EQ(store.valueBytes(), 0u);
  {
    TextValue other(store);
    other.assign("xyz");
    // A named value is no rvalue, so this picks the copying overload; the later change to the
    // source must not show in the target.
    target.assign(other);
    other.assign("changed");
    EXPECT_EQ(target.view(), "xyz") << "values never share storage";
  }
  EXPECT_EQ(store.valueBytes(), 6u);
}

TEST(Assign, FailureKeepsTheOldValue) {
  TextStore store;
  TextValue big(store);
  big.assign(std::string(32767, 'a'));
  TextValue target(store);
  // This leaves 58,666 - 32,770 - 20,002 = 5,894 bytes free. Giving the old value back first would
  // make the next assignment fit, but would lose the old text if placing the new one failed.
  target.assign(std::string(20000, 'b'));
  // The new copy must fit beside the old value: 20002 + 20002 > free space.
  EXPECT_EQ(failureNumberOf([&] { target.assign(std::string(20000, 'c')); }), 14);
  EXPECT_EQ(target.view(), std::string(20000, 'b'));
}

TEST(TextTable, SlotRanges) {
  TextStore store;
  TextTable<38> sortColumn(store);
  TextTable<101> uploadColumn(store);
  // The template argument is the last valid slot, not the number of slots, so 101 is accepted and
  // 102 refused.
  EXPECT_NO_THROW(sortColumn.slot(38));
  EXPECT_NO_THROW(sortColumn.slot(0));
  EXPECT_NO_THROW(uploadColumn.slot(101));
  EXPECT_EQ(failureNumberOf([&] { sortColumn.slot(39); }), 9);
  EXPECT_EQ(failureNumberOf([&] { sortColumn.slot(-1); }), 9);
  EXPECT_EQ(failureNumberOf([&] { uploadColumn.slot(102); }), 9);
  // slot returns a reference, so the assignment changes the table's own value and leaves its
  // neighbour empty.
  sortColumn.slot(3).assign("C:\\GAMES\\");
  EXPECT_EQ(sortColumn.slot(3).view(), "C:\\GAMES\\");
  EXPECT_TRUE(sortColumn.slot(4).empty());
}

TEST(WholeNumber, RaisesOverflowOutside16Bits) {
  EXPECT_EQ(wholeNumber(-32768), -32768);
  EXPECT_EQ(wholeNumber(32767), 32767);
  // The range is tested on the long before it is narrowed; afterwards 32,768 would no longer be
  // recognisable as too large.
  EXPECT_EQ(failureNumberOf([] { wholeNumber(32768); }), 6);
  EXPECT_EQ(failureNumberOf([] { wholeNumber(-32769); }), 6);
}

}  // namespace
}  // namespace darvelo
