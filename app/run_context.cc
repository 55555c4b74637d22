#include "app/run_context.h"

#include <string>

#include "sorter/board_files.h"
#include "sorter/table_report.h"

namespace darvelo {

namespace {

// Whether the interpreter the run uses is the companion beside the program.
bool companionInterprets(const CommandInterpreter& interpreter, const BoardFiles& board) {
  const std::string companion = interpreter.companionPath();
  const std::string path = interpreter.interpreterPath();
  if (companion.empty() || path.empty()) return false;
  if (path == companion) return true;
  const FileFacts named = board.targetFacts(path);
  return named.kind == EntryKind::kRegularFile && named.sameFileAs(board.targetFacts(companion));
}

}  // namespace

RunContext::RunContext(const RunHosts& hosts, bool dryRun, bool moveDescriptions, int settleSeconds)
    : board_(hosts.board),
      rows_(hosts.geometry.height),
      dryRun_(dryRun),
      settleSeconds_(settleSeconds),
      log_(hosts.standardOutput, hosts.errorOutput, hosts.errorOutputShowsTheScreen),
      console_(hosts.geometry, hosts.display, hosts.standardOutput, hosts.printer),
      // A signal that cuts short the wait for a pipe's writer is looked at at once.
      channels_(store_, hosts.files, [this] { check_.afterInterruptedWait(); }),
      check_(hosts.keyboard, console_),
      interpreter_(hosts.processes, console_, hosts.keyboard, hosts.standardError),
      ending_(console_, channels_, hosts.keyboard, check_, hosts.standardOutput, log_,
              [this](const RunFailure& failure) { return limitReached(failure); }),
      table_(store_),
      uploads_(store_),
      move_(table_, console_, *this, check_, store_, hosts.board, channels_, log_, dryRun),
      driver_(store_, console_, channels_, check_, *this) {
  readOtherwise_ = hosts.board.bytesReadOtherwise();
  companion_ = companionInterprets(interpreter_, hosts.board);
  move_.setCompanionInterprets(companion_);
  move_.setSettleSeconds(settleSeconds);
  // Another interpreter than the companion may be a DOS one, but where the
  // host says its interpreters read long names (Windows).
  warnOfLongNames_ =
      !companion_ && !interpreter_.companionPath().empty() && !hosts.processes.otherInterpretersReadLongNames();
  if (moveDescriptions && hosts.descriptions != nullptr) {
    descriptions_.emplace(hosts.board, *hosts.descriptions, log_);
    descriptions_->setSettleSeconds(settleSeconds);
  }
}

int RunContext::runProgram(const std::string& commandLine) {
  const int status = ending_.run([&] { driver_.run(commandLine); });
  // However the run ended, its moves made stay made, and their descriptions
  // follow them: also at the run's limits, so that repeated runs work a long
  // file through. The screen is given back by now.
  if (descriptions_ && dryRun_) descriptions_->tellRefusal();
  if (descriptions_ && !dryRun_) {
    descriptions_->moveDescriptions(
        move_.sortedLines(), [this](int line) { return std::string(uploads_.line(line).lineText); },
        [this](const FileIdentity& file) { return channels_.wasOpened(file); });
  }
  // A scheduler must learn of a move that was not made, even when the run went to its end.
  if (status == kExitNormal && move_.movesNotMade() > 0) return kExitMovesNotMade;
  return status;
}

namespace {

// A file whose lines end in LF alone reads as one line: its first read took
// every byte, the LFs included.
bool readAsOneLine(int linesRead, Bytes firstLine) { return linesRead == 1 && firstLine.find('\n') != Bytes::npos; }

constexpr const char* kOneLine =
    ": warning: its lines end in LF alone, so it reads as one single line (end them with CR LF)";

}  // namespace

void RunContext::loadSortTable() {
  table_.load(channels_, check_);
  if (readAsOneLine(table_.count(), table_.uploadDirectory())) log_.line(std::string(SortTable::kFileName) + kOneLine);
  warnOfPathsReadOtherwise();
  if (!warnOfLongNames_) return;
  // A DOS interpreter reads a longer name cut to 8.3, as another directory or file.
  for (int slot = SortTable::kUploadDirectorySlot; slot <= table_.count(); ++slot) {
    const Bytes path = table_.entry(slot).directory;
    const std::vector<std::string> parts = componentsNotDos83(path);
    if (parts.empty()) continue;
    std::string named;
    for (const std::string& part : parts) named += (named.empty() ? "" : ", ") + part;
    log_.line(std::string(SortTable::kFileName) + " entry " + std::to_string(slot) + " (" + std::string(path) +
              "): warning: a DOS interpreter reads " + named + " as " +
              (parts.size() == 1 ? "another name" : "other names") +
              " (keep each part to a DOS 8.3 name, parts separated by \\)");
  }
}

void RunContext::warnOfPathsReadOtherwise() {
  // The description file's path is in no command; every other path of the table is.
  for (int slot = SortTable::kUploadDirectorySlot; slot <= table_.count(); ++slot) {
    if (slot == SortTable::kDescriptionFileSlot) continue;
    const Bytes path = table_.entry(slot).directory;
    const std::string marks = marksIn(path, readOtherwise_);
    if (marks.empty()) continue;
    log_.line(
        std::string(SortTable::kFileName) + " entry " + std::to_string(slot) + " (" + std::string(path) +
        "): warning: the system's interpreter reads " + marks +
        " in a command as no part of a path, so no move is made " +
        (slot == SortTable::kUploadDirectorySlot ? "from" : "to") +
        " it (write paths with \\ between their parts, and without blanks or any of / + , ; = ^ & | < > ( ) % ! \")");
  }
}

void RunContext::printTableReport() {
  darvelo::printTableReport(table_, console_, channels_, check_);
  tellSettleRule();
}

void RunContext::tellSettleRule() {
  const Bytes uploads = table_.uploadDirectory();
  const HostPath found = board_.resolve(uploads);
  if (found.lookup != Lookup::kFound) return;
  const std::string shared = board_.sharedFileSystemOf(found.path);
  if (shared.empty()) return;
  log_.line(std::string(SortTable::kFileName) + " entry " + std::to_string(SortTable::kUploadDirectorySlot) + " (" +
            std::string(uploads) + "): the upload directory is on " + sharedFileSystemText(shared) +
            ", where no lease sees another machine's writer: an upload is moved only once unchanged for " +
            secondsText(settleSeconds_) + " (--settle=SECONDS)");
}

std::string dryRunMark(int moves) {
  return "Dry run: " + std::to_string(moves) + (moves == 1 ? " move" : " moves") + " shown, nothing was moved.";
}

void RunContext::scanUploads() {
  if (descriptions_) descriptions_->beforeScan(table_.descriptionFile());
  uploads_.scan(table_, channels_, move_, check_);
  if (readAsOneLine(uploads_.count(), uploads_.line(1).lineText)) {
    log_.line(std::string(table_.descriptionFile()) + kOneLine);
  }
  if (!dryRun_) return;
  // Where a sort would have ended, on the next free row (in stream output,
  // the last line), so that nobody takes the progress lines for moves made.
  check_();
  console_.printText(dryRunMark(move_.moveCount()), Ending::kEndLine);
}

int RunContext::run(Bytes command, CallPlace where) { return interpreter_.run(command, where); }

std::optional<LimitStop> RunContext::limitReached(const RunFailure& failure) const {
  // The move after the one on the last row is counted before its progress
  // line finds no row: nothing of it happened. The line after the last slot
  // is counted before it finds no slot.
  const bool lastRow = failure.errorNumber() == error::kIllegalFunctionCall && move_.moveCount() == rows_ + 1;
  const bool lastLine =
      failure.errorNumber() == error::kSubscriptOutOfRange && uploads_.count() == UploadList::kLastSlot + 1;
  if (!lastRow && !lastLine) return std::nullopt;
  const LimitCounts counts{lastRow, move_.moveCount() - (lastRow ? 1 : 0), move_.movesNotMade(), dryRun_};
  return limitStop(counts, std::string(table_.descriptionFile()));
}

namespace {

std::string movesText(int moves) { return std::to_string(moves) + (moves == 1 ? " move" : " moves"); }

}  // namespace

LimitStop limitStop(const LimitCounts& counts, const std::string& descriptionFile) {
  const int made = counts.movesTried - counts.movesNotMade;
  LimitStop stop;
  stop.exitStatus = counts.movesNotMade > 0 ? kExitMovesNotMade : made > 0 ? kExitRunAgain : kExitFailure;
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
    stop.line = done + (counts.dryRun ? ", as many as one run makes; the uploads after them wait for another run"
                        : made > 0    ? "; run again for the rest"
                                      : "; a run tries no more, so the uploads listed after them wait until these "
                                        "are moved");
  } else {
    stop.line = descriptionFile + ": a run reads only its first " + std::to_string(UploadList::kLastSlot) + " lines (" +
                done + "); take the lines of sorted uploads out of it for the rest";
  }
  return stop;
}

}  // namespace darvelo
