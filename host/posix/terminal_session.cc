#include "host/posix/terminal_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>

namespace darvelo {

namespace {

// What puts the screen back when the run dies of a signal with the console's
// modes still set: the whole screen scrolling again (DECSTBM without
// parameters), auto-wrap on (DECAWM set), the cursor mark shown (DECTCEM
// set), and the shell's prompt on a line of its own.
constexpr char kScreenResetBytes[] =
    "\x1b[r"     // DECSTBM: the terminal's own full scrolling region
    "\x1b[?7h"   // DECAWM set
    "\x1b[?25h"  // DECTCEM set
    "\r\n";

// What gives the scrolling region back when the process stops while a
// command has the terminal (its modes and the rest are the command's): the
// cursor stays where the command left it (DECSTBM homes it).
constexpr char kRegionResetBytes[] =
    "\x1b"
    "7"       // DECSC
    "\x1b[r"  // DECSTBM: the terminal's own full scrolling region
    "\x1b"
    "8";  // DECRC

// Recorded for the keyboard: the break key, the two that end the run, and a key byte's arrival.
constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGIO};
// The suspend key, obeyed at the next statement check (at once while a command runs).
constexpr int kStopSignal[] = {SIGTSTP};
constexpr int kContinueSignal[] = {SIGCONT};
// Fatal: the terminal is put back before the run dies of them.
constexpr int kFatalSignals[] = {SIGQUIT, SIGABRT};
constexpr int kPipeSignal[] = {SIGPIPE};
// The command's own break and quit keys.
constexpr int kCommandKeySignals[] = {SIGINT, SIGQUIT};

// A terminal whose modes a hold has changed, for the crash handler.
struct HeldTerminal {
  bool claimed = false;           // by a hold; changed only outside handlers
  unsigned order = 0;             // when it was claimed: later holds are put back first
  std::atomic<bool> held{false};  // while its changed modes may stand
  int fd = -1;
  termios found{};
};

constexpr std::size_t kHeldTerminals = 8;

// The one piece of process-wide state: what the signal handlers read and
// write. A handler can reach nothing but a static; this holds only flags, the
// wake pipe's ends and what a crash must put back.
struct SessionSignals {
  std::atomic<bool> waiting{false};
  std::atomic<int> interrupts{0};
  std::atomic<bool> terminate{false};
  std::atomic<int> wakeWriteFd{-1};
  std::atomic<int> wakeReadFd{-1};
  std::atomic<int> foundInputFlags{-1};  // standard input's status flags while the session has changed them
  std::atomic<bool> stopAsked{false};    // SIGTSTP came while the program had the terminal
  std::atomic<bool> continued{false};    // SIGCONT came: the process went on after a stop
  std::atomic<bool> commandRuns{false};  // a command has the terminal: a stop is made at once
  std::atomic<bool> outputIsTerminal{false};
  // Standard input's modes as found and as a command has them, while it does.
  std::atomic<bool> inputForCommand{false};
  termios inputFound{};
  termios inputCommandModes{};
  unsigned lastOrder = 0;
  HeldTerminal held[kHeldTerminals];
};
SessionSignals gSession;

int claimHeldTerminal(int fd, const termios& found) {
  for (std::size_t i = 0; i < kHeldTerminals; ++i) {
    HeldTerminal& slot = gSession.held[i];
    if (slot.claimed) continue;
    slot.claimed = true;
    slot.order = ++gSession.lastOrder;
    slot.fd = fd;
    slot.found = found;
    return static_cast<int>(i);
  }
  return -1;
}

// Puts back the modes of every held terminal, the latest hold first, so that a
// terminal held twice ends in the modes it was first found in. Only calls
// that a signal handler may make.
void putTerminalsBack() {
  unsigned below = UINT_MAX;
  for (;;) {
    const HeldTerminal* next = nullptr;
    for (const HeldTerminal& slot : gSession.held) {
      if (slot.held.load() && slot.order < below && (next == nullptr || slot.order > next->order)) next = &slot;
    }
    if (next == nullptr) break;
    ::tcsetattr(next->fd, TCSANOW, &next->found);
    below = next->order;
  }
  if (const int flags = gSession.foundInputFlags.load(); flags >= 0) ::fcntl(STDIN_FILENO, F_SETFL, flags);
}

void onFatalSignal(int signal) {
  putTerminalsBack();
  if (::isatty(STDOUT_FILENO) == 1) {
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, kScreenResetBytes, sizeof kScreenResetBytes - 1);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void wake() {
  gSession.waiting.store(true);
  const int fd = gSession.wakeWriteFd.load();
  if (fd >= 0) {
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
  }
}

// Stops the process as the suspend key does when nobody catches it, in a
// handler of SIGTSTP or outside one, and returns once it is continued. Only
// calls that a signal handler may make.
void stopAsTheSuspendKeyDoes() {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  struct sigaction ours {};
  ::sigaction(SIGTSTP, &standard, &ours);
  ::raise(SIGTSTP);
  // Within the handler SIGTSTP is blocked: the stop comes as it is let through.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigset_t before;
  ::sigprocmask(SIG_UNBLOCK, &stop, &before);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(SIGTSTP, &ours, nullptr);
}

void onStopSignal(int) {
  const int savedErrno = errno;
  if (gSession.commandRuns.load()) {
    // The command has the terminal in its modes, and the suspend key stops it
    // too: the program stops with it, the scrolling region given back.
    const bool modes = gSession.inputForCommand.load();
    if (modes) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSession.inputFound);
    if (gSession.outputIsTerminal.load()) {
      [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, kRegionResetBytes, sizeof kRegionResetBytes - 1);
    }
    stopAsTheSuspendKeyDoes();
    if (modes) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSession.inputCommandModes);
  } else {
    gSession.stopAsked.store(true);
  }
  wake();
  errno = savedErrno;
}

void onContinueSignal(int) {
  const int savedErrno = errno;
  gSession.continued.store(true);
  wake();
  errno = savedErrno;
}

void onSignal(int signal) {
  const int savedErrno = errno;
  switch (signal) {
    case SIGINT:
      gSession.interrupts.fetch_add(1);
      break;
    case SIGHUP:
    case SIGTERM:
      gSession.terminate.store(true);
      break;
    default:
      break;  // SIGIO: a key byte arrived
  }
  wake();
  errno = savedErrno;
}

// The program's modes of the terminal on standard input.
void programModes(termios& modes) {
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.c_lflag |= ISIG;                                  // Ctrl+C stays the break key, as SIGINT
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);  // Ctrl+S is the pause key
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
}

// A command's modes of the terminal: those found, without output flow
// control, so that the pause key typed meanwhile waits in the input for the
// program instead of stopping the output.
void withoutFlowControl(termios& modes) { modes.c_iflag &= ~static_cast<tcflag_t>(IXON); }

}  // namespace

TerminalModeHold::TerminalModeHold(int fd, void (*adjust)(termios&)) : fd_(fd) {
  if (::tcgetattr(fd_, &foundModes_) != 0) return;
  found_ = true;
  changed_ = foundModes_;
  adjust(changed_);
  forCommand_ = foundModes_;
  withoutFlowControl(forCommand_);
  slot_ = claimHeldTerminal(fd_, foundModes_);
  takeAgain();
}

TerminalModeHold::~TerminalModeHold() {
  if (active_) set(TCSANOW, foundModes_, false);
  if (slot_ >= 0) gSession.held[slot_].claimed = false;
}

void TerminalModeHold::giveBack() {
  if (active_) set(TCSADRAIN, foundModes_, false);
}

void TerminalModeHold::giveToCommand() {
  if (found_) set(TCSADRAIN, forCommand_, true);
}

void TerminalModeHold::takeAgain() {
  if (found_) set(TCSANOW, changed_, true);
}

void TerminalModeHold::set(int when, const termios& modes, bool changed) {
  // Marked held before the change and unmarked only after its undoing (or its
  // failure), so that a crash in between still finds the modes to put back.
  if (changed && slot_ >= 0) gSession.held[slot_].held.store(true);
  const bool done = ::tcsetattr(fd_, when, &modes) == 0;
  active_ = changed && done;
  if (slot_ >= 0) gSession.held[slot_].held.store(active_);
}

TerminalSession::TerminalSession() : waiting_(gSession.waiting) {
  inputIsTerminal_ = ::isatty(STDIN_FILENO) == 1;
  outputIsTerminal_ = ::isatty(STDOUT_FILENO) == 1;
  // The wake pipe's flags are set one call after its making: the run has
  // one thread, so no command can start in between.
  if (int ends[2]; ::pipe(ends) == 0) {
    wakeRead_ = OwnedDescriptor(ends[0]);
    wakeWrite_ = OwnedDescriptor(ends[1]);
    for (const int end : ends) {
      ::fcntl(end, F_SETFD, FD_CLOEXEC);
      ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    gSession.wakeWriteFd.store(ends[1]);
    gSession.wakeReadFd.store(ends[0]);
  }
  gSession.outputIsTerminal.store(outputIsTerminal_);
  watched_.emplace(kWatchedSignals, signalAction(onSignal, SA_RESTART), FoundIgnored::kChanged);
  // A suspend key the run was started ignoring (no job control) stays ignored.
  stop_.emplace(kStopSignal, signalAction(onStopSignal, SA_RESTART), FoundIgnored::kStaysIgnored);
  continue_.emplace(kContinueSignal, signalAction(onContinueSignal, SA_RESTART), FoundIgnored::kChanged);
  // A signal the run was started ignoring stays ignored.
  fatal_.emplace(kFatalSignals, signalAction(onFatalSignal), FoundIgnored::kStaysIgnored);
  // A reader that went away must not kill the run between a copy and its delete.
  pipe_.emplace(kPipeSignal, signalAction(SIG_IGN), FoundIgnored::kChanged);
  if (inputIsTerminal_) {
    input_.emplace(STDIN_FILENO, programModes);
    if (input_->found()) {
      foundFlags_ = ::fcntl(STDIN_FILENO, F_GETFL);
      takeTerminal();
    } else {
      input_.reset();
    }
  }
}

TerminalSession::~TerminalSession() { restore(); }

void TerminalSession::restore() {
  if (restored_) return;
  restored_ = true;
  duringCommand_.reset();
  giveTerminalBack();  // the hold itself goes with the session: it only tells what was found
  pipe_.reset();
  fatal_.reset();
  continue_.reset();
  stop_.reset();
  watched_.reset();
  gSession.wakeWriteFd.store(-1);
  gSession.wakeReadFd.store(-1);
  wakeWrite_.reset();
  wakeRead_.reset();
}

void TerminalSession::suspendForCommand() {
  giveTerminalBack();
  if (input_) {
    input_->giveToCommand();
    gSession.inputFound = input_->foundModes();
    gSession.inputCommandModes = input_->commandModes();
    gSession.inputForCommand.store(true);
  }
  gSession.continued.store(false);
  gSession.commandRuns.store(true);
  // The command gets the break and quit keys; a break meant for it must not end our run.
  duringCommand_.emplace(kCommandKeySignals, signalAction(SIG_IGN), FoundIgnored::kChanged);
}

void TerminalSession::resumeAfterCommand() {
  duringCommand_.reset();
  gSession.commandRuns.store(false);
  gSession.inputForCommand.store(false);
  stoppedDuringCommand_ = gSession.continued.exchange(false);
  if (input_) {
    input_->takeAgain();
    takeTerminal();
  }
}

StopArrivals TerminalSession::takeStops() {
  const StopArrivals stops{gSession.stopAsked.exchange(false), gSession.continued.exchange(false)};
  // Whoever had the terminal meanwhile may have left it in modes of their own.
  if (stops.continued && !stops.stopAsked && terminalTaken_) input_->takeAgain();
  return stops;
}

bool TerminalSession::stopsWaiting() const { return gSession.stopAsked.load() || gSession.continued.load(); }

void TerminalSession::stopUntilContinued() {
  const bool taken = terminalTaken_;
  giveTerminalBack();
  stopAsTheSuspendKeyDoes();
  gSession.continued.store(false);  // this stop's continue: the caller draws again
  if (taken) {
    input_->takeAgain();
    takeTerminal();
  }
}

void TerminalSession::noteEventsWaiting() { gSession.waiting.store(true); }

SignalsArrived TerminalSession::takeSignals() {
  gSession.waiting.store(false);
  drainWake();
  return {gSession.interrupts.exchange(0), gSession.terminate.load()};
}

void TerminalSession::forgetInterrupts() {
  drainWake();
  gSession.interrupts.store(0);
}

bool TerminalSession::breakOrEnd() const { return gSession.terminate.load() || gSession.interrupts.load() > 0; }

void TerminalSession::drainWake() {
  if (!wakeRead_.valid()) return;
  char buffer[64];
  while (::read(wakeRead_.get(), buffer, sizeof buffer) > 0) {
  }
}

void TerminalSession::takeTerminal() {
  // Each key byte raises SIGIO, so a statement check only tests a flag.
  gSession.foundInputFlags.store(foundFlags_);
  keyBytesSignalled_ = foundFlags_ >= 0 && ::fcntl(STDIN_FILENO, F_SETOWN, ::getpid()) == 0 &&
                       ::fcntl(STDIN_FILENO, F_SETFL, foundFlags_ | O_ASYNC) == 0;
  terminalTaken_ = true;
  gSession.waiting.store(true);  // bytes typed before now raised no SIGIO
}

void TerminalSession::giveTerminalBack() {
  if (!terminalTaken_) return;
  terminalTaken_ = false;
  if (foundFlags_ >= 0) ::fcntl(STDIN_FILENO, F_SETFL, foundFlags_);
  gSession.foundInputFlags.store(-1);
  input_->giveBack();
  keyBytesSignalled_ = true;  // nothing to look at while the terminal is not ours
}

int signalWakeDescriptor() { return gSession.wakeReadFd.load(); }

}  // namespace darvelo
