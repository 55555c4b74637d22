// darvelo: sorts a bulletin board's new uploads into their category
// directories by the rules of "sort.dat"; `darvelo TEST` shows the rules.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/run_context.h"
#include "console/null_display.h"
#include "console/terminal_display.h"
#include "system/posix_board_files.h"
#include "system/posix_file_host.h"
#include "system/posix_keyboard.h"
#include "system/posix_output.h"
#include "system/posix_process.h"
#include "system/posix_terminal.h"

extern char** environ;

namespace {

constexpr const char* kUsage =
    "Usage: darvelo [TEST | --dry-run | --help | --version]\n"
    "\n"
    "Moves every new upload listed in the board's description file into the\n"
    "directory of its category, by the rules of sort.dat in the current directory.\n"
    "\n"
    "  (no word)   sort the new uploads\n"
    "  TEST        show how sort.dat was understood; move nothing\n"
    "  --dry-run   show every move a sort would make; run no command\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Each move runs \"copy\" and \"del\" through COMSPEC, or darvelo-cmd beside darvelo.\n"
    "Exit status: 0 every move made, 2 a move not made, 1 failed,\n"
    "130 stopped by the break key or a signal.\n"
    "See darvelo(1).\n";

// The three words with a meaning of their own, each alone on the command line
// in any letter case.
enum class Word { kNone, kHelp, kVersion, kDryRun };

Word wordOf(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) return Word::kNone;
  std::string word = arguments[0];
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (word == "--help") return Word::kHelp;
  if (word == "--version") return Word::kVersion;
  if (word == "--dry-run") return Word::kDryRun;
  return Word::kNone;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace darvelo;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const Word word = wordOf(arguments);
  if (word == Word::kHelp) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (word == Word::kVersion) {
    std::printf("darvelo %s\n", DARVELO_VERSION);
    return 0;
  }

  const Geometry geometry = learnGeometry();
  PosixTerminal terminal;
  std::unique_ptr<Display> display;
  if (geometry.stream) {
    display = std::make_unique<NullDisplay>();
  } else {
    display = std::make_unique<TerminalDisplay>(terminal, geometry.width, geometry.height, localeIsUtf8());
  }
  StandardOutputSink standardOutput;
  StandardOutputSink standardError(2);
  PrinterSink printer;
  auto keyboard = startPosixKeyboard();
  auto files = makePosixFileHost();
  auto processes = makePosixProcessHost(environ, files->directories());
  const PosixBoardFiles board;

  const RunHosts hosts{geometry, *display, standardOutput, standardError, printer, *keyboard, *files, *processes, board};
  RunContext run(hosts, word == Word::kDryRun);
  return run.runProgram(commandLineText(arguments));
}
