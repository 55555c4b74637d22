// Starting the command interpreter on Windows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "control/process_host.h"

namespace darvelo {

/// The command line of a start: `arguments[0]` in double quotes, then the
/// other arguments each behind one blank, exactly as they stand (the
/// interpreter parses its own line): "PATH" /C TEXT.
std::string win32CommandLine(const std::vector<std::string>& arguments);

/// The errno value a failed start with Windows error `errorCode` stands
/// for: ENOMEM when memory or system resources ran out, ENOENT otherwise.
int win32StartError(unsigned long errorCode);

/// The Windows process host: the environment as the process has it (names
/// ignore letter case), darvelo-cmd.exe beside the program as the companion, CreateProcessW on
/// exactly the program named (no search), inheriting the console, the
/// standard handles and the environment, and a wait for its end.
std::unique_ptr<ProcessHost> makeWin32ProcessHost();

}  // namespace darvelo
