#include "host/posix/posix_keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "host/posix/terminal_session.h"

namespace darvelo {

namespace {

class PosixKeyboard final : public KeyboardHost {
 public:
  bool eventsWaiting() const noexcept override { return session_.eventsWaiting() || !session_.keyBytesSignalled(); }

  KeyArrivals collect() override {
    const SignalsArrived signals = session_.takeSignals();
    KeyArrivals arrivals;
    arrivals.interrupts = signals.interrupts;
    arrivals.terminate = signals.terminate;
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
    if (session_.inputIsTerminal()) ::tcflush(STDIN_FILENO, TCIFLUSH);
  }

  void waitForOneKey() override {
    if (!session_.inputHeld()) return;
    session_.forgetInterrupts();
    for (;;) {
      if (session_.breakOrEnd()) return;
      pollfd fds[2] = {{session_.wakeDescriptor(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        char byte;
        [[maybe_unused]] const auto got = ::read(STDIN_FILENO, &byte, 1);
        return;  // a key, or a terminal that is gone
      }
      session_.drainWake();
    }
  }

  void suspendForCommand() override { session_.suspendForCommand(); }

  void resumeAfterCommand() override { session_.resumeAfterCommand(); }

  void restore() override { session_.restore(); }

 private:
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
};

}  // namespace

std::unique_ptr<KeyboardHost> startPosixKeyboard() { return std::make_unique<PosixKeyboard>(); }

}  // namespace darvelo
