#include "control/command_interpreter.h"

#include "control/diagnostic_log.h"

#include <cerrno>
#include <vector>

#include "base/ascii.h"
#include "console/console.h"
#include "control/keyboard.h"

namespace darvelo {

namespace {

constexpr std::string_view kComspec = "COMSPEC=";

bool namesComspec(std::string_view entry, bool ignoringCase) {
  if (entry.size() < kComspec.size()) return false;
  const std::string_view name = entry.substr(0, kComspec.size());
  return ignoringCase ? equalsIgnoringCase(name, kComspec) : name == kComspec;
}

}  // namespace

std::optional<std::string> CommandInterpreter::comspec() const {
  const bool ignoringCase = processes_.environmentIgnoresCase();
  for (const auto& entry : processes_.environment()) {
    // An entry with nothing behind the equals sign still counts as found, so the path is then
    // empty and the companion is not tried. Blanks in the value are kept.
    if (namesComspec(entry, ignoringCase)) return entry.substr(kComspec.size());
  }
  return std::nullopt;
}

std::string CommandInterpreter::interpreterPath() const {
  const std::optional<std::string> named = comspec();
  return named ? processes_.hostPathOf(*named) : processes_.companionInterpreter();
}

std::string CommandInterpreter::interpreterNamed(const std::string& path) const {
  const std::optional<std::string> named = comspec();
  if (!named && path.empty()) return "COMSPEC (not set, and no companion interpreter on this host)";
  if (!named) return "darvelo-cmd " + path + " (COMSPEC is not set)";
  if (named->empty()) return "COMSPEC (set, but empty)";
  return "COMSPEC " + *named + (path == *named ? "" : " (" + path + ")");
}

int CommandInterpreter::run(Bytes command, CallPlace where) {
  if (command.size() > kMaxCommandLength) raiseFailure(error::kIllegalFunctionCall, where);
  const std::string path = interpreterPath();
  std::vector<std::string> arguments{path};
  if (!command.empty()) {
    arguments.emplace_back("/C");
    arguments.emplace_back(command);
  }

  keyboard_.suspendForCommand();
  console_.handOverScreen();
  const ProcessOutcome outcome = processes_.startAndWait(path, arguments);
  if (!outcome.waitFailure.empty()) {
    // Still within the command's screen, where its own lines would have gone.
    errors_.write(
        diagnosticLine("the end of \"" + std::string(command) + "\" cannot be learnt: " + outcome.waitFailure), where);
    errors_.flush();
  }
  keyboard_.resumeAfterCommand();
  console_.takeBackScreen(keyboard_.stoppedDuringCommand());

  if (outcome.startError != 0) {
    const bool noRoom = outcome.startError == ENOMEM || outcome.startError == EAGAIN;
    const int failure = noRoom ? error::kOutOfMemory : error::kIllegalFunctionCall;
    raiseNamedFailure(failure, interpreterNamed(path), "cannot be started: " + outcome.startReason, where);
  }
  if (!outcome.waitFailure.empty()) return kNoStatus;
  // The break key means stop, whatever the command made of it.
  if (outcome.endedByBreak || keyboard_.breakCameDuringCommand()) return kEndedByBreak;
  return outcome.exitStatus;
}

}  // namespace darvelo
