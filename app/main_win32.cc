// darvelo.exe: the program on a Windows console, each move carried out by
// the system's own command interpreter (ComSpec).
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command_words.h"
#include "app/run_context.h"
#include "host/win32/win32_console.h"
#include "host/win32/win32_console_output.h"
#include "host/win32/win32_file_host.h"
#include "host/win32/win32_keyboard.h"
#include "host/win32/win32_names.h"
#include "host/win32/win32_process.h"

namespace {

constexpr const char* kUsage =
    "Usage: darvelo [TEST | --dry-run | --help | --version]\r\n"
    "\r\n"
    "Moves every new upload listed in the board's description file into the\r\n"
    "directory of its category, by the rules of sort.dat in the current directory.\r\n"
    "\r\n"
    "  (no word)   sort the new uploads\r\n"
    "  TEST        show how sort.dat was understood; move nothing\r\n"
    "  --dry-run   show every move a sort would make; run no command\r\n"
    "  --help      show this text\r\n"
    "  --version   show the version\r\n"
    "\r\n"
    "Each move runs \"copy\" and \"del\" through the interpreter named by ComSpec.\r\n"
    "Exit status: 0 done, 1 failed, 130 stopped by the break key.\r\n";

constexpr const char* kNoDrive =
    "The current directory is on no drive letter (a network path): start DARVELO from a drive";

void writeOut(const std::string& text) {
  darvelo::Win32StandardOutputSink out;
  out.write(text, darvelo::CallPlace::current());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace darvelo;
  // A drive that is not ready answers the program, not a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(bytesOrMarks(argv[i]));
  const Word word = wordOf(arguments);
  if (word == Word::kHelp) {
    writeOut(kUsage);
    return 0;
  }
  if (word == Word::kVersion) {
    writeOut(std::string("darvelo ") + DARVELO_VERSION + "\r\n");
    return 0;
  }

  const Geometry geometry = learnConsoleGeometry();
  const std::unique_ptr<Display> display = makeWin32Display(geometry);
  Win32StandardOutputSink standardOutput;
  Win32PrinterSink printer;
  auto keyboard = startWin32Keyboard();
  auto files = makeWin32FileHost();
  auto processes = makeWin32ProcessHost();

  const RunHosts hosts{geometry, *display, standardOutput, printer, *keyboard, *files, *processes};
  RunContext run(hosts, word == Word::kDryRun);
  if (files->currentDrive() == '\0') return run.ending().startupFailure(StartupFailure(kNoDrive));
  return run.runProgram(commandLineText(arguments));
}
