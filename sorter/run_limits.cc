#include "sorter/run_limits.h"

#include "sorter/file_move.h"
#include "sorter/sort_table.h"

namespace darvelo {

RunLimitReached::RunLimitReached(RunLimit limit, CallPlace where)
    : RunFailure(limit == RunLimit::kLastRow ? error::kIllegalFunctionCall : error::kSubscriptOutOfRange, where),
      limit_(limit) {}

void raiseRunLimit(RunLimit limit, CallPlace where) { throw RunLimitReached(limit, where); }

LimitCounts countsAtLimit(RunLimit limit, const FileMove& move, const UploadList& uploads, bool dryRun) {
  LimitCounts counts;
  counts.lastRow = limit == RunLimit::kLastRow;
  // The move after the one on the last row is counted before its progress
  // line finds no row: nothing of it happened.
  counts.movesTried = move.moveCount() - (counts.lastRow ? 1 : 0);
  counts.movesNotMade = move.movesNotMade();
  counts.linesRefused = move.linesRefused();
  counts.dryRun = dryRun;
  counts.sortedLines = static_cast<int>(move.sortedLines().size());
  counts.unnamed = uploads.unnamedCodes();
  return counts;
}

bool madeProgress(const LimitCounts& counts) {
  // A dry run tells what a sort would do, and takes no line out.
  return counts.movesTried > counts.movesNotMade || (counts.linesTakenOut && !counts.dryRun);
}

namespace {

std::string movesText(int moves) { return std::to_string(moves) + (moves == 1 ? " move" : " moves"); }
std::string linesText(int lines) { return std::to_string(lines) + (lines == 1 ? " line" : " lines"); }

int linesOf(const std::vector<UnnamedCode>& unnamed) {
  int lines = 0;
  for (const UnnamedCode& code : unnamed) lines += code.lines;
  return lines;
}

// "PIC", or "PIC (60), ZZZ (8) and XYZ (1)".
std::string codesText(const std::vector<UnnamedCode>& unnamed) {
  if (unnamed.size() == 1) return unnamed.front().code;
  std::string text;
  for (std::size_t i = 0; i < unnamed.size(); ++i) {
    if (i > 0) text += i + 1 == unnamed.size() ? " and " : ", ";
    text += unnamed[i].code + " (" + std::to_string(unnamed[i].lines) + ")";
  }
  return text;
}

std::string entriesToAdd(const std::vector<UnnamedCode>& unnamed) {
  return unnamed.size() == 1 ? "an entry for " + unnamed.front().code : std::string("entries for them");
}

}  // namespace

std::string unnamedCodesLine(const std::vector<UnnamedCode>& unnamed, const std::string& descriptionFile) {
  if (unnamed.empty()) return {};
  const int lines = linesOf(unnamed);
  return descriptionFile + ": " + linesText(lines) + " for " + codesText(unnamed) + ", which " +
         std::string(SortTable::kFileName) + " does not name, " + (lines == 1 ? "counts" : "count") + " toward the " +
         std::to_string(UploadList::kLastSlot) + "-line limit: add " + entriesToAdd(unnamed) +
         " or take those lines out";
}

std::string limitLine(const LimitCounts& counts, const std::string& descriptionFile) {
  const int made = counts.movesTried - counts.movesNotMade;
  const bool progress = madeProgress(counts);
  std::string done;
  if (counts.dryRun) {
    done = movesText(counts.movesTried) + " shown";
    if (counts.movesNotMade > 0) done += ", " + std::to_string(counts.movesNotMade) + " of them would not be made";
  } else if (counts.movesNotMade == 0) {
    done = movesText(made) + " made";
  } else {
    done =
        movesText(counts.movesTried) + " tried, " + (made == 0 ? std::string("none") : std::to_string(made)) + " made";
  }
  if (counts.lastRow) {
    // A run that made none of its moves would meet the same ones again.
    return done + (counts.dryRun ? ", as many as one run makes; the uploads after them wait for another run"
                   : progress    ? "; run again for the rest"
                                 : "; a run tries no more, so the uploads listed after them wait until these "
                                   "are moved");
  }
  std::string line = descriptionFile + ": a run reads only its first " + std::to_string(UploadList::kLastSlot) +
                     " lines (" + done + ")";
  if (counts.linesTakenOut && !counts.dryRun)
    return line + "; the lines of sorted uploads have left it: run again for the rest";
  if (!counts.unnamed.empty()) {
    line += "; " + std::to_string(linesOf(counts.unnamed)) + " of them are for " + codesText(counts.unnamed) +
            ", which " + std::string(SortTable::kFileName) + " does not name: add " + entriesToAdd(counts.unnamed) +
            " or take those lines out";
  }
  if (counts.unnamed.empty() || counts.sortedLines > 0 || made > 0) {
    line += "; take the lines of sorted uploads out of it for the rest";
  }
  return line;
}

}  // namespace darvelo
