// darvelo: sorts a bulletin board's new uploads into their category
// directories by the rules of "sort.dat"; `darvelo TEST` shows the rules.
#include <memory>
#include <string>

#include "app/command_options.h"
#include "app/program_texts.h"
#include "app/run_context.h"
#include "control/diagnostic_log.h"
#include "control/run_ending.h"
#include "host/host.h"

int main(int argc, char** argv) {
  using namespace darvelo;
  const std::unique_ptr<ProgramHost> host = makeProgramHost(argc, argv);
  const SystemWays ways = host->ways();
  const Habits habits = ways.slashOptions ? Habits::kWindows : Habits::kPosix;
  CommandOptions options = readCommandOptions(host->arguments(), habits);
  // A refusal before anything is read, rather than a run that leaves the
  // descriptions behind.
  if (options.invocation == Invocation::kRun && options.moveDescriptions && !ways.movesDescriptions) {
    options.invocation = Invocation::kUsageError;
    options.problem = "option \"--move-descriptions\" is not supported on " + std::string(ways.name);
  }
  switch (options.invocation) {
    case Invocation::kHelp:
      return host->writeOutput(helpText(
                 ways.companionWhenUnset ? Interpreters::kComspecOrCompanion : Interpreters::kComspecOnly, habits))
                 ? kExitNormal
                 : kExitFailure;
    case Invocation::kVersion:
      return host->writeOutput(versionText("darvelo", DARVELO_VERSION)) ? kExitNormal : kExitFailure;
    case Invocation::kUsageError:
      host->writeError(diagnosticLine(options.problem) + usageText(habits));
      return kExitUsage;
    case Invocation::kRun:
      break;
  }
  // Before anything is read: every relative name of the run starts there.
  for (const std::string& directory : options.directories) {
    if (const Refusal refused = host->enterDirectory(directory)) {
      host->writeError(diagnosticLine(directory + ": " + refused.why()));
      return kExitFailure;
    }
  }
  std::string problem;
  const std::unique_ptr<HostedRun> parts = host->startRun(&problem);
  if (!parts) {
    host->writeError(diagnosticLine(problem));
    return kExitFailure;
  }
  RunContext run(parts->hosts(), options.dryRun, options.moveDescriptions);
  return parts->finish(run.runProgram(commandLineText(options.words)));
}
