/*
 * Starts one command through the interpreter and waits for it, lending out the keyboard and the
 * screen meanwhile. run() checks the length, gets the program from interpreterPath(), suspends the
 * keys and then hands over the screen. Both are taken back before the outcome is looked at, so a
 * failed start is raised with the console already in hand.
 */
#include "system/command_interpreter.h"

#include <cerrno>
#include <vector>

#include "console/console.h"
#include "system/keyboard.h"

namespace darvelo {

namespace {

constexpr std::string_view kComspec = "COMSPEC=";

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool namesComspec(std::string_view entry, bool ignoringCase) {
  if (entry.size() < kComspec.size()) return false;
  for (std::size_t i = 0; i < kComspec.size(); ++i) {
    const char c = ignoringCase ? upper(entry[i]) : entry[i];
    // kComspec is upper case, so folding the entry's side alone is enough.
    if (c != kComspec[i]) return false;
  }
  return true;
}

}  // namespace

std::string CommandInterpreter::interpreterPath() const {
  const bool ignoringCase = processes_.environmentIgnoresCase();
  for (const auto& entry : processes_.environment()) {
    if (namesComspec(entry, ignoringCase)) {
      return processes_.hostPathOf(entry.substr(kComspec.size()));
    }
  }
  return processes_.companionInterpreter();
}

int CommandInterpreter::run(Bytes command, CallPlace where) {
  if (command.size() > kMaxCommandLength) raiseFailure(error::kIllegalFunctionCall, where);
  const std::string path = interpreterPath();
  std::vector<std::string> arguments{path};
  // An empty command leaves out "/C" as well: the interpreter starts with its own path as the only
  // argument.
  if (!command.empty()) {
    arguments.emplace_back("/C");
    arguments.emplace_back(command);
  }

  keyboard_.suspendForCommand();
  console_.handOverScreen();
  const ProcessOutcome outcome = processes_.startAndWait(path, arguments);
  keyboard_.resumeAfterCommand();
  console_.takeBackScreen();

  if (outcome.startError == ENOMEM || outcome.startError == EAGAIN) {
    raiseFailure(error::kOutOfMemory, where);
  }
  if (outcome.startError != 0) raiseFailure(error::kIllegalFunctionCall, where);
  return outcome.exitStatus;
}

}  // namespace darvelo
