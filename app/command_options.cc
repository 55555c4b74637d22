#include "app/command_options.h"

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace darvelo {

namespace {

// A week: longer than any writer pauses, short enough that its sum with a file's time cannot overflow.
constexpr int kMaxSettleSeconds = 7 * 24 * 60 * 60;

// An empty argument is a word; testing for it first also keeps front() from being called on an
// empty view.
bool isOption(std::string_view argument, Habits habits) {
  return !argument.empty() && (argument.front() == '-' || (habits == Habits::kWindows && argument.front() == '/'));
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Reads the arguments one by one; `done` once --help, --version or a wrong
// option has decided what the command line asks for.
class OptionReader {
 public:
  OptionReader(const std::vector<std::string>& arguments, Habits habits) : arguments_(arguments), habits_(habits) {}

  CommandOptions read() {
    while (!done() && next_ < arguments_.size()) {
      // next_ moves on before the argument is handled, so enterNext finds the option's value at
      // next_.
      const std::string& argument = arguments_[next_++];
      if (!isOption(argument, habits_)) {
        options_.words.push_back(argument);
      } else if (argument.front() == '/') {
        // Reached with Windows habits alone, since isOption has already turned a "/" away under
        // the others.
        readSwitch(argument);
      } else if (argument.starts_with("--") && argument.size() > 2) {
        // The size test sends a bare "--" to readShort, which refuses it; it does not end the
        // options here.
        readLong(argument);
      } else {
        readShort(argument);
      }
    }
    return options_;
  }

 private:
  bool done() const { return options_.invocation != Invocation::kRun; }

  // Whatever was read earlier stays in options_: after "-n --bogus" dryRun is still true. Callers
  // must look at the invocation before the other fields.
  void fail(std::string problem) {
    options_.invocation = Invocation::kUsageError;
    options_.problem = std::move(problem);
  }

  // A Windows switch: only the help is one ("/TEST" is no test mode, "/C" no
  // directory), so that a switch given out of habit reads and moves nothing.
  void readSwitch(const std::string& argument) {
    if (argument == "/?" || argument == "/h" || argument == "/H") {
      options_.invocation = Invocation::kHelp;
    } else {
      fail("unknown option " + quoted(argument));
    }
  }

  // "-n", "-h", "-C DIR", or several joined: "-nC DIR", "-CDIR".
  void readShort(const std::string& argument) {
    // A lone "-" has no letter for the loop below and would otherwise be accepted without a word.
    if (argument.size() < 2 || argument == "--") {
      fail("unknown option " + quoted(argument));
      return;
    }
    // Starts after the dash and stops once a letter has decided: "-hx" is help and the "x" is not
    // read, while "-xh" fails at the "x".
    for (std::size_t at = 1; at < argument.size() && !done(); ++at) {
      switch (argument[at]) {
        case 'n':
          options_.dryRun = true;
          break;
        case 'h':
          options_.invocation = Invocation::kHelp;
          break;
        case 'C':
          // The rest of the argument, or else the next argument, is the directory.
          if (at + 1 < argument.size()) {
            // For "-nCbbs" the "C" is at index 2 and the directory is the text from index 3,
            // "bbs". An "=" is not skipped, so "-C=bbs" names the directory "=bbs".
            enter(argument.substr(at + 1), "-C");
          } else {
            enterNext("-C");
          }
          // Anything after "C" was its value, so no letters are left to read: "-Cn" is the
          // directory "n", not a dry run.
          return;
        default:
          fail(argument.size() == 2
                   ? "unknown option " + quoted(argument)
                   : "unknown option " + quoted(std::string("-") + argument[at]) + " in " + quoted(argument));
          return;
      }
    }
  }

  // "--name" or "--name=value".
  void readLong(const std::string& argument) {
    const std::size_t equals = argument.find('=');
    const std::string_view name = std::string_view(argument).substr(0, equals);
    const bool valued = equals != std::string::npos;
    if (name == "--directory") {
      if (valued) {
        enter(argument.substr(equals + 1), "--directory");
      } else {
        enterNext("--directory");
      }
      return;
    }
    if (name == "--settle") {
      if (valued) {
        settle(argument.substr(equals + 1));
      } else if (next_ == arguments_.size()) {
        fail("option \"--settle\" needs a number of seconds");
      } else {
        settle(arguments_[next_++]);
      }
      return;
    }
    Invocation invocation = Invocation::kRun;
    if (name == "--dry-run") {
      options_.dryRun = true;
    } else if (name == "--move-descriptions") {
      options_.moveDescriptions = true;
    } else if (name == "--help") {
      invocation = Invocation::kHelp;
    } else if (name == "--version") {
      invocation = Invocation::kVersion;
    } else {
      fail("unknown option " + quoted(argument));
      return;
    }
    if (valued) {
      fail("option " + quoted(name) + " takes no value");
      return;
    }
    options_.invocation = invocation;
  }

  // A whole number of seconds, digits only: no sign, no blank, no unit.
  void settle(const std::string& value) {
    int seconds = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, seconds);
    if (value.empty() || value.front() < '0' || value.front() > '9' || stop != end || error != std::errc()) {
      fail("option \"--settle\" takes a whole number of seconds (0 to " + std::to_string(kMaxSettleSeconds) +
           "), not " + quoted(value));
      return;
    }
    if (seconds > kMaxSettleSeconds) {
      fail("option \"--settle\" takes at most " + std::to_string(kMaxSettleSeconds) + " seconds, not " + quoted(value));
      return;
    }
    options_.settleSeconds = seconds;
  }

  void enterNext(std::string_view option) {
    // next_ is already past the option, so it equals the size when the option came last.
    if (next_ == arguments_.size()) {
      fail("option " + quoted(option) + " needs a directory");
      return;
    }
    // The next argument is taken whatever it begins with, and moving next_ keeps read() from
    // seeing it again.
    enter(arguments_[next_++], option);
  }

  void enter(const std::string& directory, std::string_view option) {
    if (directory.empty()) {
      fail("option " + quoted(option) + " needs a directory, not an empty word");
      return;
    }
    options_.directories.push_back(directory);
  }

  // Refers to the caller's list, which must outlive the reader.
  const std::vector<std::string>& arguments_;
  Habits habits_;
  std::size_t next_ = 0;
  CommandOptions options_;
};

}  // namespace

CommandOptions readCommandOptions(const std::vector<std::string>& arguments, Habits habits) {
  return OptionReader(arguments, habits).read();
}

namespace {

constexpr const char* kUsageLines =
    "Usage: darvelo [-n] [--move-descriptions] [--settle=SECONDS] [-C DIR] [TEST]\n"
    "       darvelo --help | --version\n";
constexpr const char* kWindowsUsageLines =
    "Usage: darvelo [-n] [--move-descriptions] [-C DIR] [TEST]\n"
    "       darvelo /? | --version\n";

std::string helpWith(std::string_view interpreterLine, Habits habits) {
  const bool windows = habits == Habits::kWindows;
  std::string text = windows ? kWindowsUsageLines : kUsageLines;
  text +=
      "\n"
      "Moves every new upload listed in the board's description file into the\n"
      "directory of its category, by the rules of sort.dat in the current directory\n"
      "(DIR with -C).\n"
      "\n"
      "  (no word)              sort the new uploads\n"
      "  TEST                   show how sort.dat was understood; move nothing\n"
      "  -n, --dry-run          show every move a sort would make; run no command\n"
      "      --move-descriptions\n"
      "                         move the description line of each sorted upload\n"
      "                         into the description file of its category\n"
      "  -C, --directory=DIR    run in DIR, as if started there\n";
  // Only a POSIX host tells a network or FUSE file system apart.
  if (!windows) {
    text +=
        "      --settle=SECONDS   on a network or FUSE file system, move an upload only\n"
        "                         once unchanged for SECONDS (default " +
        std::to_string(kDefaultSettleSeconds) +
        "), as no lease\n"
        "                         sees another machine's writer there\n";
  }
  text += windows ? "  -h, --help, /?         show this text\n" : "  -h, --help             show this text\n";
  text +=
      "      --version          show the version and the licence\n"
      "\n"
      "Options combine and may stand anywhere; the other words make the command line.\n";
  text += interpreterLine;
  text +=
      "\n"
      "Exit status:\n"
      "  0    every move made\n"
      "  2    a move not made (in a dry run: would not be made)\n"
      "  3    stopped at a run's limit of moves or lines, every move made:\n"
      "       run it again for the rest\n"
      "  1    failed\n"
      "  64   a wrong command line; nothing read or moved\n"
      "  130  stopped by the break key or ";
  text += windows ? "the console's closing\n" : "a signal\n";
  text += windows ? "See darvelo.txt and README.txt beside darvelo.exe.\n" : "See darvelo(1).\n";
  return text;
}

}  // namespace

const char* helpText(Interpreters interpreters, Habits habits) {
  constexpr std::string_view kComspecOrCompanion =
      "Each move runs \"copy\" and \"del\" through COMSPEC, or darvelo-cmd beside darvelo.\n";
  constexpr std::string_view kComspecOnly =
      "Each move runs \"copy\" and \"del\" through the interpreter named by ComSpec.\n";
  // The order must follow the index below, where a false comparison is 0 and a true one 1: the
  // outer pair is companion, then ComSpec only; the inner pair is Posix, then Windows.
  // kComspecOnly with kWindows gives texts[1][1].
  static const std::string texts[2][2] = {
      {helpWith(kComspecOrCompanion, Habits::kPosix), helpWith(kComspecOrCompanion, Habits::kWindows)},
      {helpWith(kComspecOnly, Habits::kPosix), helpWith(kComspecOnly, Habits::kWindows)}};
  return texts[interpreters == Interpreters::kComspecOnly][habits == Habits::kWindows].c_str();
}

const char* usageText(Habits habits) {
  static const std::string posix = std::string(kUsageLines) + "Try \"darvelo --help\" for more.\n";
  static const std::string windows = std::string(kWindowsUsageLines) + "Try \"darvelo /?\" for more.\n";
  return habits == Habits::kWindows ? windows.c_str() : posix.c_str();
}

}  // namespace darvelo
