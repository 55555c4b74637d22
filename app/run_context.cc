#include "app/run_context.h"

#include <string>

#include "sorter/board_files.h"
#include "sorter/table_report.h"
#include "sorter/table_warnings.h"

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
      processes_(hosts.processes),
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
  move_.setOtherInterpreterOnPosix(warnOfLongNames_);
  if (moveDescriptions && hosts.descriptions != nullptr) {
    descriptions_.emplace(hosts.board, *hosts.descriptions, log_);
    descriptions_->setSettleSeconds(settleSeconds);
    // Each upload's description reaches its category's file once its copy
    // is there, before the del removes it: a run killed or cut off from then
    // on leaves only a line that the next run takes out (having finished the
    // move, when the del did not run), never one stranded.
    if (!dryRun) {
      move_.setBeforeDelete(
          [this](const SortedLine& moved) { descriptions_->addMoved(moved, scanLineOf(), readByScan()); });
    }
  }
}

int RunContext::runProgram(const std::string& commandLine) {
  int status = ending_.run([&] { driver_.run(commandLine); });
  // Lines the table does not route are told every night, not only once they
  // fill the lines a run reads.
  // (A file read as one line has been warned of: its last three bytes are no code.)
  const std::string unnamed = unnamedCodesLine(uploads_.unnamedCodes(), scannedName());
  const bool oneLine = uploads_.count() == 1 && readAsOneLine(1, uploads_.line(1).lineText);
  if ((limit_ || status == kExitNormal) && !oneLine && !unnamed.empty()) log_.line(unnamed);
  // However the run ended, its moves made stay made, and their descriptions
  // follow them: also at the run's limits, so that repeated runs work a long
  // file through. The screen is given back by now.
  if (descriptions_ && dryRun_) descriptions_->tellRefusal();
  if (descriptions_ && !dryRun_) {
    descriptions_->moveDescriptions(move_.sortedLines(), scanLineOf(), readByScan());
  }
  // The board is another run's from here on.
  boardLock_.reset();
  if (limit_) {
    // Told last, once what left the description file is known.
    limit_->linesTakenOut = linesTakenOut();
    const LimitStop stop = limitStop(*limit_, scannedName());
    log_.line(stop.line);
    status = stop.exitStatus;
  }
  // A scheduler must learn of a move that was not made, or of a line that no
  // run will move until someone mends it, even when the run went to its end.
  // A description file that no run can update until it is mended counts so too.
  const bool lasting = descriptions_ && !dryRun_ && descriptions_->lastingRefusals() > 0;
  if (status == kExitNormal && (move_.movesNotMade() > 0 || move_.linesRefused() > 0 || lasting)) {
    return kExitMovesNotMade;
  }
  return status;
}

std::function<std::string(int)> RunContext::scanLineOf() const {
  return [this](int line) { return std::string(uploads_.line(line).lineText); };
}

std::function<bool(const FileIdentity&)> RunContext::readByScan() const {
  return [this](const FileIdentity& file) { return channels_.wasOpened(file); };
}

std::string RunContext::scannedName() const {
  return table_.count() >= SortTable::kDescriptionFileSlot ? std::string(table_.descriptionFile()) : std::string();
}

bool RunContext::linesTakenOut() const {
  if (!descriptions_ || dryRun_ || scannedPath_.empty() || move_.sortedLines().empty()) return false;
  // The update replaces the file whole, without the lines it took out.
  const FileFacts now = board_.entryFacts(scannedPath_);
  return now.exists() && !now.sameFileAs(scanned_) && now.size < scanned_.size;
}

void RunContext::holdBoard() {
  // A dry run changes nothing, so it neither waits nor keeps another run out.
  if (dryRun_) return;
  const HostPath found = board_.resolve(SortTable::kFileName);
  if (found.lookup != Lookup::kFound) return;  // the load tells why
  const std::string named = std::string(SortTable::kFileName) + " (" + found.path + ")";
  LockWait wait;
  wait.waiting = [&] { log_.lineAtOnce("another run holds " + named + "; waiting for it to end"); };
  wait.interrupted = [this] { check_.afterInterruptedWait(); };
  BoardLock lock = board_.lockBoard(found.path, wait);
  if (!lock.notTaken.empty()) {
    log_.line(named + ": no lock can be taken on it, so nothing keeps a second run out of the board (" + lock.notTaken +
              ")");
  }
  boardLock_ = std::move(lock.hold);
  // The companion's records that the last runs left (a del cut short, an
  // upload removed by hand, a draft whose writer was killed) go now, by the
  // companion itself, which alone judges them: also where no command of
  // this run will go. It writes nothing; a failure there is the commands' to tell.
  if (companion_) processes_.startAndWait(interpreter_.companionPath(), {interpreter_.companionPath(), "--tidy"});
}

void RunContext::loadSortTable() {
  table_.load(channels_, check_);
  if (readAsOneLine(table_.count(), table_.uploadDirectory())) log_.line(oneLineWarning(SortTable::kFileName));
  for (const std::string& line : tableWarnings(table_, readOtherwise_, warnOfLongNames_)) log_.line(line);
}

void RunContext::printTableReport() {
  darvelo::printTableReport(table_, console_, channels_, check_);
  tellSettleRule();
}

void RunContext::tellSettleRule() {
  for (const std::string& line : uploadDirectoryWarnings(table_, move_, board_, settleSeconds_)) log_.line(line);
}

std::string dryRunMark(int moves) {
  return "Dry run: " + std::to_string(moves) + (moves == 1 ? " move" : " moves") + " shown, nothing was moved.";
}

void RunContext::scanUploads() {
  if (descriptions_) descriptions_->beforeScan(table_.descriptionFile());
  if (const HostPath found = board_.resolve(table_.descriptionFile()); found.lookup == Lookup::kFound) {
    scannedPath_ = found.path;
    scanned_ = board_.entryFacts(found.path);
  }
  uploads_.scan(table_, channels_, move_, check_);
  if (readAsOneLine(uploads_.count(), uploads_.line(1).lineText)) {
    log_.line(oneLineWarning(table_.descriptionFile()));
  }
  if (!dryRun_) return;
  // Where a sort would have ended, on the next free row (in stream output,
  // the last line), so that nobody takes the progress lines for moves made.
  check_();
  console_.printText(dryRunMark(move_.moveCount()), Ending::kEndLine);
}

int RunContext::run(Bytes command, CallPlace where) { return interpreter_.run(command, where); }

std::optional<LimitStop> RunContext::limitReached(const RunFailure& failure) {
  const auto* reached = dynamic_cast<const RunLimitReached*>(&failure);
  if (reached == nullptr) return std::nullopt;
  limit_ = countsAtLimit(reached->limit(), move_, uploads_, dryRun_);
  // Its line and status wait for the descriptions' update (see runProgram).
  LimitStop stop = limitStop(*limit_, scannedName());
  stop.line.clear();
  return stop;
}

LimitStop limitStop(const LimitCounts& counts, const std::string& descriptionFile) {
  LimitStop stop;
  stop.line = limitLine(counts, descriptionFile);
  stop.exitStatus = madeProgress(counts)                                 ? kExitRunAgain
                    : counts.movesNotMade > 0 || counts.linesRefused > 0 ? kExitMovesNotMade
                                                                         : kExitFailure;
  return stop;
}

}  // namespace darvelo
