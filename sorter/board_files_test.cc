// The host's BoardFiles on real files: the comparison of two files' bytes,
// which reads only their data, with holes read as zeros, and refuses a file
// that is no longer the one checked.
#include "sorter/board_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "host/host.h"
#include "testing/temp_tree.h"

namespace darvelo {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Writes `bytes` at `offset` of the file `path`, made `size` bytes long (the rest holes).
void writeAt(const std::string& path, std::uint64_t size, std::uint64_t offset, const std::string& bytes) {
  // There is no O_TRUNC, so a second call on the same path keeps what the first one wrote; the
  // cases with data at both ends rely on that.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  // Growing the file this way leaves a hole on file systems that support them. Calls for one file
  // pass the same size, as a smaller one would cut off earlier data.
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Each case builds two files and states whether they should compare equal. The pairs vary the
// bytes and the layout of holes separately, so a comparison of layouts alone would fail.
TEST(BoardFiles, SameBytesReadsDataAndTakesHolesForZeros) {
  struct Case {
    const char* name;
    std::function<void(const std::string& a, const std::string& b)> make;
    bool same;
  };
  // At 8 GiB the offsets near the end do not fit in 32 bits either.
  const std::uint64_t big = 8 * 1024 * kMiB;  // sparse: nearly all of it holes
  const Case cases[] = {
      {"the same data apart by holes",
       [&](const std::string& a, const std::string& b) {
         writeAt(a, big, 0, "begin");
         writeAt(a, big, big - 3, "end");
         writeAt(b, big, 0, "begin");
         writeAt(b, big, big - 3, "end");
       },
       true},
      {"one byte apart at the far end",
       [&](const std::string& a, const std::string& b) {
         writeAt(a, big, 0, "begin");
         writeAt(a, big, big - 3, "end");
         writeAt(b, big, 0, "begin");
         // Only the very last byte differs, at offset big - 1, so a comparison that stops early
         // would call the files equal.
         writeAt(b, big, big - 3, "enD");
       },
       false},
      {"zeros written where the other has a hole",
       [&](const std::string& a, const std::string& b) {
         writeAt(a, 4 * kMiB, 3 * kMiB, "tail");
         // The written zeros end at 3 MiB, so "tail" lands where the other file has it and the
         // contents agree.
         writeAt(b, 4 * kMiB, 0, std::string(3 * kMiB, '\0') + "tail");
       },
       true},
      {"data where the other has a hole",
       [&](const std::string& a, const std::string& b) {
         writeAt(a, 4 * kMiB, 3 * kMiB, "tail");
         // The "x" stands at 1 MiB, and 1 MiB + 1 + (2 MiB - 1) puts "tail" at 3 MiB again: that
         // one byte is the whole difference.
         writeAt(b, 4 * kMiB, 0, std::string(kMiB, '\0') + "x" + std::string(2 * kMiB - 1, '\0') + "tail");
       },
       false},
      {"a hole where the other has data, the other way round",
       [&](const std::string& a, const std::string& b) {
         writeAt(a, 4 * kMiB, 0, std::string(kMiB, '\0') + "x" + std::string(2 * kMiB - 1, '\0') + "tail");
         writeAt(b, 4 * kMiB, 3 * kMiB, "tail");
       },
       false},
      {"the same bytes, no holes",
       [&](const std::string& a, const std::string& b) {
         // The extra 5 bytes keep the length off a block boundary, so the end of the data is a
         // partial block.
         writeAt(a, 3 * kMiB + 5, 0, std::string(3 * kMiB + 5, 'q'));
         writeAt(b, 3 * kMiB + 5, 0, std::string(3 * kMiB + 5, 'q'));
       },
       true},
      {"all holes",
       [&](const std::string& a, const std::string& b) {
         // Writing no bytes still creates the file and sets its size, leaving no data in it to
         // find.
         writeAt(a, big, 0, "");
         writeAt(b, big, 0, "");
       },
       true},
      {"empty",
       [&](const std::string& a, const std::string& b) {
         writeAt(a, 0, 0, "");
         writeAt(b, 0, 0, "");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case matters because writeAt does not truncate: bytes of an earlier case
    // would show through.
    const testing::TempTree tree;
    const std::unique_ptr<BoardFiles> files = makeBoardFiles(tree.root().string());
    const std::string a = tree.path("a");
    const std::string b = tree.path("b");
    c.make(a, b);
    // The facts are taken after both files are finished, since sameBytes refuses a file that
    // changed after its facts were read.
    const FileFacts factsA = files->entryFacts(a);
    const FileFacts factsB = files->entryFacts(b);
    EXPECT_EQ(files->sameBytes(a, factsA, b, factsB), c.same);
    // The answer must not depend on which file comes first.
    EXPECT_EQ(files->sameBytes(b, factsB, a, factsA), c.same);
  }
}

TEST(BoardFiles, SameBytesRefusesAFileThatIsNoLongerTheOneChecked) {
  const testing::TempTree tree;
  const std::unique_ptr<BoardFiles> files = makeBoardFiles(tree.root().string());
  tree.file("a", "the upload");
  tree.file("b", "the upload");
  const FileFacts a = files->entryFacts(tree.path("a"));
  const FileFacts b = files->entryFacts(tree.path("b"));
  // This has to hold first, or the refusals below could have some other cause.
  ASSERT_TRUE(files->sameBytes(tree.path("a"), a, tree.path("b"), b));
  // Rewritten in place with the same bytes: its change time says it is not the file checked.
  ::usleep(10000);
  // The pause before this write keeps it from falling into the same tick of a coarse file clock,
  // which could leave the change time equal.
  tree.file("b", "the upload");
  EXPECT_FALSE(files->sameBytes(tree.path("a"), a, tree.path("b"), b));
  // With fresh facts the same files compare equal again, so the stale facts alone caused the
  // refusal.
  EXPECT_TRUE(files->sameBytes(tree.path("a"), a, tree.path("b"), files->entryFacts(tree.path("b"))));
  std::filesystem::create_symlink(tree.path("a"), tree.path("link"));
  // targetFacts follows the link and describes the regular file "a", so the facts fit the target
  // and the refusal must come from the link itself.
  EXPECT_FALSE(files->sameBytes(tree.path("a"), a, tree.path("link"), files->targetFacts(tree.path("link"))))
      << "a link is not read through";
}

TEST(BoardFiles, AFileHeldOpenForWritingIsTold) {
  const testing::TempTree tree;
  const std::unique_ptr<BoardFiles> files = makeBoardFiles(tree.root().string());
  tree.file("copy", "bytes");
  EXPECT_EQ(files->writersOf(tree.path("copy")), Writers::kNone);
  // Opening for writing is enough to count as a writer, even in the asking process and with
  // nothing written.
  const int writer = ::open(tree.path("copy").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(files->writersOf(tree.path("copy")), Writers::kSome);
  ::close(writer);
  EXPECT_EQ(files->writersOf(tree.path("copy")), Writers::kNone);
  EXPECT_TRUE(files->syncFileAndDirectory(tree.path("copy")));
  // A missing file is reported as false.
  EXPECT_FALSE(files->syncFileAndDirectory(tree.path("none")));
}

}  // namespace
}  // namespace darvelo
