#include <memory>
#include <string>

#include "app/command_options.h"
#include "app/program_texts.h"
#include "app/programs.h"
#include "app/run_context.h"
#include "control/diagnostic_log.h"
#include "control/run_ending.h"
#include "host/host.h"

namespace darvelo {

int runDarvelo(ProgramHost& host, std::string_view version) {
  const SystemWays ways = host.ways();
  const Habits habits = ways.slashOptions ? Habits::kWindows : Habits::kPosix;
  CommandOptions options = readCommandOptions(host.arguments(), habits);
  // A refusal before anything is read, rather than a run that leaves the
  // descriptions behind.
  if (options.invocation == Invocation::kRun && options.moveDescriptions && !ways.movesDescriptions) {
    options.invocation = Invocation::kUsageError;
    options.problem = "option \"--move-descriptions\" is not supported on " + std::string(ways.name);
  }
  switch (options.invocation) {
    case Invocation::kHelp: {
      const Interpreters interpreters =
          ways.companionWhenUnset ? Interpreters::kComspecOrCompanion : Interpreters::kComspecOnly;
      return host.writeOutput(helpText(interpreters, habits)) ? kExitNormal : kExitFailure;
    }
    case Invocation::kVersion:
      return host.writeOutput(versionText("darvelo", std::string(version))) ? kExitNormal : kExitFailure;
    case Invocation::kUsageError:
      host.writeError(diagnosticLine(options.problem) + usageText(habits));
      return kExitUsage;
    case Invocation::kRun:
      break;
  }
  // Before anything is read: every relative name of the run starts there.
  for (const std::string& directory : options.directories) {
    if (const Refusal refused = host.enterDirectory(directory)) {
      host.writeError(diagnosticLine(directory + ": " + refused.why()));
      return kExitFailure;
    }
  }
  std::string problem;
  const std::unique_ptr<HostedRun> parts = host.startRun(&problem);
  if (!parts) {
    host.writeError(diagnosticLine(problem));
    return kExitFailure;
  }
  RunContext run(parts->hosts(), options.dryRun, options.moveDescriptions, options.settleSeconds);
  return parts->finish(run.runProgram(commandLineText(options.words)));
}

}  // namespace darvelo
