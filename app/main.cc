// darvelo: sorts a bulletin board's new uploads into their category
// directories by the rules of "sort.dat"; `darvelo TEST` shows the rules.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command_options.h"
#include "app/program_texts.h"
#include "app/run_context.h"
#include "console/null_display.h"
#include "console/terminal_display.h"
#include "control/diagnostic_log.h"
#include "control/run_ending.h"
#include "host/posix/posix_board_files.h"
#include "host/posix/posix_description_files.h"
#include "host/posix/posix_file_host.h"
#include "host/posix/posix_keyboard.h"
#include "host/posix/posix_output.h"
#include "host/posix/posix_process.h"
#include "host/posix/posix_terminal.h"

extern char** environ;

namespace {

// Writes `text` to standard output; a failure to write it (a full disk, a
// reader that has gone) is told on standard error and fails the program.
int writeOut(const std::string& text) {
  if (const int failure = darvelo::writeAll(1, text); failure != 0) {
    darvelo::writeAllQuietly(2, darvelo::diagnosticLine(darvelo::writeErrorLine(failure)));
    return darvelo::kExitFailure;
  }
  return darvelo::kExitNormal;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace darvelo;
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CommandOptions options = readCommandOptions(arguments);
  switch (options.invocation) {
    case Invocation::kHelp:
      return writeOut(helpText());
    case Invocation::kVersion:
      return writeOut(versionText("darvelo", DARVELO_VERSION));
    case Invocation::kUsageError:
      writeAllQuietly(2, diagnosticLine(options.problem) + usageText());
      return kExitUsage;
    case Invocation::kRun:
      break;
  }
  // Before anything is read: every relative name of the run starts there.
  for (const std::string& directory : options.directories) {
    if (const std::string reason = enterWorkingDirectory(directory); !reason.empty()) {
      writeAllQuietly(2, diagnosticLine(directory + ": " + reason));
      return kExitFailure;
    }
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
  // On the terminal that shows the screen, the log's lines would write over
  // it: they wait until it is given back.
  StandardOutputSink standardError(2);
  PrinterSink printer;
  auto keyboard = startPosixKeyboard();
  auto files = makePosixFileHost();
  auto processes = makePosixProcessHost(environ, files->directories());
  const PosixBoardFiles board;
  PosixDescriptionFiles descriptions;

  const RunHosts hosts{geometry,
                       *display,
                       standardOutput,
                       standardError,
                       printer,
                       *keyboard,
                       *files,
                       *processes,
                       board,
                       &standardError,
                       standardErrorIsTheOutputTerminal(),
                       &descriptions};
  RunContext run(hosts, options.dryRun, options.moveDescriptions);
  int status = run.runProgram(commandLineText(options.words));
  // The run's own output is all written by now. One that did not reach its
  // file or reader fails the run, which would otherwise look whole; a break
  // stays a break.
  standardOutput.flush();
  if (const int failure = standardOutput.writeError() != 0 ? standardOutput.writeError() : terminal.writeError();
      failure != 0) {
    standardError.write(diagnosticLine(writeErrorLine(failure)), CallPlace::current());
    standardError.flush();
    if (status != kExitBreak) status = kExitFailure;
  }
  return status;
}
