// Opening, closing and the channel checks, against an in-memory host.
#include "textio/channel_table.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/failure_capture.h"
#include "testing/fake_file_host.h"

namespace darvelo {
namespace {

using testing::failureNumberOf;
using testing::failureOf;

constexpr const char* kInPath = "C:\\UPLOADS\\IN.TXT";
constexpr std::size_t kInRoom = 512 + 32 + 17;  // buffer, record, the 17 characters of kInPath

// Each test starts with one file of two lines, an unused store and no open channel. Tests put
// contents and failures into files_, drive channels_ through its public calls, then count the
// handles and store bytes still held.
class ChannelTableTest : public ::testing::Test {
 protected:
  ChannelTableTest() { files_.files[kInPath].bytes = "one\r\ntwo\r\n"; }
  // Gives the number the open raised, or 0 when it went through.
  int openFails(Bytes name, int channel) {
    return failureNumberOf([&] { channels_.openForReading(name, channel); });
  }
  // Nothing of a failed open is left behind.
  void expectNothingOpen() {
    EXPECT_EQ(files_.openHandles, 0);
    EXPECT_EQ(store_.channelBytes(), 0u);
    // 1 and 255 are the ends of the valid range; 0 and 256 lie just outside it.
    for (const int channel : {0, 1, 2, 255, 256}) EXPECT_FALSE(channels_.isOpen(channel)) << channel;
  }

  testing::FakeFileHost files_;
  TextStore store_;
  // Declared last so that it is destroyed first: its channels close their handles in files_ and
  // give room back to store_, so both must still be there.
  ChannelTable channels_{store_, files_};
};

// Many of these calls break two rules at once, so the number raised shows which check came first.
// PIPE: on channel 0 gives 52 and not 68, because a device is refused only after the channel
// number has passed.
TEST_F(ChannelTableTest, OpenChecksInTheirOrder) {
  EXPECT_EQ(openFails("", 0), 52);
  EXPECT_EQ(openFails("", 1), 52);
  EXPECT_EQ(openFails("A;B", 0), 64) << "a bad name before a bad number";
  EXPECT_EQ(openFails("Q:X.TXT", 256), 68);
  EXPECT_EQ(openFails("IN.TXT", 0), 52);
  EXPECT_EQ(openFails("IN.TXT", 256), 52);
  EXPECT_EQ(openFails("IN.TXT", -1), 52);
  EXPECT_EQ(openFails("PIPE:", 0), 52) << "the number before the device";
  EXPECT_EQ(openFails("SCRN:", 256), 52);
  expectNothingOpen();

  channels_.openForReading("in.txt", 1);
  EXPECT_EQ(openFails("IN.TXT", 1), 55);
  EXPECT_EQ(openFails("A;B", 1), 64);
  EXPECT_EQ(openFails("PIPE:", 1), 55);
  // The missing file alone would give 53, but the host is not asked to open anything while channel
  // 1 is taken.
  EXPECT_EQ(openFails("NONE.TXT", 1), 55);
  EXPECT_TRUE(channels_.isOpen(1));
  EXPECT_EQ(channels_.readLine(1).view(), "one") << "the open channel is untouched";
}

TEST_F(ChannelTableTest, DevicesThatCannotBeRead) {
  for (const char* name : {"SCRN:", "CONS:", "LPT1:", "lpt2:options", "LPT3:"}) {
    EXPECT_EQ(openFails(name, 1), 54) << name;
  }
  // The pipe is refused as unavailable, not as a wrong mode, with or without text behind its
  // colon.
  EXPECT_EQ(openFails("PIPE:", 1), 68);
  EXPECT_EQ(openFails("pipe:x", 255), 68);
  expectNothingOpen();
}

TEST_F(ChannelTableTest, HostRefusalsAreRaisedAsGiven) {
  EXPECT_EQ(openFails("NONE.TXT", 1), 53);
  for (const int refusal : {53, 57, 68, 70, 75, 76}) {
    files_.files["C:\\UPLOADS\\R.TXT"].openError = refusal;
    EXPECT_EQ(openFails("R.TXT", 1), refusal);
  }
  expectNothingOpen();
}

TEST_F(ChannelTableTest, ChannelHoldsRoomFromOpenToClose) {
  channels_.openForReading("IN.TXT", 1);
  EXPECT_EQ(store_.channelBytes(), kInRoom);
  channels_.openForReading("IN.TXT", 2);
  // Room is counted per channel, not per file: the same path open twice takes 2 * 561 = 1122
  // bytes.
  EXPECT_EQ(store_.channelBytes(), 2 * kInRoom);
  channels_.closeChannels({1});
  EXPECT_EQ(store_.channelBytes(), kInRoom);
  channels_.closeAll();
  expectNothingOpen();
}

TEST_F(ChannelTableTest, NoRoomForTheChannel) {
  // Leave exactly one byte too few: the footprint of length L is L + 2 for even L.
  store_.place(TextStore::kCapacity - kInRoom - 1);
  // 560 bytes are free and the channel needs 561.
  ASSERT_EQ(store_.freeSpace(), kInRoom - 1);
  EXPECT_EQ(openFails("IN.TXT", 1), 7);
  // The host had already opened the file when the room ran out, so this also proves that the
  // handle was closed again.
  expectNothingOpen();
  EXPECT_EQ(openFails("A;B", 1), 64) << "shaping comes before the room";
  EXPECT_EQ(openFails("NONE.TXT", 1), 53) << "the host's refusal comes before the room";

  // Footprints are even, so an exact fit needs a path of even length: 18 characters.
  files_.files["C:\\UPLOADS\\IN2.TXT"].bytes = "x";
  TextStore roomy;
  // The path of 18 characters needs 512 + 32 + 18 = 562 bytes, which is kInRoom + 1. The further 2
  // are the overhead of the placed value itself.
  roomy.place(TextStore::kCapacity - (kInRoom + 1) - 2);
  ASSERT_EQ(roomy.freeSpace(), kInRoom + 1);
  ChannelTable exact(roomy, files_);
  exact.openForReading("IN2.TXT", 1);
  EXPECT_EQ(roomy.freeSpace(), 0u);
  EXPECT_EQ(failureNumberOf([&] { (void)exact.readLine(1); }), 14) << "no room left for the value read";
}

TEST_F(ChannelTableTest, NumbersThatAreNotOpen) {
  // Reading does not check the range: a number outside 1 to 255 is simply not found among the open
  // channels, so it fails like a closed one.
  for (const int channel : {0, 1, 2, 255, 256, -1}) {
    EXPECT_EQ(failureNumberOf([&] { (void)channels_.readLine(channel); }), 52) << channel;
    EXPECT_EQ(failureNumberOf([&] { (void)channels_.readField(channel); }), 52) << channel;
    EXPECT_EQ(failureNumberOf([&] { channels_.beginFieldStatement(channel); }), 52) << channel;
    EXPECT_EQ(failureNumberOf([&] { (void)channels_.atEnd(channel); }), 52) << channel;
  }
  EXPECT_EQ(failureNumberOf([&] { channels_.closeChannels({1, 2, 255}); }), 0);
  EXPECT_EQ(failureNumberOf([&] { channels_.closeAll(); }), 0);
}

TEST_F(ChannelTableTest, CloseFreesTheNumberForANewOpen) {
  channels_.openForReading("IN.TXT", 1);
  channels_.openForReading("IN.TXT", 2);
  EXPECT_EQ(channels_.readLine(1).view(), "one");
  // 7 was never open; it is passed over and does not keep 2 from being closed.
  channels_.closeChannels({1, 7, 2});
  EXPECT_FALSE(channels_.isOpen(1));
  EXPECT_FALSE(channels_.isOpen(2));
  EXPECT_EQ(failureNumberOf([&] { (void)channels_.readLine(1); }), 52);
  channels_.openForReading("IN.TXT", 1);
  EXPECT_EQ(channels_.readLine(1).view(), "one") << "a new open starts at the beginning";
  EXPECT_EQ(files_.openHandles, 1);
}

TEST_F(ChannelTableTest, SameFileOnTwoChannelsReadsIndependently) {
  channels_.openForReading("IN.TXT", 1);
  channels_.openForReading("c:\\uploads\\in.txt", 2);
  EXPECT_EQ(channels_.readLine(1).view(), "one");
  EXPECT_EQ(channels_.readLine(1).view(), "two");
  EXPECT_EQ(channels_.atEnd(1), -1);
  // Channel 1 has used up the file, yet channel 2 still starts at the first line, since each open
  // has its own handle and buffer.
  EXPECT_EQ(channels_.readLine(2).view(), "one");
  EXPECT_EQ(channels_.atEnd(2), 0);
}

TEST_F(ChannelTableTest, TableEndQuietlyClosesEverything) {
  {
    ChannelTable table(store_, files_);
    table.openForReading("IN.TXT", 1);
    table.openForReading("IN.TXT", 9);
    EXPECT_EQ(files_.openHandles, 2);
  }
  EXPECT_EQ(files_.openHandles, 0);
  EXPECT_EQ(store_.channelBytes(), 0u);
}

TEST_F(ChannelTableTest, RefillFailures) {
  auto& file = files_.files["C:\\UPLOADS\\BAD.TXT"];
  file.bytes = "ok\r\nnever\r\n";
  file.failAt = 4;  // the second refill fails
  // With reads of at most 4 bytes, the first brings exactly the line ok with its CR and LF, and
  // the next starts at offset 4, where the failure is set.
  files_.chunk = 4;
  for (const int failure : {75, 70, 57}) {
    file.readError = failure;
    channels_.openForReading("BAD.TXT", 1);
    EXPECT_EQ(channels_.readLine(1).view(), "ok");
    // The failure is raised, not taken for the end of data, and asking again raises it again.
    EXPECT_EQ(failureNumberOf([&] { (void)channels_.atEnd(1); }), failure);
    EXPECT_EQ(failureNumberOf([&] { (void)channels_.readLine(1); }), failure);
    channels_.closeAll();
  }
}

TEST_F(ChannelTableTest, CloseFailureStillEndsTheChannel) {
  files_.files[kInPath].closeError = 75;
  channels_.openForReading("IN.TXT", 1);
  channels_.openForReading("IN.TXT", 2);
  // Channel 1 is removed before its failure is raised, and the raise ends the loop before channel
  // 2 is reached. One channel's room therefore stays in use until closeAll.
  EXPECT_EQ(failureNumberOf([&] { channels_.closeChannels({1, 2}); }), 75);
  EXPECT_FALSE(channels_.isOpen(1));
  EXPECT_EQ(store_.channelBytes(), kInRoom);
  EXPECT_EQ(failureNumberOf([&] { channels_.closeAll(); }), 75);
  expectNothingOpen();
}

TEST_F(ChannelTableTest, CharacterDeviceIsRawWithOneByteAndNoCtrlZ) {
  auto& device = files_.files["C:\\UPLOADS\\DEV"];
  device.characterDevice = true;
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape before it.
  device.bytes =
      "a\x1a"
      "b\r\nc";
  channels_.openForReading("DEV", 1);
  ASSERT_EQ(files_.madeRaw.size(), 1u);
  EXPECT_EQ(channels_.readLine(1).view(),
            "a\x1a"
            "b");
  EXPECT_EQ(channels_.readLine(1).view(), "c");
  for (const std::size_t size : files_.readSizes) EXPECT_EQ(size, 1u);
  // Six reads bring a, Ctrl-Z, b, CR, LF and c; one more finds the end, which completes the last
  // line without a CR.
  EXPECT_EQ(files_.readSizes.size(), 7u) << "seven bytes and the empty read at the end";
}

TEST_F(ChannelTableTest, CharacterDeviceFailures) {
  auto& device = files_.files["C:\\UPLOADS\\DEV"];
  device.characterDevice = true;
  files_.rawFails = true;
  EXPECT_EQ(openFails("DEV", 1), 57);
  expectNothingOpen();

  files_.rawFails = false;
  // The host reports 75 for both the read and the close, but on a character device either one is
  // raised as 57.
  device.readError = 75;
  device.failAt = 0;
  device.closeError = 75;
  channels_.openForReading("DEV", 1);
  EXPECT_EQ(failureNumberOf([&] { (void)channels_.readLine(1); }), 57);
  EXPECT_EQ(failureNumberOf([&] { channels_.closeAll(); }), 57);
  expectNothingOpen();
}

TEST_F(ChannelTableTest, KeyboardTakesNoByteBehindItsLineEnd) {
  files_.keyboard.bytes = "ab\x1a\rcd\r";
  channels_.openForReading("kybd:", 1);
  EXPECT_EQ(channels_.readLine(1).view(), "ab\x1a") << "Ctrl-Z ends only a file";
  // Looking for an LF here would wait for another key. The four reads are a, b, Ctrl-Z and CR; the
  // field then takes three more, c, d and CR.
  EXPECT_EQ(files_.readSizes.size(), 4u) << "nothing taken behind the CR";
  EXPECT_EQ(channels_.readField(1).view(), "cd");
  EXPECT_EQ(files_.readSizes.size(), 7u);
  // The keyboard keeps its own kind, so the switch to raw transfer is not made for it.
  EXPECT_TRUE(files_.madeRaw.empty());
  for (const std::size_t size : files_.readSizes) EXPECT_EQ(size, 1u);
  files_.keyboard.openError = 68;
  EXPECT_EQ(openFails("KYBD:", 2), 68);
}

TEST_F(ChannelTableTest, SerialPortsAreCharacterDevices) {
  files_.serialPorts[1].bytes = "x\r\ny\r\n";
  // A port is opened as a plain file at first; only the host's answer that it is a character
  // device makes it raw. Index 1 stands for COM2.
  files_.serialPorts[1].characterDevice = true;
  channels_.openForReading("COM2:9600,N,8,1", 1);
  EXPECT_EQ(files_.madeRaw.size(), 1u);
  EXPECT_EQ(channels_.readLine(1).view(), "x");
  EXPECT_EQ(channels_.readLine(1).view(), "y");
  files_.serialPorts[0].openError = 53;
  EXPECT_EQ(openFails("com1:", 2), 53);
}

TEST_F(ChannelTableTest, FailureNamesTheCallersPlace) {
  // The call must stay on the very next line, or the expected number no longer matches. The
  // default argument CallPlace::current() is evaluated where the call is written, here inside the
  // lambda.
  const int line = __LINE__ + 1;
  const std::optional<RunFailure> notOpen = failureOf([&] { (void)channels_.readLine(3); });
  ASSERT_TRUE(notOpen) << "channel 3 is not open";
  EXPECT_EQ(notOpen->where().line(), static_cast<unsigned>(line));
  files_.files[kInPath].bytes.clear();
  channels_.openForReading("IN.TXT", 1);
  const int readLine = __LINE__ + 1;
  const std::optional<RunFailure> pastEnd = failureOf([&] { (void)channels_.readField(1); });
  ASSERT_TRUE(pastEnd) << "the file is empty";
  EXPECT_EQ(pastEnd->errorNumber(), 62);
  EXPECT_EQ(pastEnd->where().line(), static_cast<unsigned>(readLine));
}

}  // namespace
}  // namespace darvelo
