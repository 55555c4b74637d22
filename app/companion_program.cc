// darvelo-cmd's side of the app layer: no part of a run is linked with it.
#include <string>
#include <vector>

#include "app/program_texts.h"
#include "app/programs.h"
#include "cmd/commands.h"
#include "host/host.h"

namespace darvelo {

int runCompanion(CompanionHost& host, std::string_view version) {
  const std::vector<std::string>& arguments = host.arguments();
  // Only as the one argument: the words of a command text are never options.
  if (arguments.size() == 1 && arguments[0] == "--help") return host.writeOutput(companionHelpText()) ? 0 : 1;
  if (arguments.size() == 1 && arguments[0] == "--version") {
    return host.writeOutput(versionText("darvelo-cmd", std::string(version))) ? 0 : 1;
  }
  // What darvelo has the companion do at the start of a run that sorts.
  if (arguments.size() == 1 && arguments[0] == "--tidy") return host.finish(tidyRecords(host.files()), "");
  std::string errors;
  const int status = runInterpreter(arguments, host.files(), errors);
  return host.finish(status, errors);
}

}  // namespace darvelo
