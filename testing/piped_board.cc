#include "testing/piped_board.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace darvelo::testing {

namespace fs = std::filesystem;

SignalIgnored::SignalIgnored(int signal) : signal_(signal) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(signal_, &ignore, &previous_);
}

SignalIgnored::~SignalIgnored() { ::sigaction(signal_, &previous_, nullptr); }

PipedBoard::PipedBoard(TablePaths paths) {
  fs::create_directories(dir_.path() / "up");
  fs::create_directories(dir_.path() / "games");
  // The uploads that the tests' lines name.
  for (const char* name : {"a.zip", "b.zip", "c.zip"}) dir_.write(std::string("up/") + name, name);
  fifo_ = dir_.path() / "up" / "files.bbs";
  if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  dir_.write("sort.dat", paths == TablePaths::kDos ? std::string("UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n")
                                                   : (dir_.path() / "up/").string() + "\r\n" + fifo_.string() + "\r\n" +
                                                         (dir_.path() / "games/").string() + ",GAM\r\n");
}

bool PipedBoard::open(std::chrono::seconds limit) {
  std::atomic<bool> opened{false};
  bool timedOut = false;
  int ownReader = -1;
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!opened && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (opened) return;
    timedOut = true;
    ownReader = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  });
  writer_.open(fifo_, std::ios::binary);
  opened = true;
  watchdog.join();
  if (ownReader >= 0) ::close(ownReader);
  return !timedOut && writer_.is_open();
}

void PipedBoard::line(const std::string& text) {
  writer_ << text << "\r\n";
  writer_.flush();
}

bool PipedBoard::moved(const std::string& name) const {
  return fs::exists(dir_.path() / "games" / name) && !fs::exists(dir_.path() / "up" / name);
}

bool PipedBoard::untouched(const std::string& name) const {
  return fs::exists(dir_.path() / "up" / name) && !fs::exists(dir_.path() / "games" / name);
}

bool finishTheFirstMove(PipedBoard& board, const TmuxScreen& screen, const std::function<bool()>& commandsEnded) {
  if (!board.open()) return false;
  board.line("A.ZIP GAM");
  if (!screen.waitForText("Moving", std::chrono::seconds(60))) return false;
  return commandsEnded();
}

}  // namespace darvelo::testing
