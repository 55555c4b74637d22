#include "app/command_options.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace darvelo {

namespace {

struct OptionRow {
  std::string_view name;
  Invocation invocation;
};

constexpr std::array kOptions{
    OptionRow{"--dry-run", Invocation::kDryRun}, OptionRow{"-n", Invocation::kDryRun},
    OptionRow{"--help", Invocation::kHelp},      OptionRow{"-h", Invocation::kHelp},
    OptionRow{"--version", Invocation::kVersion},
};

bool isOption(const std::string& argument) { return !argument.empty() && argument.front() == '-'; }

}  // namespace

CommandOptions readCommandOptions(const std::vector<std::string>& arguments) {
  const auto option = std::find_if(arguments.begin(), arguments.end(), isOption);
  if (option == arguments.end()) return {};
  const auto known = std::find_if(kOptions.begin(), kOptions.end(),
                                  [&](const OptionRow& row) { return row.name == *option; });
  if (known == kOptions.end()) return {Invocation::kUsageError, "unknown option \"" + *option + "\""};
  // A sort must never start from a command line that was meant otherwise,
  // such as "TEST -n" or "--dry-run TEST".
  if (arguments.size() != 1) return {Invocation::kUsageError, "\"" + *option + "\" stands alone on the command line"};
  return {known->invocation, {}};
}

namespace {

std::string helpWith(std::string_view interpreterLine) {
  std::string text =
      "Usage: darvelo [TEST | --dry-run | --help | --version]\n"
      "\n"
      "Moves every new upload listed in the board's description file into the\n"
      "directory of its category, by the rules of sort.dat in the current directory.\n"
      "\n"
      "  (no word)         sort the new uploads\n"
      "  TEST              show how sort.dat was understood; move nothing\n"
      "  -n, --dry-run     show every move a sort would make; run no command\n"
      "  -h, --help        show this text\n"
      "      --version     show the version\n"
      "\n"
      "An option stands alone on the command line.\n";
  text += interpreterLine;
  text +=
      "Exit status: 0 every move made, 2 a move not made or a wrong command line,\n"
      "1 failed, 130 stopped by the break key or a signal.\n"
      "See darvelo(1).\n";
  return text;
}

}  // namespace

const char* helpText(Interpreters interpreters) {
  static const std::string comspecOrCompanion =
      helpWith("Each move runs \"copy\" and \"del\" through COMSPEC, or darvelo-cmd beside darvelo.\n");
  static const std::string comspecOnly =
      helpWith("Each move runs \"copy\" and \"del\" through the interpreter named by ComSpec.\n");
  return interpreters == Interpreters::kComspecOnly ? comspecOnly.c_str() : comspecOrCompanion.c_str();
}

const char* usageText() {
  return "Usage: darvelo [TEST | --dry-run | --help | --version]\n"
         "Try \"darvelo --help\" for more.\n";
}

}  // namespace darvelo
