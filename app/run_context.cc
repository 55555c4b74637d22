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
  move_.setOtherInterpreterOnPosix(warnOfLongNames_);
  if (moveDescriptions && hosts.descriptions != nullptr) {
    descriptions_.emplace(hosts.board, *hosts.descriptions, log_);
    descriptions_->setSettleSeconds(settleSeconds);
    // Each moved upload's description reaches its category's file as soon as
    // the upload has left: a run killed after that leaves only a line that
    // the next run takes out.
    if (!dryRun) {
      move_.setAfterMove(
          [this](const SortedLine& moved) { descriptions_->addMoved(moved, scanLineOf(), readByScan()); });
    }
  }
}

namespace {

// A file whose lines end in LF alone reads as one line: its first read took
// every byte, the LFs included.
bool readAsOneLine(int linesRead, Bytes firstLine) { return linesRead == 1 && firstLine.find('\n') != Bytes::npos; }

constexpr const char* kOneLine =
    ": warning: its lines end in LF alone, so it reads as one single line (end them with CR LF)";

}  // namespace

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
}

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
  if (const std::string open = move_.uploadDirectoryOpenToOthers(); !open.empty()) {
    log_.line(std::string(SortTable::kFileName) + " entry " + std::to_string(SortTable::kUploadDirectorySlot) + " (" +
              std::string(uploads) + "): warning: " + open);
  }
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
  if (const HostPath found = board_.resolve(table_.descriptionFile()); found.lookup == Lookup::kFound) {
    scannedPath_ = found.path;
    scanned_ = board_.entryFacts(found.path);
  }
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

std::optional<LimitStop> RunContext::limitReached(const RunFailure& failure) {
  // The move after the one on the last row is counted before its progress
  // line finds no row: nothing of it happened. The line after the last slot
  // is counted before it finds no slot.
  const bool lastRow = failure.errorNumber() == error::kIllegalFunctionCall && move_.moveCount() == rows_ + 1;
  const bool lastLine =
      failure.errorNumber() == error::kSubscriptOutOfRange && uploads_.count() == UploadList::kLastSlot + 1;
  if (!lastRow && !lastLine) return std::nullopt;
  limit_ = LimitCounts{};
  limit_->lastRow = lastRow;
  limit_->movesTried = move_.moveCount() - (lastRow ? 1 : 0);
  limit_->movesNotMade = move_.movesNotMade();
  limit_->linesRefused = move_.linesRefused();
  limit_->dryRun = dryRun_;
  limit_->sortedLines = static_cast<int>(move_.sortedLines().size());
  limit_->unnamed = uploads_.unnamedCodes();
  // Its line and status wait for the descriptions' update (see runProgram).
  LimitStop stop = limitStop(*limit_, scannedName());
  stop.line.clear();
  return stop;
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

LimitStop limitStop(const LimitCounts& counts, const std::string& descriptionFile) {
  const int made = counts.movesTried - counts.movesNotMade;
  // Progress: the next run starts further on. (A dry run tells what a sort would do.)
  const bool progress = made > 0 || (counts.linesTakenOut && !counts.dryRun);
  LimitStop stop;
  stop.exitStatus = progress                                             ? kExitRunAgain
                    : counts.movesNotMade > 0 || counts.linesRefused > 0 ? kExitMovesNotMade
                                                                         : kExitFailure;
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
                        : progress    ? "; run again for the rest"
                                      : "; a run tries no more, so the uploads listed after them wait until these "
                                        "are moved");
    return stop;
  }
  stop.line = descriptionFile + ": a run reads only its first " + std::to_string(UploadList::kLastSlot) + " lines (" +
              done + ")";
  if (counts.linesTakenOut && !counts.dryRun) {
    stop.line += "; the lines of sorted uploads have left it: run again for the rest";
    return stop;
  }
  if (!counts.unnamed.empty()) {
    stop.line += "; " + std::to_string(linesOf(counts.unnamed)) + " of them are for " + codesText(counts.unnamed) +
                 ", which " + std::string(SortTable::kFileName) + " does not name: add " +
                 entriesToAdd(counts.unnamed) + " or take those lines out";
  }
  if (counts.unnamed.empty() || counts.sortedLines > 0 || made > 0) {
    stop.line += "; take the lines of sorted uploads out of it for the rest";
  }
  return stop;
}

}  // namespace darvelo
