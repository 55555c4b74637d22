#include "host/posix/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/posix/owned_descriptor.h"
#include "testing/pseudo_terminal.h"

namespace darvelo {
namespace {

using testing::PseudoTerminal;

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// Runs `body` in a child whose standard input and output are `terminal`'s
// slave; its wait status. The body's exit status tells what it found wrong.
int runInChild(const PseudoTerminal& terminal, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::dup2(terminal.slave(), STDIN_FILENO);
    ::dup2(terminal.slave(), STDOUT_FILENO);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The modes the keyboard device is opened in: a second hold of the same terminal.
void keyboardDeviceModes(termios& modes) {
  modes.c_lflag &= static_cast<tcflag_t>(~ICANON);
  modes.c_iflag &= static_cast<tcflag_t>(~ICRNL);
}

void rawModes(termios& modes) { ::cfmakeraw(&modes); }

TEST(TerminalSession, ADeathBySignalPutsBackEveryHeldTerminalAsFoundAndTheScreen) {
  for (const int signal : {SIGQUIT, SIGABRT}) {
    SCOPED_TRACE(signal);
    PseudoTerminal console;
    PseudoTerminal serialLine;  // a terminal other than standard input
    ASSERT_TRUE(console.ready() && serialLine.ready());
    const termios consoleBefore = console.modes();
    const termios lineBefore = serialLine.modes();

    const int status = runInChild(console, [&] {
      TerminalSession session;
      // Held after the session: these find the program's modes, not the modes the run was started in.
      TerminalModeHold device(STDIN_FILENO, keyboardDeviceModes);
      TerminalModeHold line(serialLine.slave(), rawModes);
      if (!session.inputHeld() || !device.active() || !line.active()) return 10;
      ::raise(signal);
      return 11;  // still alive
    });

    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(sameModes(console.modes(), consoleBefore));
    EXPECT_TRUE(sameModes(serialLine.modes(), lineBefore));
    EXPECT_EQ(::fcntl(console.slave(), F_GETFL) & O_ASYNC, 0);
    // The terminal's full scrolling region, auto-wrap, the cursor mark, a fresh line.
    EXPECT_EQ(console.output(), "\x1b[r\x1b[?7h\x1b[?25h\r\n");
  }
}

// What the child finds wrong with its signal dispositions, one bit each.
int handlerOf(int signal) {
  struct sigaction now {};
  ::sigaction(signal, nullptr, &now);
  return now.sa_handler == SIG_DFL ? 0 : now.sa_handler == SIG_IGN ? 1 : 2;
}

TEST(TerminalSession, TheDestructorPutsBackModesFlagsAndSignalsAsFound) {
  PseudoTerminal console;
  ASSERT_TRUE(console.ready());
  const termios before = console.modes();

  const int status = runInChild(console, [&] {
    // The run was started with SIGQUIT and SIGTERM ignored; the rest at their defaults.
    ::signal(SIGQUIT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    int wrong = 0;
    {
      TerminalSession session;
      if (handlerOf(SIGQUIT) != 1) wrong |= 1;  // a fatal signal found ignored stays ignored
      if (handlerOf(SIGTERM) != 2 || handlerOf(SIGINT) != 2 || handlerOf(SIGPIPE) != 1) wrong |= 2;
      session.suspendForCommand();
      if (handlerOf(SIGINT) != 1) wrong |= 4;
      session.resumeAfterCommand();
      if (handlerOf(SIGINT) != 2) wrong |= 8;
      const termios mine = [] {
        termios now{};
        ::tcgetattr(STDIN_FILENO, &now);
        return now;
      }();
      // The session took the terminal: its modes, and a SIGIO for each key byte.
      if ((mine.c_lflag & (ICANON | ECHO)) != 0 || (::fcntl(STDIN_FILENO, F_GETFL) & O_ASYNC) == 0) wrong |= 16;
    }
    if (handlerOf(SIGQUIT) != 1 || handlerOf(SIGTERM) != 1) wrong |= 64;
    for (const int signal : {SIGINT, SIGHUP, SIGIO, SIGPIPE, SIGABRT}) {
      if (handlerOf(signal) != 0) wrong |= 128;
    }
    return wrong;
  });

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(sameModes(console.modes(), before));
  EXPECT_EQ(::fcntl(console.slave(), F_GETFL) & O_ASYNC, 0);
  EXPECT_EQ(console.output(), "");  // a clean end leaves the screen to the display
}

// Runs `body` as runInChild does, in a process group of its own (so that the
// suspend key's stop is not dropped as in an orphaned group); each time the
// child stops, `whileStopped` looks at the terminal and the child is continued.
int runStoppingChild(const PseudoTerminal& terminal, const std::function<int()>& body,
                     const std::function<void()>& whileStopped, int* stops) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::dup2(terminal.slave(), STDIN_FILENO);
    ::dup2(terminal.slave(), STDOUT_FILENO);
    ::_exit(body());
  }
  int status = 0;
  for (;;) {
    if (::waitpid(child, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (!WIFSTOPPED(status)) return status;
    ++*stops;
    whileStopped();
    ::kill(child, SIGCONT);
  }
}

termios standardInputModes() {
  termios now{};
  ::tcgetattr(STDIN_FILENO, &now);
  return now;
}

// The suspend key: recorded while the program has the terminal and obeyed by
// stopUntilContinued, which stops with the modes found; while a command runs
// the handler stops at once with the command's modes given back as found, the
// scrolling region reset, and the command's modes (no output flow control) again after.
TEST(TerminalSession, TheSuspendKeyStopsWithTheModesFoundAndTakesTheTerminalAgainWhenContinued) {
  PseudoTerminal console;
  ASSERT_TRUE(console.ready());
  const termios before = console.modes();
  ASSERT_NE(before.c_iflag & IXON, 0u) << "a terminal with output flow control to start from";
  std::vector<bool> foundWhileStopped;
  std::string outputWhileStopped;
  int stops = 0;
  const int status = runStoppingChild(
      console,
      [] {
        int wrong = 0;
        TerminalSession session;
        const termios mine = standardInputModes();
        ::raise(SIGTSTP);  // caught: only recorded
        StopArrivals taken = session.takeStops();
        if (!taken.stopAsked || taken.continued) wrong |= 1;
        session.stopUntilContinued();  // the first stop
        if (!sameModes(standardInputModes(), mine)) wrong |= 2;
        if (session.stopsWaiting()) wrong |= 4;  // its continue is taken with it
        session.suspendForCommand();
        if ((standardInputModes().c_iflag & IXON) != 0) wrong |= 8;
        ::raise(SIGTSTP);  // the second stop, at once
        if ((standardInputModes().c_iflag & IXON) != 0 || (standardInputModes().c_lflag & ICANON) == 0) wrong |= 16;
        session.resumeAfterCommand();
        if (!session.stoppedDuringCommand() || !sameModes(standardInputModes(), mine)) wrong |= 32;
        taken = session.takeStops();
        if (taken.stopAsked || taken.continued) wrong |= 64;
        return wrong;
      },
      [&] {
        foundWhileStopped.push_back(sameModes(console.modes(), before));
        outputWhileStopped += console.output() + "|";
      },
      &stops);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(stops, 2);
  EXPECT_EQ(foundWhileStopped, (std::vector<bool>{true, true}));
  // Only the stop during a command writes: the scrolling region, the cursor kept.
  EXPECT_EQ(outputWhileStopped,
            "|\x1b"
            "7\x1b[r\x1b"
            "8|");
  EXPECT_TRUE(sameModes(console.modes(), before));
}

}  // namespace
}  // namespace darvelo
