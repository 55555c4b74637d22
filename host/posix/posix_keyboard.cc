#include "host/posix/posix_keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "host/posix/terminal_session.h"

namespace darvelo {

namespace {

// The bytes one key sends (an arrow's or a function key's escape sequence)
// arrive together, or this close after each other over a slow line.
constexpr int kSameKeyMs = 30;
constexpr char kEscape = 0x1b;

class PosixKeyboard final : public KeyboardHost {
 public:
  bool eventsWaiting() const noexcept override { return session_.eventsWaiting() || !session_.keyBytesSignalled(); }

  KeyArrivals collect() override {
    const SignalsArrived signals = session_.takeSignals();
    KeyArrivals arrivals;
    arrivals.interrupts = signals.interrupts;
    arrivals.terminate = signals.terminate;
    arrivals.bytes = std::move(typedDuringCommand_);
    typedDuringCommand_.clear();
    if (session_.inputHeld()) readAvailable(arrivals.bytes);
    return arrivals;
  }

  void waitForInput() override {
    pollfd fds[2] = {{session_.wakeDescriptor(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t count = session_.inputIsTerminal() ? 2 : 1;
    while (::poll(fds, count, -1) < 0 && errno == EINTR) {
    }
    session_.noteEventsWaiting();
  }

  bool consoleBothWays() const override { return session_.inputIsTerminal() && session_.outputIsTerminal(); }

  void emptyInput() override {
    typedDuringCommand_.clear();
    if (session_.inputIsTerminal()) ::tcflush(STDIN_FILENO, TCIFLUSH);
  }

  void waitForOneKey() override {
    if (!session_.inputHeld()) return;
    session_.forgetInterrupts();
    for (;;) {
      if (session_.breakOrEnd() || session_.stopsWaiting()) return;
      pollfd fds[2] = {{session_.wakeDescriptor(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        takeOneKey();
        return;  // a key, or a terminal that is gone
      }
      session_.drainWake();
    }
  }

  void suspendForCommand() override { session_.suspendForCommand(); }

  void resumeAfterCommand() override {
    session_.resumeAfterCommand();
    // Taken before the screen is: its cursor query reads the terminal too.
    if (session_.inputHeld()) readAvailable(typedDuringCommand_);
  }

  void restore() override { session_.restore(); }

  StopArrivals takeStops() override { return session_.takeStops(); }

  void stopUntilContinued() override { session_.stopUntilContinued(); }

  bool stoppedDuringCommand() const override { return session_.stoppedDuringCommand(); }

 private:
  // Reads the key that came: all the bytes it sent, so that none is left for
  // the next program to read as keys of its own.
  void takeOneKey() {
    char bytes[64];
    ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (got <= 0 || bytes[0] != kEscape) return;
    // An escape sequence may come in pieces; its rest follows within a few
    // milliseconds, while the next key press is much further off.
    for (int pieces = 0; pieces < 8; ++pieces) {
      pollfd more{STDIN_FILENO, POLLIN, 0};
      if (::poll(&more, 1, kSameKeyMs) <= 0 || !(more.revents & POLLIN)) return;
      got = ::read(STDIN_FILENO, bytes, sizeof bytes);
      if (got <= 0) return;
    }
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

  TerminalSession session_;
  std::string typedDuringCommand_;  // keys typed while a command ran, for the next collect()
};

}  // namespace

std::unique_ptr<KeyboardHost> startPosixKeyboard() { return std::make_unique<PosixKeyboard>(); }

}  // namespace darvelo
