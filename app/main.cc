// darvelo: sorts a bulletin board's new uploads into their category
// directories by the rules of "sort.dat"; `darvelo TEST` shows the rules.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command_options.h"
#include "app/run_context.h"
#include "console/null_display.h"
#include "console/terminal_display.h"
#include "host/posix/posix_board_files.h"
#include "host/posix/posix_file_host.h"
#include "host/posix/posix_keyboard.h"
#include "host/posix/posix_output.h"
#include "host/posix/posix_process.h"
#include "host/posix/posix_terminal.h"

extern char** environ;

int main(int argc, char** argv) {
  using namespace darvelo;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const CommandOptions options = readCommandOptions(arguments);
  switch (options.invocation) {
    case Invocation::kHelp:
      std::fputs(helpText(), stdout);
      return 0;
    case Invocation::kVersion:
      std::printf("darvelo %s\n", DARVELO_VERSION);
      return 0;
    case Invocation::kUsageError:
      std::fprintf(stderr, "darvelo: %s\n%s", options.problem.c_str(), usageText());
      return kExitUsage;
    case Invocation::kRun:
    case Invocation::kDryRun:
      break;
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
  // The log's lines would write over the screen, or repeat the report under it.
  StandardOutputSink standardError(2);
  ByteSink* errorOutput = standardErrorIsTheOutputTerminal() ? nullptr : &standardError;
  PrinterSink printer;
  auto keyboard = startPosixKeyboard();
  auto files = makePosixFileHost();
  auto processes = makePosixProcessHost(environ, files->directories());
  const PosixBoardFiles board;

  const RunHosts hosts{geometry,  *display,   standardOutput, standardError, printer,
                       *keyboard, *files,     *processes,     board,         errorOutput};
  RunContext run(hosts, options.invocation == Invocation::kDryRun);
  return run.runProgram(commandLineText(arguments));
}
