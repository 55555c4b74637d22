// darvelo-cmd: the command interpreter that carries out the moves of uploads.
//
// No C++ stream here: their start-up (the locale and eight standard streams)
// would cost every one of a run's fifty commands more than the rest of its
// start, with the C library linked dynamically.
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "host/posix/posix_file_ops.h"
#include "host/posix/posix_output.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  darvelo::PosixFileOps ops;
  std::string errors;
  const int status = darvelo::runInterpreter(arguments, ops, errors);
  darvelo::writeAllQuietly(2, errors);
  return status;
}
