// What each program does with the host it is given, from its arguments to
// its exit status; its main only builds the host and calls this.
#pragma once

#include <string_view>

namespace darvelo {

class CompanionHost;
class ProgramHost;

/// darvelo at `version`: the options, the working directory, then the run
/// on the parts the host builds; the exit status.
int runDarvelo(ProgramHost& host, std::string_view version);

/// darvelo-cmd at `version`: --help or --version as the one argument, else
/// the command text carried out on the host's files; the exit status.
int runCompanion(CompanionHost& host, std::string_view version);

}  // namespace darvelo
