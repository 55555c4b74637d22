// A pseudo-terminal pair for the POSIX host's tests: the test plays the
// terminal on the master side, and the slave stays open in the test, so that
// its modes and the status flags of its open file can be read after a child
// used it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "host/posix/owned_descriptor.h"
#include "host/posix/posix_output.h"

namespace darvelo::testing {

class PseudoTerminal {
 public:
  PseudoTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
    if (!master_.valid() || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) return;
    slavePath_ = ::ptsname(master_.get());
    slave_ = OwnedDescriptor(::open(slavePath_.c_str(), O_RDWR | O_NOCTTY));
    if (!slave_.valid()) return;
    // The bytes written reach the master as they are, with no CR put before a LF.
    termios now = modes();
    now.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave_.get(), TCSANOW, &now);
  }
  ~PseudoTerminal() {
    if (responder_.joinable()) responder_.join();
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  /// Whether the pair was made, its slave open.
  bool ready() const { return slave_.valid(); }
  const std::string& slavePath() const { return slavePath_; }
  int slave() const { return slave_.get(); }
  /// The slave's modes now.
  termios modes() const {
    termios now{};
    ::tcgetattr(slave_.get(), &now);
    return now;
  }
  /// What was written to the terminal and not yet read here, without waiting.
  std::string output() const {
    std::string seen;
    char chunk[256];
    pollfd input{master_.get(), POLLIN, 0};
    while (::poll(&input, 1, 0) > 0 && (input.revents & POLLIN)) {
      const ssize_t n = ::read(master_.get(), chunk, sizeof chunk);
      if (n <= 0) break;
      seen.append(chunk, static_cast<std::size_t>(n));
    }
    return seen;
  }
  /// Reads what the program sends until `request` has come (or 10 s passed),
  /// then types `answer`, on a thread of its own.
  void answerOnce(std::string request, std::string answer) {
    responder_ = std::thread([this, request = std::move(request), answer = std::move(answer)] {
      std::string seen;
      std::string chunk(64, '\0');
      pollfd input{master_.get(), POLLIN, 0};
      while (seen.find(request) == std::string::npos && ::poll(&input, 1, 10000) > 0) {
        const ssize_t n = ::read(master_.get(), chunk.data(), chunk.size());
        if (n <= 0) return;
        seen.append(chunk, 0, static_cast<std::size_t>(n));
      }
      writeAllQuietly(master_.get(), answer);
    });
  }

 private:
  OwnedDescriptor master_;
  OwnedDescriptor slave_;
  std::string slavePath_;
  std::thread responder_;
};

}  // namespace darvelo::testing
