// The command line as darvelo reads it before a run: an argument that begins
// with "-" is an option, and an option stands alone; everything else is the
// command-line text of the run.
#pragma once

#include <string>
#include <vector>

namespace darvelo {

// A command line that cannot be understood ends with this status, having
// read and moved nothing.
inline constexpr int kExitUsage = 2;

enum class Invocation {
  kRun,         // a sort or test mode, by the command-line text
  kDryRun,      // --dry-run, -n: every move shown, no command run
  kHelp,        // --help, -h
  kVersion,     // --version
  kUsageError,  // an unknown option, or an option with further words
};

struct CommandOptions {
  Invocation invocation = Invocation::kRun;
  std::string problem;  // for kUsageError: what was wrong, one line without its end
};

/// What `arguments` (without the program's name) ask for. Options are
/// matched exactly, letter case included. When any argument begins with "-",
/// it must be the only argument and one of the options; otherwise the run
/// goes by the command-line text, as it always has.
CommandOptions readCommandOptions(const std::vector<std::string>& arguments);

// Which interpreters carry out the moves of this build, for the help text.
enum class Interpreters {
  kComspecOrCompanion,  // COMSPEC when it is set, else darvelo-cmd beside darvelo
  kComspecOnly,         // the system's own, named by ComSpec (no companion on this host yet)
};

/// The help text for --help, naming the interpreters of `interpreters`.
const char* helpText(Interpreters interpreters = Interpreters::kComspecOrCompanion);
/// The short usage text that follows a usage error's problem line.
const char* usageText();

}  // namespace darvelo
