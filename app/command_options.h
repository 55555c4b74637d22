// The command line as darvelo reads it before a run: an argument that begins
// with "-" (on Windows also "/") is an option, and options combine; the other
// arguments make the command-line text of the run.
#pragma once

#include <string>
#include <vector>

#include "sorter/settle_rule.h"

namespace darvelo {

// A command line that cannot be understood ends with this status (EX_USAGE),
// having read and moved nothing.
inline constexpr int kExitUsage = 64;

enum class Invocation {
  kRun,         // a sort, a dry run or test mode, by the options and the command-line text
  kHelp,        // --help, -h (on Windows also /? and /h)
  kVersion,     // --version
  kUsageError,  // an unknown option, or an option without its value or with one it does not take
};

struct CommandOptions {
  Invocation invocation = Invocation::kRun;
  bool dryRun = false;                        // --dry-run, -n: every move shown, no command run
  bool moveDescriptions = false;              // --move-descriptions: a sorted upload's description goes with it
  int settleSeconds = kDefaultSettleSeconds;  // --settle=SECONDS: how long an upload on a shared file system rests
  std::vector<std::string> directories;       // -C DIR, --directory=DIR, in order: each entered from the one before
  std::vector<std::string> words;             // the arguments that are no option, in order: the command-line text
  std::string problem;                        // for kUsageError: what was wrong, one line without its end
};

// Whose habits the command line follows.
enum class Habits {
  kPosix,    // options begin with "-"
  kWindows,  // also with "/", as the system's own programs read them: "/?" is help
};

/// What `arguments` (without the program's name) ask for. Options are
/// matched exactly, letter case included, and may come anywhere among the
/// words. Short options may be joined ("-nC DIR", "-CDIR"); a long option's
/// value follows its "=" or is the next argument. The first of --help,
/// --version and a wrong option, in the order given, decides. With Windows
/// habits an argument that begins with "/" is an option too: "/?", "/h" and
/// "/H" are help, any other a wrong option (so "/TEST" is no test mode).
CommandOptions readCommandOptions(const std::vector<std::string>& arguments, Habits habits = Habits::kPosix);

// Which interpreters carry out the moves of this build, for the help text.
enum class Interpreters {
  kComspecOrCompanion,  // COMSPEC when it is set, else darvelo-cmd beside darvelo
  kComspecOnly,         // the system's own, named by ComSpec, on a host whose moves never go to the companion
};

/// The help text for --help, naming the interpreters of `interpreters`; with
/// Windows habits it names "/?" and the zip's texts instead of the manual page.
const char* helpText(Interpreters interpreters = Interpreters::kComspecOrCompanion, Habits habits = Habits::kPosix);
/// The short usage text that follows a usage error's problem line.
const char* usageText(Habits habits = Habits::kPosix);

}  // namespace darvelo
