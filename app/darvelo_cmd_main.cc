// darvelo-cmd: the command interpreter that carries out the moves of uploads.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "host/posix/posix_file_ops.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  darvelo::PosixFileOps ops;
  return darvelo::runInterpreter(arguments, ops, std::cerr);
}
