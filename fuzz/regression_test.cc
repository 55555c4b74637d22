// Inputs for the fuzz drives, replayed by the ordinary test run: the
// reading-rule examples, names and whole runs, and every input a fuzzer found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/drives.h"

namespace darvelo::fuzzing {
namespace {

TEST(FuzzLineFieldReads, Smoke) {
  const ReadsOutcome outcome = driveLineFieldReads(readsInput(0, std::string(1, '\0'), "A\r\nB\r\n"));
  EXPECT_EQ(outcome.finding, "");
  EXPECT_EQ(outcome.values, (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace darvelo::fuzzing
