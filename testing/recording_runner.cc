#include "testing/recording_runner.h"

#include <sstream>

#include "control/command_interpreter.h"

namespace darvelo::testing {

int RecordingRunner::run(Bytes command, CallPlace where) {
  if (limitLength && command.size() > CommandInterpreter::kMaxCommandLength) {
    raiseFailure(error::kIllegalFunctionCall, where);
  }
  commands.emplace_back(command);
  if (static_cast<int>(commands.size()) == breakAtCommand) return CommandInterpreter::kEndedByBreak;
  std::istringstream words{std::string(command)};
  std::string verb, source, destination;
  words >> verb >> source >> destination;
  const HostPath from = resolveHostPath(source, board_.workingDirectory(), board_);
  if (from.lookup != Lookup::kFound) return 1;
  if (verb == "del") {
    if (from.path == writerAtDel) board_.openForWriting(from.path);
    board_.remove(from.path);
    return 0;
  }
  if (failCopies) return 1;
  const HostPath to = resolveHostPath(destination, board_.workingDirectory(), board_);
  board_.file(to.path + "/" + from.path.substr(from.path.rfind('/') + 1), *board_.bytesOf(from.path));
  return 0;
}

}  // namespace darvelo::testing
