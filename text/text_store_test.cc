/*
 * Checks the store's accounting: what a length costs, when a request is refused and when room
 * comes back. Some tests charge the store directly, others through text values, whose destructors
 * give their room back. The store is declared before the values bound to it, so it outlives them.
 */
#include "text/text_store.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/failure_capture.h"
#include "text/text_value.h"

namespace darvelo {
namespace {

using testing::failureNumberOf;

TEST(TextStore, FootprintIsEvenLengthPlusTwo) {
  struct Case {
    std::size_t length, footprint;
  };
  const Case cases[] = {{0, 0}, {1, 4}, {2, 4}, {3, 6}, {40, 42}, {32767, 32770}};
  for (const auto& c : cases) EXPECT_EQ(TextStore::footprint(c.length), c.footprint) << c.length;
}

TEST(TextStore, SecondLongestTextDoesNotFit) {
  TextStore store;
  TextValue first = TextValue::make(store, std::string(32767, 'a'));
  EXPECT_EQ(store.freeSpace(), TextStore::kCapacity - 32770);
  // The first text leaves 58,666 - 32,770 = 25,896 bytes, fewer than the 32,770 the second one
  // needs.
  EXPECT_EQ(failureNumberOf([&] { TextValue second = TextValue::make(store, std::string(32767, 'b')); }), 14)
      << "a second 32,767-byte text must not fit";
  EXPECT_EQ(store.valueBytes(), 32770u) << "a failed placement stores nothing";
}

TEST(TextStore, EmptyTextNeverFails) {
  TextStore store;
  store.place(TextStore::kCapacity - 2);  // footprint: the whole store
  EXPECT_EQ(store.freeSpace(), 0u);
  EXPECT_NO_THROW(store.place(0));
  // Even one byte needs 4, while length 0 has footprint 0 and passes with nothing free.
  EXPECT_THROW(store.place(1), RunFailure);
}

TEST(TextStore, ExactFitIsPlaced) {
  TextStore store;
  store.place(100);  // 102
  const std::size_t rest = store.freeSpace();
  // 58,564 bytes are left; 58,562 is even, so its footprint adds just 2 and fills the store
  // exactly.
  EXPECT_NO_THROW(store.place(rest - 2));
  EXPECT_EQ(store.freeSpace(), 0u);
}

TEST(TextStore, UpperCaseOfRightPartHoldsBothAtOnce) {
  TextStore store;
  std::size_t peak = 0;
  {
    TextValue part = rightPart(store, "NAME.ZIP gam", 3);
    TextValue upper = upperCase(store, part);
    peak = store.valueBytes();
  }
  // Three bytes cost 4 + 2, and both values are still alive when the peak is read.
  EXPECT_EQ(peak, 12u);
  EXPECT_EQ(store.valueBytes(), 0u);
  TextValue code = upperCase(rightPart(store, "NAME.ZIP gam", 3));
  EXPECT_EQ(code.view(), "GAM");
  EXPECT_EQ(store.valueBytes(), 6u) << "the right part is given back right after";
}

TEST(TextStore, ChannelRoomFailsWithOutOfMemory) {
  TextStore store;
  TextValue big = TextValue::make(store, std::string(32767, 'a'));
  TextValue more = TextValue::make(store, std::string(25000, 'b'));
  // The two texts hold 32,770 + 25,002 bytes, which leaves 894, too few for 1000.
  EXPECT_EQ(failureNumberOf([&] { store.takeForChannel(1000); }), 7) << "no room for a channel";
  more.release();
  store.takeForChannel(1000);
  EXPECT_EQ(store.channelBytes(), 1000u);
  store.giveBackForChannel(1000);
  EXPECT_EQ(store.channelBytes(), 0u);
}

}  // namespace
}  // namespace darvelo
