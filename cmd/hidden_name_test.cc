#include "cmd/hidden_name.h"

#include <gtest/gtest.h>

namespace darvelo {
namespace {

TEST(HiddenName, MadeNamesHaveTheShape) {
  for (const std::uint64_t random : {std::uint64_t{0}, std::uint64_t{0x0123456789abcdef}, ~std::uint64_t{0}}) {
    const std::string name = hiddenNewFileName(random);
    EXPECT_TRUE(isHiddenNewFileName(name)) << name;
  }
  EXPECT_EQ(hiddenNewFileName(0x0123456789abcdef), ".darvelo-cmd.0123456789abcdef~");
  EXPECT_EQ(heldUploadName(0x0123456789abcdef), ".darvelo-cmd-held.0123456789abcdef~");
  EXPECT_TRUE(isHeldUploadName(heldUploadName(~std::uint64_t{0})));
}

// A new file's hidden name and a held upload's are never taken for each other.
TEST(HiddenName, AHeldUploadsNameIsNoNewFilesName) {
  EXPECT_FALSE(isHeldUploadName(hiddenNewFileName(0x0123456789abcdef)));
  EXPECT_FALSE(isHiddenNewFileName(heldUploadName(0x0123456789abcdef)));
  for (const char* name : {".darvelo-cmd-held.0123456789abcdef", ".darvelo-cmd-held.0123456789ABCDEF~",
                           ".darvelo-cmd-held.0123456789abcde~", "x.darvelo-cmd-held.0123456789abcdef~"}) {
    EXPECT_FALSE(isHeldUploadName(name)) << name;
  }
}

TEST(HiddenName, NothingElseHasIt) {
  for (const char* name : {
           ".darvelo-cmd.0123456789abcdef",    // an upload's plain name of the old shape
           ".darvelo-cmd.0123456789ABCDEF~",   // upper-case digits
           ".darvelo-cmd.0123456789abcde~",    // one digit short
           ".darvelo-cmd.0123456789abcdef0~",  // one digit more
           ".darvelo-cmd.0123456789abcdeg~",   // no hexadecimal digit
           ".darvelo-cmd.0123456789abcdef~~",  // more after it
           "x.darvelo-cmd.0123456789abcdef~",  // more before it
           ".darvelo-cmd.12345.1",             // a temporary of an earlier shape
           "",
       }) {
    EXPECT_FALSE(isHiddenNewFileName(name)) << name;
  }
}

}  // namespace
}  // namespace darvelo
