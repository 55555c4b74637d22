// How every run ends: the program end, the failure stop, the break stop, and
// the end sequence they share (channels closed, the key prompt, the terminal put back).
#pragma once

#include <functional>

#include "console/display.h"
#include "base/run_failure.h"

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
inline constexpr int kExitBreak = 130;

class RunEnding {
 public:
  /// `plainOutput` is standard output written straight, not through the
  /// console; `log` takes one line for every failure stop.
  RunEnding(Console& console, ChannelTable& channels, KeyboardHost& keyboard, StatementCheck& check,
            ByteSink& plainOutput, DiagnosticLog& log)
      : console_(console), channels_(channels), keyboard_(keyboard), check_(check), out_(plainOutput), log_(log) {}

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
};

}  // namespace darvelo
