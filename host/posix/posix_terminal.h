// The host's terminal: what the console learns about it at start, and the
// TerminalPort the terminal display writes through.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/terminal_port.h"

namespace darvelo {

class PosixTerminal final : public TerminalPort {
 public:
  /// Draws on descriptor `fd`; asks for the cursor through the terminal at `ttyPath`.
  explicit PosixTerminal(int fd = 1, std::string ttyPath = "/dev/tty") : fd_(fd), ttyPath_(std::move(ttyPath)) {}

  /// Writes all of `bytes` to the descriptor at once; a terminal that has gone
  /// takes them silently, and the failure is kept.
  void write(Bytes bytes) override;
  /// Nothing is kept here.
  void flush() override {}
  /// Sends the device status report request (CSI 6 n) to the terminal and
  /// waits up to `timeoutMs` for its answer CSI row ; column R, ignoring other
  /// bytes; std::nullopt without a terminal or without an answer in time. The
  /// terminal's modes are put back as they were.
  std::optional<CellPlace> queryCursor(int timeoutMs) override;
  /// The errno value of the first write that failed; 0 while none has.
  int writeError() const { return writeError_; }

 private:
  int fd_;
  std::string ttyPath_;
  int writeError_ = 0;
};

// Finds the answer CSI row ; column R in the bytes a terminal sends.
class CursorReportParser {
 public:
  /// Takes one byte; the place once a whole answer has come in.
  std::optional<CellPlace> feed(char byte);

 private:
  enum class State { kIdle, kEscape, kRow, kColumn };
  void reset();
  State state_ = State::kIdle;
  int row_ = 0;
  int column_ = 0;
  bool digits_ = false;
};

// What start-up learns of standard output and the terminal behind it.
struct TerminalFacts {
  bool standardOutputIsTerminal = false;
  std::optional<std::string> term;  // TERM, when set
  int columns = 0;                  // from TIOCGWINSZ; 0 when unknown
  int rows = 0;
};

/// Display mode when standard output is a terminal, TERM is set and not
/// "dumb", and it has at least 80 columns and 25 rows: then 80 x 25, or 80 x
/// 43 and 80 x 50 on exactly that many rows. Stream output otherwise.
Geometry chooseGeometry(const TerminalFacts& facts);
/// The facts of descriptor 1 and the environment.
TerminalFacts learnTerminalFacts();
/// chooseGeometry for this process's standard output.
Geometry learnGeometry();
/// Whether standard error is the terminal that standard output is (the one
/// that shows the screen, or the plain lines on a small terminal).
bool standardErrorIsTheOutputTerminal();

/// Whether the locale named by LC_ALL, LC_CTYPE or LANG (the first that is
/// set and not empty) has the codeset UTF-8 ("UTF-8" or "utf8", any case).
bool codesetIsUtf8(std::optional<std::string_view> lcAll, std::optional<std::string_view> lcCtype,
                   std::optional<std::string_view> lang);
/// codesetIsUtf8 from this process's environment.
bool localeIsUtf8();

}  // namespace darvelo
