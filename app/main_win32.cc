// darvelo.exe: the program on a Windows console, each move carried out by
// the system's own command interpreter (ComSpec).
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/command_options.h"
#include "app/program_texts.h"
#include "app/run_context.h"
#include "control/diagnostic_log.h"
#include "host/win32/win32_board_files.h"
#include "host/win32/win32_console.h"
#include "host/win32/win32_console_output.h"
#include "host/win32/win32_file_host.h"
#include "host/win32/win32_keyboard.h"
#include "host/win32/win32_names.h"
#include "host/win32/win32_process.h"

namespace {

constexpr const char* kNoDrive =
    "darvelo: the current directory is on no drive letter (a network path): start DARVELO from a drive\r\n";

// `text` with CR LF line ends, as the system's own programs write them.
std::string withCrLf(const char* text) {
  std::string lines;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\n') lines += '\r';
    lines += *c;
  }
  return lines;
}

void writeTo(darvelo::ConsoleHandle handle, const std::string& text) {
  darvelo::Win32StandardOutputSink out(handle);
  out.write(text, darvelo::CallPlace::current());
}

// Standard output on this host takes its bytes untold of a failure.
int writeOut(const std::string& text) {
  writeTo(darvelo::standardOutputHandle(), text);
  return darvelo::kExitNormal;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace darvelo;
  // A drive that is not ready answers the program, not a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(bytesOrMarks(argv[i]));
  // A "/" begins an option, as with the system's own programs.
  CommandOptions options = readCommandOptions(arguments, Habits::kWindows);
  // The description files are not yet replaced on this host: a refusal
  // before anything is read, rather than a run that leaves the lines behind.
  if (options.invocation == Invocation::kRun && options.moveDescriptions) {
    options.invocation = Invocation::kUsageError;
    options.problem = "option \"--move-descriptions\" is not supported on Windows";
  }
  switch (options.invocation) {
    case Invocation::kHelp:
      return writeOut(withCrLf(helpText(Interpreters::kComspecOnly, Habits::kWindows)));
    case Invocation::kVersion:
      return writeOut(withCrLf(versionText("darvelo", DARVELO_VERSION).c_str()));
    case Invocation::kUsageError:
      writeTo(standardErrorHandle(), withCrLf((diagnosticLine(options.problem) + usageText(Habits::kWindows)).c_str()));
      return kExitUsage;
    case Invocation::kRun:
      break;
  }
  // Before anything is read: every relative name of the run starts there.
  for (const std::string& directory : options.directories) {
    if (const std::string reason = enterWin32WorkingDirectory(directory); !reason.empty()) {
      writeTo(standardErrorHandle(), withCrLf(diagnosticLine(directory + ": " + reason).c_str()));
      return kExitFailure;
    }
  }

  // Taken once: every relative name of the run starts here.
  auto files = makeWin32FileHost();
  if (files->currentDrive() == '\0') {
    writeTo(standardErrorHandle(), kNoDrive);
    return 1;
  }
  const std::unique_ptr<BoardFiles> board = makeWin32BoardFiles();

  const Geometry geometry = learnConsoleGeometry();
  const std::unique_ptr<Display> display = makeWin32Display(geometry);
  Win32StandardOutputSink standardOutput;
  Win32StandardOutputSink standardError(standardErrorHandle());
  // On the console that shows the screen, the log's lines would write over
  // it: they wait until it is given back.
  Win32PrinterSink printer;
  auto keyboard = startWin32Keyboard();
  auto processes = makeWin32ProcessHost();

  const RunHosts hosts{geometry,
                       *display,
                       standardOutput,
                       standardError,
                       printer,
                       *keyboard,
                       *files,
                       *processes,
                       *board,
                       &standardError,
                       standardErrorIsTheOutputConsole()};
  RunContext run(hosts, options.dryRun);
  return run.runProgram(commandLineText(options.words));
}
