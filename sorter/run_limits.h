// The limits of one run: as many moves as the screen has rows, as many
// description lines as the upload list has slots. A run stops at either with
// the failure report the rules fix for it, and one line on standard error,
// its last, that names the limit and what to do.
#pragma once

#include <string>
#include <vector>

#include "base/run_failure.h"
#include "sorter/upload_scan.h"

namespace darvelo {

class FileMove;

enum class RunLimit {
  kLastRow,   // the progress line of the move after the one on the last row finds no row
  kLastLine,  // the description line after the last slot finds no slot
};

// The stop at one of the run's limits, raised where the limit is met: the
// failure the rules fix for it (5 at the last row, 9 at the last line), of a
// kind of its own so that the run's end tells it from every other failure.
class RunLimitReached final : public RunFailure {
 public:
  RunLimitReached(RunLimit limit, CallPlace where);
  RunLimit limit() const { return limit_; }

 private:
  RunLimit limit_;
};

/// Raises the stop at `limit` for the call place `where`; never returns.
[[noreturn]] void raiseRunLimit(RunLimit limit, CallPlace where = CallPlace::current());

// What a run had done when it stopped at one of its limits.
struct LimitCounts {
  bool lastRow = false;  // the progress line of the next move had no row (else: the description line no slot)
  int movesTried = 0;    // the moves begun, each with its progress line
  int movesNotMade = 0;  // of those, the moves not made (in a dry run: that would not be made)
  int linesRefused = 0;  // lines passed over that no later run moves either
  bool dryRun = false;
  int sortedLines = 0;               // the lines whose uploads are in their categories (moved, or sorted before)
  bool linesTakenOut = false;        // lines of sorted uploads left the upload description file
  std::vector<UnnamedCode> unnamed;  // the lines read whose code no table entry names
};

/// What the run of `move` over `uploads` had done when it stopped at `limit`;
/// `linesTakenOut` is for the caller to tell once the descriptions have followed their files.
LimitCounts countsAtLimit(RunLimit limit, const FileMove& move, const UploadList& uploads, bool dryRun);

/// Whether a run that stopped with `counts` made progress, so that the next
/// run starts further on: a move made, or lines taken out of the description
/// file (in a dry run, a move that would be made).
bool madeProgress(const LimitCounts& counts);

/// The log's line for a stop with `counts`, for the description file
/// `descriptionFile`: what the run did, and what to do for the rest.
std::string limitLine(const LimitCounts& counts, const std::string& descriptionFile);

/// The line that tells the lines of `descriptionFile` whose codes `unnamed`
/// no entry of the table names, which count toward the run's line limit all
/// the same; empty when there are none.
std::string unnamedCodesLine(const std::vector<UnnamedCode>& unnamed, const std::string& descriptionFile);

}  // namespace darvelo
