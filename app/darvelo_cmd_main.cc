// darvelo-cmd: the command interpreter that carries out the moves of uploads.
//
// No C++ stream here: their start-up (the locale and eight standard streams)
// would cost every one of a run's fifty commands more than the rest of its
// start, with the C library linked dynamically.
#include <string>
#include <vector>

#include "app/program_texts.h"
#include "cmd/commands.h"
#include "host/posix/posix_file_ops.h"
#include "host/posix/posix_output.h"

namespace {

// Writes `text` to standard output; a failure to write it is told on standard error and fails.
int writeOut(const std::string& text) {
  if (const int failure = darvelo::writeAll(1, text); failure != 0) {
    darvelo::writeAllQuietly(2, "darvelo-cmd: " + darvelo::writeErrorLine(failure) + "\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Only as the one argument: the words of a command text are never options.
  if (arguments.size() == 1 && arguments[0] == "--help") return writeOut(darvelo::companionHelpText());
  if (arguments.size() == 1 && arguments[0] == "--version") {
    return writeOut(darvelo::versionText("darvelo-cmd", DARVELO_VERSION));
  }
  darvelo::PosixFileOps ops;
  std::string errors;
  const int status = darvelo::runInterpreter(arguments, ops, errors);
  darvelo::writeAllQuietly(2, errors);
  return status;
}
