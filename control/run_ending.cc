#include "control/run_ending.h"

#include <new>
#include <string>

#include "console/console.h"
#include "control/diagnostic_log.h"
#include "control/keyboard.h"
#include "control/statement_check.h"
#include "textio/channel_table.h"

namespace darvelo {

namespace {
constexpr Bytes kLineEnd = "\r\n";
constexpr Bytes kModuleName = "DARVELO3";
constexpr Bytes kKeyPrompt = "Hit any key to return to system";
}  // namespace

int RunEnding::run(const std::function<void()>& logic) {
  try {
    logic();
  } catch (const RunFailure& failure) {
    return failureStop(failure);
  } catch (const BreakStop&) {
    return breakStop();
  } catch (const std::bad_alloc&) {
    return failureStop(RunFailure(error::kOutOfMemory, CallPlace::current()));
  }
  return endSequence(kExitNormal, false);
}

void RunEnding::writePlain(Bytes text) {
  out_.write(text, CallPlace::current());
  console_.plainWritten(text);
}

void RunEnding::plainLineEnd() {
  writePlain(kLineEnd);
  console_.plainLineEnd();
  plainMidRow_ = false;
}

int RunEnding::failureStop(const RunFailure& failure) {
  console_.beginPlainOutput();
  plainLineEnd();
  // Written in the pieces the report has always been made of, so that it
  // reads "File not found in line No line number in module DARVELO3 at
  // address ..." to the byte: operators' scripts and habits match that text,
  // odd as its middle is. Do not join or tidy the pieces.
  writePlain(failure.message());
  writePlain(" in ");
  writePlain("line ");
  writePlain("No line number in ");
  writePlain("module ");
  writePlain(kModuleName);
  writePlain(" at address ");
  writePlain(formatAddress(failure.address()));
  plainLineEnd();
  // The report's words stay as they are; the log gets what they cannot say.
  if (const std::optional<LimitStop> limit = limits_ ? limits_(failure) : std::nullopt) {
    if (!limit->line.empty()) log_.line(limit->line);
    return endSequence(limit->exitStatus, true);
  }
  log_.line(failure.detail().empty() ? failure.message() : std::string_view(failure.detail()));
  return endSequence(kExitFailure, true);
}

int RunEnding::breakStop() {
  check_.emptyTypeAhead();
  console_.beginPlainOutput();
  writePlain("*Break*");
  plainMidRow_ = true;
  return endSequence(kExitBreak, true);
}

int RunEnding::endSequence(int exitStatus, bool keyPrompt) {
  try {
    channels_.closeAll();
  } catch (const RunFailure&) {
    // A channel that fails to close is closed all the same; the run is ending.
  }
  // After SIGTERM or SIGHUP nobody waits at the terminal for a prompt.
  if (keyPrompt && keyboard_.consoleBothWays() && !check_.terminated()) {
    // Keys typed before the prompt are thrown away before it shows, so that a
    // key pressed as soon as it shows is the one that ends the wait.
    check_.emptyTypeAhead();
    keyboard_.emptyInput();
    console_.beginPlainOutput();
    plainLineEnd();
    writePlain(kKeyPrompt);
    out_.flush();
    // A stop at the prompt gives the terminal back; once continued, it waits again.
    do keyboard_.waitForOneKey();
    while (check_.followStops());
    plainLineEnd();
  }
  // The terminal is handed back with its cursor where the plain output left
  // it; the next program's output must start on a line of its own. A stream
  // keeps its bytes as they are.
  if (plainMidRow_ && !console_.streamOutput()) plainLineEnd();
  out_.flush();
  console_.endOfRun();
  keyboard_.restore();
  // Lines that would have written over the screen, now that it is given back,
  // on rows of their own.
  console_.makeRoomBelowWritten(rowsTaken(log_.kept(), console_.geometry().width));
  log_.release();
  return exitStatus;
}

}  // namespace darvelo
