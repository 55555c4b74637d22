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
