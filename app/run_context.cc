#include "app/run_context.h"

#include <string>

#include "sorter/table_report.h"

namespace darvelo {

RunContext::RunContext(const RunHosts& hosts, bool dryRun)
    : dryRun_(dryRun),
      console_(hosts.geometry, hosts.display, hosts.standardOutput, hosts.printer),
      channels_(store_, hosts.files),
      check_(hosts.keyboard, console_),
      interpreter_(hosts.processes, console_, hosts.keyboard),
      ending_(console_, channels_, hosts.keyboard, check_, hosts.standardOutput),
      table_(store_),
      uploads_(store_),
      move_(table_, console_, *this, check_, store_),
      driver_(store_, console_, channels_, check_, *this) {}

int RunContext::runProgram(const std::string& commandLine) {
  return ending_.run([&] { driver_.run(commandLine); });
}

void RunContext::loadSortTable() { table_.load(channels_, check_); }

void RunContext::printTableReport() { darvelo::printTableReport(table_, console_, channels_, check_); }

std::string dryRunMark(int moves) {
  return "Dry run: " + std::to_string(moves) + (moves == 1 ? " move" : " moves") + " shown, nothing was moved.";
}

void RunContext::scanUploads() {
  uploads_.scan(table_, channels_, move_, check_);
  if (!dryRun_) return;
  // Where a sort would have ended, on the next free row (in stream output,
  // the last line), so that nobody takes the progress lines for moves made.
  check_();
  console_.printText(dryRunMark(move_.moveCount()), Ending::kEndLine);
}

int RunContext::run(Bytes command, CallPlace where) {
  if (dryRun_) return 0;  // as if the copy had worked, so the progress goes on unchanged
  return interpreter_.run(command, where);
}

}  // namespace darvelo
