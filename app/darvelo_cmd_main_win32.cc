// darvelo-cmd.exe: the companion interpreter on Windows, for a ComSpec that
// names it; the Linux companion's copy and del on the system's own files.
#include <windows.h>

#include <string>
#include <vector>

#include "cmd/commands.h"
#include "host/win32/win32_companion.h"
#include "host/win32/win32_file_ops.h"

int main() {
  using namespace darvelo;
  // A drive that is not ready answers the command, not a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS);
  // The command text as the system holds it, blanks and all; the C library's
  // splitting of it into words would give quotes and backslashes a meaning.
  const std::vector<std::string> arguments = win32InterpreterArguments(::GetCommandLineW());
  Win32FileOps ops;
  std::string errors;
  const int status = runInterpreter(arguments, ops, errors);
  // The copy's clean-up is done; the program that started this one sees the break.
  if (win32BreakCameDuringCopy()) win32EndByBreak();
  win32WriteStandardError(errors);
  return status;
}
