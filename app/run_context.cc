#include "app/run_context.h"

#include "sorter/table_report.h"

namespace darvelo {

RunContext::RunContext(const RunHosts& hosts, bool dryRun)
    : console_(hosts.geometry, hosts.display, hosts.standardOutput, hosts.printer),
      // A signal that cuts short the wait for a pipe's writer is looked at at once.
      channels_(store_, hosts.files, [this] { check_.afterInterruptedWait(); }),
      check_(hosts.keyboard, console_),
      interpreter_(hosts.processes, console_, hosts.keyboard, hosts.standardError),
      ending_(console_, channels_, hosts.keyboard, check_, hosts.standardOutput),
      table_(store_),
      uploads_(store_),
      move_(table_, console_, *this, check_, store_, hosts.board, channels_, hosts.standardError, dryRun),
      driver_(store_, console_, channels_, check_, *this) {}

int RunContext::runProgram(const std::string& commandLine) {
  const int status = ending_.run([&] { driver_.run(commandLine); });
  // A scheduler must learn of a move that was not made, even when the run went to its end.
  if (status == kExitNormal && move_.movesNotMade() > 0) return kExitMovesNotMade;
  return status;
}

void RunContext::loadSortTable() { table_.load(channels_, check_); }

void RunContext::printTableReport() { darvelo::printTableReport(table_, console_, channels_, check_); }

void RunContext::scanUploads() { uploads_.scan(table_, channels_, move_, check_); }

int RunContext::run(Bytes command, CallPlace where) { return interpreter_.run(command, where); }

}  // namespace darvelo
