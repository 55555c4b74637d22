/*
 * Checks how a run failure is described: the text for an error number, the segment and offset made
 * from a source position, and the number and place that a raised failure carries to whoever
 * catches it. The address tests take their input from CallPlace::current(), so what they expect
 * depends on the file name and line number of the very lines that make the calls.
 */
#include "base/run_failure.h"
#include "testing/failure_capture.h"

#include <gtest/gtest.h>

namespace darvelo {
namespace {

TEST(RunFailure, MessagesByNumber) {
  EXPECT_EQ(messageFor(5), "Illegal function call");
  EXPECT_EQ(messageFor(53), "File not found");
  EXPECT_EQ(messageFor(75), "Path/File access error");
  EXPECT_EQ(messageFor(72), "Disk-media error");
  EXPECT_EQ(messageFor(1), "Unprintable error");
  EXPECT_EQ(messageFor(255), "Unprintable error");
}

TEST(RunFailure, AddressIsFourAndFourHexDigits) {
  EXPECT_EQ(formatAddress({0x0F6A, 0x00E7}), "0F6A:00E7");
  EXPECT_EQ(formatAddress({0, 0xFFFF}), "0000:FFFF");
}

TEST(RunFailure, EachCallPlaceHasItsOwnAddress) {
  // The two calls must stay on adjacent lines, because the offsets are expected to be exactly one
  // apart.
  const CallPlace first = CallPlace::current();
  const CallPlace second = CallPlace::current();
  const Address a = addressOf(first);
  const Address b = addressOf(second);
  EXPECT_EQ(a.segment, b.segment) << "one segment per source file";
  EXPECT_EQ(a.offset + 1, b.offset);
  EXPECT_EQ(a.offset, first.line());
}

TEST(RunFailure, RaiseCarriesNumberAndPlace) {
  // Names the line of the raiseFailure call, so nothing may come between this statement and the
  // next.
  const unsigned line = __LINE__ + 1;
  const std::optional<RunFailure> failure = testing::failureOf([] { raiseFailure(62); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->errorNumber(), 62);
  EXPECT_EQ(failure->message(), "Input past end of file");
  EXPECT_EQ(failure->where().line(), line);
}

// Keep this test last: the #line directives rename the file for everything below them.
TEST(RunFailure, SegmentComesFromTheBaseNameWhateverTheSeparators) {
#line 500 "/home/sysop/darvelo/system/place.cc"
  const Address posix = addressOf(CallPlace::current());
#line 500 "C:\\Users\\sysop\\darvelo\\system\\place.cc"
  const Address windows = addressOf(CallPlace::current());
#line 500 "place.cc"
  const Address bare = addressOf(CallPlace::current());
#line 500 "C:\\Users\\sysop\\darvelo\\system\\other.cc"
  const Address other = addressOf(CallPlace::current());
  EXPECT_EQ(formatAddress(windows), formatAddress(posix));
  EXPECT_EQ(formatAddress(bare), formatAddress(posix));
  EXPECT_NE(other.segment, posix.segment);
  // A #line directive numbers the line right after it, so each call must directly follow its
  // directive; one line between them would make this offset 501.
  EXPECT_EQ(other.offset, 500);
}

}  // namespace
}  // namespace darvelo
