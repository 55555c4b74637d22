/*
 * Learns what the terminal can do and talks to it. At start, learnTerminalFacts gathers the facts
 * and chooseGeometry, which touches no system state, decides between display and stream. Later,
 * PosixTerminal draws on its descriptor but asks for the cursor through a separately opened
 * terminal, feeding the answer byte by byte to CursorReportParser. The locale check follows the
 * same split, with codesetIsUtf8 deciding on values that localeIsUtf8 reads.
 */
#include "host/posix/posix_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "base/ascii.h"
#include "host/posix/posix_output.h"
#include "host/posix/terminal_session.h"

namespace darvelo {

namespace {

constexpr char kEscape = '\x1b';

// A variable that is set but empty gives an empty view, not nullopt. The view points into the
// environment and holds only until that variable is changed.
std::optional<std::string_view> environmentEntry(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// Non-canonical mode without echo, and a read that never waits, while the answer is read.
void cursorQueryModes(termios& modes) {
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // With both at 0 a read returns at once with whatever is there; the waiting is left to poll,
  // which knows the deadline.
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
}

}  // namespace

void PosixTerminal::write(Bytes bytes) {
  const int failure = writeAll(fd_, bytes);
  if (writeError_ == 0) writeError_ = failure;
}

std::optional<CellPlace> PosixTerminal::queryCursor(int timeoutMs) {
  OwnedDescriptor tty(::open(ttyPath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.valid()) return std::nullopt;
  // Set before the request goes out, or the answer could be echoed on the screen. Declared after
  // tty, so the modes are put back while the descriptor is still open.
  const TerminalModeHold raw(tty.get(), cursorQueryModes);
  if (!raw.active()) return std::nullopt;
  writeAllQuietly(tty.get(), "\x1b[6n");  // DSR 6: report the cursor position

  using Clock = std::chrono::steady_clock;
  // One deadline for the whole answer: interruptions and unrelated bytes do not lengthen the wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  CursorReportParser parser;
  std::string chunk(64, '\0');
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Also keeps a negative number from poll, which would take it as waiting without limit.
    if (left <= 0) return std::nullopt;
    pollfd input{tty.get(), POLLIN, 0};
    const int ready = ::poll(&input, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::read(tty.get(), chunk.data(), chunk.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    for (ssize_t i = 0; i < n; ++i) {
      if (const auto place = parser.feed(chunk[static_cast<std::size_t>(i)])) return place;
    }
  }
}

// A state machine over single bytes, so an answer may be split between reads at any point. ESC [ 1
// 2 ; 5 R moves through kEscape, kRow and kColumn and yields row 12, column 5.
std::optional<CellPlace> CursorReportParser::feed(char byte) {
  if ((state_ == State::kRow || state_ == State::kColumn) && byte >= '0' && byte <= '9') {
    constexpr int kLargest = 9999;  // far beyond any terminal; keeps the number in range
    int& number = state_ == State::kRow ? row_ : column_;
    // Capped after each digit, so the largest value worked out is 9999 * 10 + 9 = 99999, which
    // cannot overflow.
    number = std::min(number * 10 + (byte - '0'), kLargest);
    digits_ = true;
    return std::nullopt;
  }
  if (state_ == State::kEscape && byte == '[') {
    state_ = State::kRow;
    return std::nullopt;
  }
  if (state_ == State::kRow && byte == ';' && digits_) {
    state_ = State::kColumn;
    // The column needs a digit of its own: ESC [ 1 2 ; R is no answer.
    digits_ = false;
    return std::nullopt;
  }
  if (state_ == State::kColumn && byte == 'R' && digits_) {
    // Copied before reset sets both numbers to 0.
    const CellPlace place{row_, column_};
    reset();
    return place;
  }
  // Not part of an answer: start again, perhaps with this byte.
  reset();
  // An ESC that breaks off one answer may begin the next: after ESC [ 1, the bytes ESC [ 3 ; 4 R
  // still give row 3, column 4.
  if (byte == kEscape) state_ = State::kEscape;
  return std::nullopt;
}

void CursorReportParser::reset() {
  state_ = State::kIdle;
  row_ = column_ = 0;
  digits_ = false;
}

Geometry chooseGeometry(const TerminalFacts& facts) {
  Geometry geometry;  // 80 x 25
  const bool usable = facts.standardOutputIsTerminal && facts.term && !facts.term->empty() && *facts.term != "dumb" &&
                      facts.columns >= 80 && facts.rows >= 25;
  if (!usable) {
    // Only stream is set; the size stays at its default.
    geometry.stream = true;
  } else if (facts.rows == 43 || facts.rows == 50) {
    // 132 x 50 gives 80 x 50, but 100 x 30 stays at 80 x 25.
    geometry.height = facts.rows;
  }
  return geometry;
}

TerminalFacts learnTerminalFacts() {
  TerminalFacts facts;
  facts.standardOutputIsTerminal = ::isatty(1) == 1;
  if (const auto term = environmentEntry("TERM")) facts.term = std::string(*term);
  winsize size{};
  // When the size cannot be read, both numbers stay 0, which chooseGeometry takes as too small for
  // the display.
  if (facts.standardOutputIsTerminal && ::ioctl(1, TIOCGWINSZ, &size) == 0) {
    facts.columns = size.ws_col;
    facts.rows = size.ws_row;
  }
  return facts;
}

Geometry learnGeometry() { return chooseGeometry(learnTerminalFacts()); }

bool standardErrorIsTheOutputTerminal() {
  struct stat error {};
  struct stat output {};
  // st_rdev names the device behind a device file, so it is compared only once both descriptors
  // are known to be terminals.
  return ::isatty(2) && ::isatty(1) && ::fstat(2, &error) == 0 && ::fstat(1, &output) == 0 &&
         error.st_rdev == output.st_rdev;
}

bool codesetIsUtf8(std::optional<std::string_view> lcAll, std::optional<std::string_view> lcCtype,
                   std::optional<std::string_view> lang) {
  std::string_view locale;
  // The first entry with a value decides alone: with LC_ALL=C, a LANG of en_US.UTF-8 is not looked
  // at and the result is false.
  for (const auto& entry : {lcAll, lcCtype, lang}) {
    if (entry && !entry->empty()) {
      locale = *entry;
      break;
    }
  }
  // language_TERRITORY.codeset@modifier
  const auto dot = locale.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = locale.substr(dot + 1);
  // Without an @, find gives npos and substr keeps the whole rest; de_DE.UTF-8@euro is cut to
  // UTF-8.
  codeset = codeset.substr(0, codeset.find('@'));
  return equalsIgnoringCase(codeset, "UTF-8") || equalsIgnoringCase(codeset, "utf8");
}

bool localeIsUtf8() {
  return codesetIsUtf8(environmentEntry("LC_ALL"), environmentEntry("LC_CTYPE"), environmentEntry("LANG"));
}

}  // namespace darvelo
