// darvelo: sorts a bulletin board's new uploads into their category
// directories by the rules of "sort.dat"; `darvelo TEST` shows the rules.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command_words.h"
#include "app/run_context.h"
#include "console/null_display.h"
#include "console/terminal_display.h"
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
    "Exit status: 0 done, 1 failed, 130 stopped by the break key or a signal.\n"
    "See darvelo(1).\n";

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
  PrinterSink printer;
  auto keyboard = startPosixKeyboard();
  auto files = makePosixFileHost();
  auto processes = makePosixProcessHost(environ, files->directories());

  const RunHosts hosts{geometry, *display, standardOutput, printer, *keyboard, *files, *processes};
  RunContext run(hosts, word == Word::kDryRun);
  return run.runProgram(commandLineText(arguments));
}
