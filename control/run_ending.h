// How every run ends: the program end, the failure stop, the break stop, and
// the end sequence they share (channels closed, the key prompt, the terminal put back).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/run_failure.h"
#include "console/display.h"

namespace darvelo {

class ChannelTable;
class Console;
class DiagnosticLog;
class KeyboardHost;
class StatementCheck;

// Exit statuses: a scheduler or a shell must see a failed or broken run.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitMovesNotMade = 2;  // the program end, with at least one move not made
inline constexpr int kExitRunAgain = 3;      // a stop at the run's limits, after moves that were all made
inline constexpr int kExitBreak = 130;

// A failure stop at one of the run's limits (the last row for a progress
// line, the last slot for a description line): the log's line that names the
// limit and what to do, in place of the failure's own (none when the caller
// tells it after the run, once it knows all the run did), and the exit status.
struct LimitStop {
  std::string line;
  int exitStatus = kExitFailure;
};

/// Whether a run failure is a stop at one of the run's limits, and what it tells.
using LimitCheck = std::function<std::optional<LimitStop>(const RunFailure&)>;

class RunEnding {
 public:
  /// `plainOutput` is standard output written straight, not through the
  /// console; `log` takes one line for every failure stop; `limits` tells a
  /// stop at the run's limits from other failures.
  RunEnding(Console& console, ChannelTable& channels, KeyboardHost& keyboard, StatementCheck& check,
            ByteSink& plainOutput, DiagnosticLog& log, LimitCheck limits = {})
      : console_(console),
        channels_(channels),
        keyboard_(keyboard),
        check_(check),
        out_(plainOutput),
        log_(log),
        limits_(std::move(limits)) {}

  /// Runs the program's logic and ends the run however it ends: the program
  /// end after a normal return, the failure stop after a RunFailure, the
  /// break stop after a BreakStop. The one place that catches them. Returns the exit status.
  int run(const std::function<void()>& logic);

 private:
  int failureStop(const RunFailure& failure);
  int breakStop();
  int endSequence(int exitStatus, bool keyPrompt);
  void writePlain(Bytes text);
  void plainLineEnd();

  Console& console_;
  ChannelTable& channels_;
  KeyboardHost& keyboard_;
  StatementCheck& check_;
  ByteSink& out_;
  DiagnosticLog& log_;
  LimitCheck limits_;
  bool plainMidRow_ = false;  // the last plain output ended inside a row ("*Break*")
};

}  // namespace darvelo
