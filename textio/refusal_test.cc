#include "textio/refusal.h"

#include <gtest/gtest.h>

#include <string>

namespace darvelo {
namespace {

// A check answers with a refusal or none, never with a text that might be
// empty: even a reason lost on the way still refuses the move.
TEST(Refusal, NoneLetsTheMoveGoOnAndEveryReasonStopsIt) {
  EXPECT_FALSE(Refusal());
  EXPECT_EQ(Refusal().why(), "");
  EXPECT_TRUE(Refusal("it is not there"));
  EXPECT_EQ(Refusal("it is not there").why(), "it is not there");
  EXPECT_TRUE(Refusal(std::string()));
  EXPECT_EQ(Refusal(std::string()).why(), "refused for no stated reason");
}

}  // namespace
}  // namespace darvelo
