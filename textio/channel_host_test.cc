// Channels over real files, directories and devices, through the POSIX host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/host.h"
#include "testing/failure_capture.h"
#include "testing/temp_tree.h"
#include "textio/channel_table.h"
#include "textio/shape_path.h"

namespace darvelo {
namespace {

using testing::failureNumberOf;

// Gives each test its own file tree, host, store and channel table. The order of the members
// matters: the host is made from the tree's root, and the table is built on the store and the
// host, so it comes last and is destroyed first.
class ChannelHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every component of the tree's path must survive shaping unchanged.
    const std::string root = dosPathOf(tree_.root().string());
    // If shaping altered the root, opens would look in another place and fail for reasons
    // unrelated to the test, so the test is skipped.
    if (shapePath("C:" + root, files_) != "C:" + root) {
      GTEST_SKIP() << "the temporary directory " << tree_.root() << " has no 8.3 DOS name";
    }
  }
  // Gives the failure number of an open, or 0 when it succeeds; in that case the channel stays
  // open and the caller has to close it.
  int openFails(Bytes name, int channel) {
    return failureNumberOf([&] { channels_.openForReading(name, channel); });
  }

  testing::TempTree tree_;
  // The fixture tree as the current directory of C:, so that the tests never
  // depend on the process's working directory.
  std::unique_ptr<FileHost> host_ = makeFileHost(tree_.root().string());
  FileHost& files_ = *host_;
  TextStore store_;
  ChannelTable channels_{store_, files_};
};

TEST_F(ChannelHostTest, ReadsSortTableFileAcrossRefills) {
  // The first line end straddles the first refill: CR is byte 512, LF byte 513.
  const std::string first(511, 'n');
  std::string bytes = first + "\r\n" + "desc.txt\r\n";
  // Blanks around the quoted path and the comma must not reach the fields, while the quotes keep
  // the path together as one field.
  for (int i = 0; i < 100; ++i)
    bytes += "  \"C:\\FILES\\DIR" + std::to_string(i) + "\\\" , G" + std::to_string(i) + "\r\n";
  // The 0x1A byte ends the text, so the bytes behind it must never show up in a read.
  bytes +=
      "\x1a"
      "garbage";
  // Stored in mixed case and opened in lower case, so the open depends on a match that ignores
  // case.
  tree_.file("Sort.Dat", bytes);

  channels_.openForReading("sort.dat", 1);
  EXPECT_EQ(channels_.readLine(1).view(), first);
  EXPECT_EQ(channels_.atEnd(1), 0);
  // An LF forgotten at the refill would appear as the first byte of this line.
  EXPECT_EQ(channels_.readLine(1).view(), "desc.txt");
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(channels_.atEnd(1), 0) << i;
    channels_.beginFieldStatement(1);
    EXPECT_EQ(channels_.readField(1).view(), "C:\\FILES\\DIR" + std::to_string(i) + "\\");
    EXPECT_EQ(channels_.readField(1).view(), "G" + std::to_string(i));
  }
  EXPECT_EQ(channels_.atEnd(1), -1);
  channels_.closeAll();
  EXPECT_EQ(store_.channelBytes(), 0u);
}

TEST_F(ChannelHostTest, OpenRefusals) {
  tree_.directory("Sub");
  tree_.file("plain.txt", "x");
  tree_.file("twin.txt");
  // These are two separate files only where the file system distinguishes case.
  tree_.file("TWIN.txt");
  struct Case {
    std::string name;
    int error;
  };
  // A directory gives 75, an absent file in an existing directory 53, and a path through something
  // that is no directory 76. On drive D: the absolute path gives 76 but the relative one 68.
  const Case cases[] = {
      {"PLAIN.TXT", 0},     {"SUB", 75},          {"SUB\\", 75},       {"C:", 75},
      {"NODIR\\X.TXT", 76}, {"PLAIN.TXT\\X", 76}, {"MISSING.TXT", 53}, {"SUB\\MISSING.TXT", 53},
      {"TWIN.TXT", 53},  // two case-insensitive matches, no exact one
      {"D:\\X.TXT", 76},    {"D:X.TXT", 68},      {"PIPE:", 68},       {"SCRN:", 54},
      {"LPT1:", 54},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(openFails(c.name, 1), c.error) << c.name;
    EXPECT_EQ(channels_.isOpen(1), c.error == 0) << c.name;
    // Channel 1 is reused by the next case, so an open that succeeded must not stay behind.
    channels_.closeAll();
  }
  EXPECT_EQ(store_.channelBytes(), 0u);
}

TEST_F(ChannelHostTest, NullDeviceIsACharacterDeviceWithoutData) {
  // C: stands for the root of the POSIX tree, so this absolute path reaches /dev/null although the
  // current directory is the fixture's tree.
  channels_.openForReading("C:\\DEV\\NULL", 1);
  EXPECT_EQ(channels_.atEnd(1), -1);
  EXPECT_EQ(failureNumberOf([&] { (void)channels_.readLine(1); }), 62) << "/dev/null holds no line";
  channels_.closeAll();
}

TEST_F(ChannelHostTest, EndlessDeviceEndsTheLineRead) {
  // /dev/zero gives NUL bytes for ever: the read gives up instead of hanging.
  channels_.openForReading("C:\\DEV\\ZERO", 2);
  // NUL bytes are dropped and never lengthen the line, so the limit on its length alone would not
  // stop this read; the bytes passed over are limited too.
  EXPECT_EQ(failureNumberOf([&] { (void)channels_.readLine(2); }), 5) << "a line of NUL bytes that never ends";
  channels_.closeAll();
}

TEST_F(ChannelHostTest, UnreadableFile) {
  tree_.file("locked.txt", "secret\r\n");
  namespace fs = std::filesystem;
  fs::permissions(tree_.path("locked.txt"), fs::perms::none);
  // Permission bits do not bind every user, so a plain open first finds out whether the file is
  // really unreadable here.
  if (std::ifstream(tree_.path("locked.txt")).is_open()) {
    GTEST_SKIP() << "this user reads files without permission (running as root?)";
  }
  // The file exists but cannot be opened, hence 75 as for a directory and not 53 as for an absent
  // file.
  EXPECT_EQ(openFails("LOCKED.TXT", 1), 75);
  EXPECT_FALSE(channels_.isOpen(1));
}

TEST_F(ChannelHostTest, SameFileOnTwoChannels) {
  tree_.file("IN.TXT", "one\r\ntwo\r\n");
  channels_.openForReading("in.txt", 1);
  // The bare name and the shaped path lead to the same file, yet each channel keeps its own
  // reading position: two lines read on channel 1 leave channel 2 at the first.
  channels_.openForReading(shapePath("IN.TXT", files_), 2);
  EXPECT_EQ(channels_.readLine(1).view(), "one");
  EXPECT_EQ(channels_.readLine(1).view(), "two");
  EXPECT_EQ(channels_.readLine(2).view(), "one");
  EXPECT_EQ(channels_.atEnd(1), -1);
  EXPECT_EQ(channels_.atEnd(2), 0);
}

TEST(PosixFileHost, CurrentDirectoryOfDriveC) {
  // Without an argument the host takes the process's working directory, unlike the fixture, which
  // passes its tree's root.
  const std::unique_ptr<FileHost> files = makeFileHost();
  EXPECT_EQ(files->currentDirectory('C'), dosPathOf(std::filesystem::current_path().string()));
  // A drive without a current directory gives no value rather than an empty path.
  EXPECT_EQ(files->currentDirectory('D'), std::nullopt);
  EXPECT_EQ(files->currentDirectory('c'), std::nullopt) << "drives come upper-cased";
}

}  // namespace
}  // namespace darvelo
