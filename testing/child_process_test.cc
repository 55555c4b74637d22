// The child launcher that the end-to-end tests rest on: what a child is
// given and what is kept of it.
#include "testing/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "testing/temp_tree.h"

namespace darvelo::testing {
namespace {

TEST(ChildProcess, GetsItsDirectoryEnvironmentAndInputAndKeepsWhatItWrote) {
  TempTree tree;
  tree.file("input", "typed\n");
  // The variable is set in this process, so the child would inherit it but for the empty value in
  // the launch. The shell's ${NAME-removed} form gives "removed" only for an unset name, so a
  // variable left set but empty would print nothing there and fail the test.
  ASSERT_EQ(::setenv("DARVELO_TEST_REMOVED", "still here", 1), 0);
  const ProgramResult run = runProgram(
      {{"sh", "-c", "pwd; echo \"$DARVELO_TEST_ADDED/${DARVELO_TEST_REMOVED-removed}\"; cat; echo fault >&2; exit 3"},
       {{"DARVELO_TEST_ADDED", "added"}, {"DARVELO_TEST_REMOVED", ""}},
       tree.root(),
       tree.path("input"),
       {}});
  ::unsetenv("DARVELO_TEST_REMOVED");
  EXPECT_EQ(run.output, tree.root().string() + "\nadded/removed\ntyped\n");
  EXPECT_EQ(run.errors, "fault\n");
  EXPECT_EQ(run.exitStatus, 3);
}

TEST(ChildProcess, ExitStatusAsAShellGivesIt) {
  // A child ended by a signal counts as 128 plus the signal's number, so SIGTERM (15) gives 143. A
  // refused set-up, a missing directory and a missing input give 126, a missing program 127.
  const struct {
    Launch launch;
    int exitStatus;
  } cases[] = {
      {{{"sh", "-c", "kill -TERM $$"}, {}, {}, "/dev/null", {}}, 128 + SIGTERM},
      {{{"sh", "-c", "exit 0"}, {}, {}, "/dev/null", [] { return false; }}, 126},  // the set-up refused
      {{{"sh", "-c", "exit 0"}, {}, "/nonexistent", "/dev/null", {}}, 126},
      {{{"sh", "-c", "exit 0"}, {}, {}, "/nonexistent", {}}, 126},
      {{{"/nonexistent/program"}, {}, {}, "/dev/null", {}}, 127},
  };
  for (const auto& c : cases) EXPECT_EQ(runProgram(c.launch).exitStatus, c.exitStatus) << c.launch.argv.back();
}

TEST(ChildProcess, KilledWhileRunningAndNotAfter) {
  ChildProcess child({{"sleep", "30"}, {}, {}, "/dev/null", {}});
  EXPECT_FALSE(child.ended());
  EXPECT_TRUE(child.kill());
  EXPECT_EQ(child.wait().exitStatus, 128 + SIGKILL);
  EXPECT_TRUE(child.ended());
  // wait() has collected the child by now, so its process number may already belong to another
  // process.
  EXPECT_FALSE(child.kill()) << "a child waited for is no longer there to kill";
}

}  // namespace
}  // namespace darvelo::testing
