// How darvelo-cmd reads its arguments: "/C" and one command text, split at
// runs of blanks into a command word and its paths. Nothing else is
// interpreted: no wildcards, quotes, pipes or redirections.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/ascii.h"

namespace darvelo {

enum class Verb { kCopy, kDel };

// A command as understood: its verb and its paths as written.
struct CommandLine {
  Verb verb = Verb::kCopy;
  std::vector<std::string> paths;
};

// Why the arguments make no command: the text of the one line on standard
// error, after "darvelo-cmd: ".
struct UsageProblem {
  std::string text;
};

/// The words of `text`: the runs of bytes other than the blank (byte 32).
std::vector<std::string> splitAtBlanks(std::string_view text);

/// Reads the arguments after the program name: "/C" (either case) and the
/// command text, which may also arrive as several arguments, joined by one
/// blank each. The command word may be written in any letter case.
std::variant<CommandLine, UsageProblem> parseArguments(const std::vector<std::string>& arguments);

/// The command word as the error lines name it: "copy" or "del".
std::string_view verbName(Verb verb);

}  // namespace darvelo
