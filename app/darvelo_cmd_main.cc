// darvelo-cmd: the command interpreter that carries out the moves of uploads.
//
// No C++ stream here: their start-up (the locale and eight standard streams)
// would cost every one of a run's fifty commands more than the rest of its
// start, with the C library linked dynamically.
#include <memory>
#include <string>
#include <vector>

#include "app/program_texts.h"
#include "cmd/commands.h"
#include "host/host.h"

int main(int argc, char** argv) {
  using namespace darvelo;
  const std::unique_ptr<CompanionHost> host = makeCompanionHost(argc, argv);
  const std::vector<std::string>& arguments = host->arguments();
  // Only as the one argument: the words of a command text are never options.
  if (arguments.size() == 1 && arguments[0] == "--help") return host->writeOutput(companionHelpText()) ? 0 : 1;
  if (arguments.size() == 1 && arguments[0] == "--version") {
    return host->writeOutput(versionText("darvelo-cmd", DARVELO_VERSION)) ? 0 : 1;
  }
  std::string errors;
  const int status = runInterpreter(arguments, host->files(), errors);
  return host->finish(status, errors);
}
