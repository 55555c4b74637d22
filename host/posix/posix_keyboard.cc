#include "host/posix/posix_keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace darvelo {

namespace {

// What the signal handlers write. A handler can reach nothing but a static,
// so this is the one piece of state outside the run context; it only ever
// holds flags and the self-pipe's write end.
struct SignalFlags {
  std::atomic<bool> waiting{false};
  std::atomic<int> interrupts{0};
  std::atomic<bool> terminate{false};
  std::atomic<int> wakeFd{-1};
  std::atomic<int> wakeReadFd{-1};  // the self-pipe's read end, for waits elsewhere in the host layer
};
SignalFlags gSignals;

// What a run that dies of a fatal signal (Ctrl+\, an abort) must still put
// back: the terminal's modes as found. Written once before the terminal is
// taken, read only by the fatal-signal handler.
struct FoundTerminal {
  termios modes{};
  int flags = -1;
  std::atomic<bool> taken{false};
};
FoundTerminal gFound;

constexpr int kFatalSignals[] = {SIGQUIT, SIGABRT};

void onFatalSignal(int signal) {
  if (gFound.taken.load()) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &gFound.modes);
    if (gFound.flags >= 0) ::fcntl(STDIN_FILENO, F_SETFL, gFound.flags);
  }
  if (::isatty(STDOUT_FILENO) == 1) {
    // Whole-screen scrolling, auto-wrap on, the cursor mark shown.
    constexpr char kScreenBack[] = "\x1b[r\x1b[?7h\x1b[?25h\r\n";
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, kScreenBack, sizeof kScreenBack - 1);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void onSignal(int signal) {
  const int savedErrno = errno;
  switch (signal) {
    case SIGINT: gSignals.interrupts.fetch_add(1); break;
    case SIGHUP:
    case SIGTERM: gSignals.terminate.store(true); break;
    default: break;  // SIGIO: a key byte arrived
  }
  gSignals.waiting.store(true);
  const int fd = gSignals.wakeFd.load();
  if (fd >= 0) {
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGIO};

class PosixKeyboard final : public KeyboardHost {
 public:
  PosixKeyboard() {
    inputIsTerminal_ = ::isatty(STDIN_FILENO) == 1;
    outputIsTerminal_ = ::isatty(STDOUT_FILENO) == 1;
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) == 0) {
      gSignals.wakeFd.store(wakePipe_[1]);
      gSignals.wakeReadFd.store(wakePipe_[0]);
    }

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i) {
      ::sigaction(kWatchedSignals[i], &action, &savedActions_[i]);
    }
    struct sigaction fatal {};
    fatal.sa_handler = onFatalSignal;
    sigemptyset(&fatal.sa_mask);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
      ::sigaction(kFatalSignals[i], nullptr, &savedFatalActions_[i]);
      // A signal the run was started ignoring stays ignored.
      if (savedFatalActions_[i].sa_handler != SIG_IGN) ::sigaction(kFatalSignals[i], &fatal, nullptr);
    }
    // A reader that went away must not kill the run between a copy and its delete.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &savedPipeAction_);

    if (inputIsTerminal_ && ::tcgetattr(STDIN_FILENO, &foundModes_) == 0) {
      haveFoundModes_ = true;
      foundFlags_ = ::fcntl(STDIN_FILENO, F_GETFL);
      gFound.modes = foundModes_;
      gFound.flags = foundFlags_;
      programModes_ = foundModes_;
      programModes_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      programModes_.c_lflag |= ISIG;  // Ctrl+C stays the break key, as SIGINT
      programModes_.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);  // Ctrl+S is the pause key
      programModes_.c_cc[VMIN] = 1;
      programModes_.c_cc[VTIME] = 0;
      programModes_.c_cc[VSUSP] = _POSIX_VDISABLE;  // no suspend with the terminal in our modes
      takeTerminal();
    }
  }

  ~PosixKeyboard() override { restore(); }

  bool eventsWaiting() const noexcept override {
    return gSignals.waiting.load(std::memory_order_relaxed) || !keyBytesSignalled_;
  }

  KeyArrivals collect() override {
    gSignals.waiting.store(false);
    drainWakePipe();
    KeyArrivals arrivals;
    arrivals.interrupts = gSignals.interrupts.exchange(0);
    arrivals.terminate = gSignals.terminate.load();
    if (inputIsTerminal_ && haveFoundModes_) readAvailable(arrivals.bytes);
    return arrivals;
  }

  void waitForInput() override {
    pollfd fds[2] = {{wakePipe_[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t count = inputIsTerminal_ ? 2 : 1;
    while (::poll(fds, count, -1) < 0 && errno == EINTR) {
    }
    gSignals.waiting.store(true);
  }

  bool consoleBothWays() const override { return inputIsTerminal_ && outputIsTerminal_; }

  void emptyInput() override {
    if (inputIsTerminal_) ::tcflush(STDIN_FILENO, TCIFLUSH);
  }

  void waitForOneKey() override {
    if (!inputIsTerminal_ || !haveFoundModes_) return;
    drainWakePipe();
    gSignals.interrupts.store(0);
    for (;;) {
      if (gSignals.terminate.load() || gSignals.interrupts.load() > 0) return;
      pollfd fds[2] = {{wakePipe_[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        char byte;
        [[maybe_unused]] const auto got = ::read(STDIN_FILENO, &byte, 1);
        return;  // a key, or a terminal that is gone
      }
      drainWakePipe();
    }
  }

  void suspendForCommand() override {
    giveTerminalBack();
    // The command gets the break and quit keys; a break meant for it must not end our run.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &commandInterrupt_);
    ::sigaction(SIGQUIT, &ignore, &commandQuit_);
  }

  void resumeAfterCommand() override {
    ::sigaction(SIGINT, &commandInterrupt_, nullptr);
    ::sigaction(SIGQUIT, &commandQuit_, nullptr);
    if (haveFoundModes_) takeTerminal();
  }

  void restore() override {
    if (restored_) return;
    restored_ = true;
    giveTerminalBack();
    for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i) {
      ::sigaction(kWatchedSignals[i], &savedActions_[i], nullptr);
    }
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
      ::sigaction(kFatalSignals[i], &savedFatalActions_[i], nullptr);
    }
    ::sigaction(SIGPIPE, &savedPipeAction_, nullptr);
    gSignals.wakeFd.store(-1);
    gSignals.wakeReadFd.store(-1);
    for (int& fd : wakePipe_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }

 private:
  void takeTerminal() {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &programModes_);
    // Each key byte raises SIGIO, so a statement check only tests a flag.
    keyBytesSignalled_ = foundFlags_ >= 0 && ::fcntl(STDIN_FILENO, F_SETOWN, ::getpid()) == 0 &&
                         ::fcntl(STDIN_FILENO, F_SETFL, foundFlags_ | O_ASYNC) == 0;
    terminalTaken_ = true;
    gFound.taken.store(true);
    gSignals.waiting.store(true);  // bytes typed before now raised no SIGIO
  }

  void giveTerminalBack() {
    if (!terminalTaken_) return;
    terminalTaken_ = false;
    gFound.taken.store(false);
    if (foundFlags_ >= 0) ::fcntl(STDIN_FILENO, F_SETFL, foundFlags_);
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &foundModes_);
    keyBytesSignalled_ = true;  // nothing to look at while the terminal is not ours
  }

  void readAvailable(std::string& bytes) {
    for (;;) {
      pollfd fd{STDIN_FILENO, POLLIN, 0};
      if (::poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN)) return;
      char buffer[256];
      const auto got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) return;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  }

  void drainWakePipe() {
    if (wakePipe_[0] < 0) return;
    char buffer[64];
    while (::read(wakePipe_[0], buffer, sizeof buffer) > 0) {
    }
  }

  bool inputIsTerminal_ = false;
  bool outputIsTerminal_ = false;
  bool haveFoundModes_ = false;
  bool terminalTaken_ = false;
  bool keyBytesSignalled_ = true;  // false: no SIGIO, so every check looks at the terminal
  bool restored_ = false;
  int foundFlags_ = -1;
  int wakePipe_[2] = {-1, -1};
  termios foundModes_{};
  termios programModes_{};
  struct sigaction savedActions_[std::size(kWatchedSignals)] {};
  struct sigaction savedFatalActions_[std::size(kFatalSignals)] {};
  struct sigaction savedPipeAction_ {};
  struct sigaction commandInterrupt_ {};
  struct sigaction commandQuit_ {};
};

}  // namespace

std::unique_ptr<KeyboardHost> startPosixKeyboard() { return std::make_unique<PosixKeyboard>(); }

int signalWakeDescriptor() { return gSignals.wakeReadFd.load(); }

}  // namespace darvelo
