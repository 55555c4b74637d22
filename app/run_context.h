// One run of the program: every part of it, owned in one place and wired
// to the hosts it is given.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "console/console.h"
#include "control/command_interpreter.h"
#include "control/diagnostic_log.h"
#include "control/run_ending.h"
#include "control/statement_check.h"
#include "sorter/description_update.h"
#include "sorter/file_move.h"
#include "sorter/run_hosts.h"
#include "sorter/run_limits.h"
#include "sorter/settle_rule.h"
#include "sorter/sort_table.h"
#include "sorter/upload_scan.h"
#include "text/text_store.h"
#include "textio/channel_table.h"

namespace darvelo {

/// The last line of a dry run that showed `moves` moves.
std::string dryRunMark(int moves);

/// The log's line and the exit status of a stop at a run's limit, for the
/// description file `descriptionFile`: 3 when the run made progress (a move
/// made, or lines taken out of the description file; in a dry run, a move
/// that would be made), whether or not a move was not made; otherwise 2
/// when a move was not made or a line was refused for good, 1 otherwise.
LimitStop limitStop(const LimitCounts& counts, const std::string& descriptionFile);

class RunContext final : private RunPhases, private CommandRunner {
 public:
  /// `dryRun`: every move is shown and checked, but no command line reaches
  /// an interpreter. `moveDescriptions`: the description of every upload
  /// moved goes into its category's description file right after its move,
  /// and after the run the descriptions of the sorted uploads leave the
  /// upload description file (a dry run only tells what would keep them);
  /// needs `hosts.descriptions`.
  /// `settleSeconds`: how long an upload on a network or FUSE file system
  /// must be unchanged before it is moved (see sorter/settle_rule.h).
  RunContext(const RunHosts& hosts, bool dryRun, bool moveDescriptions = false,
             int settleSeconds = kDefaultSettleSeconds);

  /// Runs the program with `commandLine` (the command-line text) to its end;
  /// the exit status (2 instead of 0 when a move was not made).
  int runProgram(const std::string& commandLine);

 private:
  void holdBoard() override;
  void loadSortTable() override;
  void printTableReport() override;
  void scanUploads() override;
  int run(Bytes command, CallPlace where) override;
  /// For test mode: a line on standard error when the upload directory is on
  /// a network or FUSE file system, telling the settle rule.
  void tellSettleRule();
  /// Whether `failure` is the stop at one of the run's limits; notes what the
  /// run had done then, for the line and the status that runProgram gives
  /// once the descriptions have followed their files.
  std::optional<LimitStop> limitReached(const RunFailure& failure);
  /// Whether the descriptions' update took lines out of the upload description file.
  bool linesTakenOut() const;
  /// Line n of the description file as the scan read it, for the descriptions' update.
  std::function<std::string(int)> scanLineOf() const;
  /// Whether the run read the file of an identity, for the descriptions' update.
  std::function<bool(const FileIdentity&)> readByScan() const;
  /// The description file as the sort table names it; empty before the table names one.
  std::string scannedName() const;

  const BoardFiles& board_;
  ProcessHost& processes_;
  bool dryRun_;
  int settleSeconds_;
  bool companion_;                  // the companion interpreter carries out the commands
  bool warnOfLongNames_;            // another interpreter, which may read paths as DOS did
  std::string_view readOtherwise_;  // the bytes the host's interpreter reads in a command as no part of a path
  DiagnosticLog log_;
  TextStore store_;
  Console console_;
  ChannelTable channels_;
  StatementCheck check_;
  CommandInterpreter interpreter_;
  RunEnding ending_;
  SortTable table_;
  UploadList uploads_;
  FileMove move_;
  std::optional<DescriptionUpdate> descriptions_;
  RunDriver driver_;
  std::unique_ptr<FileHold> boardLock_;  // this run's lock on the board, from its start to its end
  std::optional<LimitCounts> limit_;     // what the run had done when it stopped at a limit
  std::string scannedPath_;              // the description file's host path, as the scan began
  FileFacts scanned_;                    // its facts then
};

}  // namespace darvelo
