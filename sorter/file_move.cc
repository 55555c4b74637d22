#include "sorter/file_move.h"

#include <algorithm>

#include "base/ascii.h"
#include "console/console.h"
#include "control/command_interpreter.h"
#include "control/diagnostic_log.h"
#include "control/statement_check.h"
#include "sorter/sort_table.h"
#include "textio/channel_table.h"
#include "textio/shape_path.h"

namespace darvelo {

namespace {

constexpr Bytes kMoving = "Moving    ";
constexpr Bytes kTo = " to   ";
constexpr Bytes kCopy = "copy ";
constexpr Bytes kDelete = "del ";
constexpr Bytes kBlank = " ";
// Besides ASCII letters and digits (and bytes above 127), the only bytes of a
// plain name: none is a separator, a drive, a pattern, a list, a redirection,
// an alias, an escape or an expansion to any interpreter.
constexpr Bytes kPlainMarks = "._-@#";
// The longest name that a DOS interpreter always reads as written.
constexpr std::size_t kShortNameLength = 12;

bool isPlainByte(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte > 127 || (c >= '0' && c <= '9') || (asciiUpper(c) >= 'A' && asciiUpper(c) <= 'Z') ||
         kPlainMarks.find(c) != Bytes::npos;
}

// Why a DOS-era interpreter reads the upload name `name` as another file's:
// it is not a DOS 8.3 name; empty when it is one.
std::string dosReading(Bytes name) {
  if (componentsNotDos83(name).empty()) return {};
  const Bytes::size_type dot = name.find('.');
  const bool oneDot = dot == Bytes::npos || name.find('.', dot + 1) == Bytes::npos;
  // With at most one dot, the name read is the base's first eight and the extension's first three.
  std::string cut(name.substr(0, std::min<Bytes::size_type>(dot, 8)));
  if (dot != Bytes::npos && oneDot) cut += "." + std::string(name.substr(dot + 1, 3));
  return "its name is not a DOS 8.3 name, and a DOS-era interpreter (COMSPEC names another than darvelo-cmd) reads "
         "it as another file's" +
         (oneDot ? ", " + asciiUpperCased(cut) : std::string()) +
         " (rename it to an 8.3 name, or sort with darvelo-cmd)";
}

}  // namespace

bool isPlainFileName(Bytes name) { return !whyNotPlain(name); }

Refusal whyNotPlain(Bytes name) {
  if (name.empty()) return "its name is empty";
  if (name == "." || name == "..") return "its name is . or ..";
  for (const char c : name) {
    if (!isPlainByte(c)) {
      const unsigned char byte = static_cast<unsigned char>(c);
      return byte < 33 || byte == 127
                 ? "its name holds a control byte or a blank"
                 : Refusal(std::string("its name holds ") + c + ", which an interpreter may read otherwise");
    }
  }
  if (isDosDeviceName(name)) return "its name is a DOS device name";
  return {};
}

void FileMove::move(Bytes fileName, int entrySlot, int lineNumber) {
  const Bytes destination = table_.entry(entrySlot).directory;
  // The commands' source path, as the checks see it (a host text, not a text value of the run).
  const std::string source = std::string(table_.uploadDirectory()) + std::string(fileName);
  if (passedOver(fileName, lineNumber, source, destination)) return;
  showProgress(fileName, destination);
  composeCommands(fileName, destination);
  const std::string_view refusedOutcome = dryRun_ ? "would not be moved" : "not moved";
  if (const Refusal tooLong = commandTooLong(fileName)) return notMade(source, refusedOutcome, tooLong);
  const MoveGuard::HoldEnds holdEnds(guard_);
  if (const Refusal refused = guard_.checkBeforeCopy(source, destination)) {
    return notMade(source, refusedOutcome, refused);
  }
  if (dryRun_) {
    // What the companion will refuse, where that can be known without moving.
    if (const Refusal refused = guard_.companionWouldRefuse()) {
      notMade(source, "would not be moved", refused);
    }
    return;
  }
  copyAndDelete(source, lineNumber);
}

bool FileMove::passedOver(Bytes fileName, int lineNumber, const std::string& source, Bytes destination) {
  // The file name comes from a caller's upload description: one that is not a
  // plain name would make the commands act on the upload directory itself or
  // on other files than the one uploaded.
  if (const Refusal notPlain = whyNotPlain(fileName)) {
    refuseLine(fileName, lineNumber,
               notPlain.why() +
                   "; rename the upload to a plain name (ASCII letters and digits, . _ - @ #) and "
                   "its line with it, or take the line out");
    return true;
  }
  // A line naming the description file or "sort.dat" would move the board's own files away.
  if (const FileIdentity upload = guard_.identityOf(source); upload.known() && channels_.wasOpened(upload)) {
    refuseLine(fileName, lineNumber,
               "it is a file that the run reads (the description file or sort.dat); take the line out");
    return true;
  }
  // Moved by an earlier run (whose description line stayed): nothing to do
  // and nothing gone wrong, so a sort says nothing of it.
  if (std::string category = guard_.sortedInto(source, destination); !category.empty()) {
    sorted_.push_back({lineNumber, std::move(category), true});
    if (dryRun_) passOver(fileName, lineNumber, "it is already sorted into " + std::string(destination));
    return true;
  }
  // A DOS-era interpreter reads REPORT.DOCX as REPORT.DOC, another file, which may be anyone's.
  if (guard_.otherInterpreterOnPosix()) {
    if (const std::string cut = dosReading(fileName); !cut.empty()) {
      refuseLine(fileName, lineNumber, cut);
      return true;
    }
  }
  // Still being written, for all that can be told: a later run moves it, so it counts as no move of this one.
  if (const Refusal unsettled = guard_.notYetSettled(source)) {
    passOver(fileName, lineNumber, unsettled.why());
    return true;
  }
  return false;
}

void FileMove::showProgress(Bytes fileName, Bytes destination) {
  TextStore& store = copyLine_.store();
  check_();
  moveCount_ += 1;
  const int row = wholeNumber(moveCount_);
  check_();
  // The move after the one on the last row has no row for its progress line: the run's limit of moves.
  if (row > console_.geometry().height) raiseRunLimit(RunLimit::kLastRow);
  console_.setCursor(row, kProgressColumn);
  console_.printText(kMoving, Ending::kNone);
  check_();
  console_.setCursor(row, kPathColumn);
  console_.printText(concatenate(store, table_.uploadDirectory(), fileName), Ending::kNone);
  check_();
  console_.setCursor(row, kToColumn);
  console_.printText(kTo, Ending::kNone);
  console_.printText(destination, Ending::kEndLine);
}

void FileMove::composeCommands(Bytes fileName, Bytes destination) {
  TextStore& store = copyLine_.store();
  const Bytes uploadDirectory = table_.uploadDirectory();
  check_();
  copyLine_.assign(
      concatenate(concatenate(concatenate(concatenate(store, kCopy, uploadDirectory), fileName), kBlank), destination));
  check_();
  deleteLine_.assign(concatenate(concatenate(store, kDelete, uploadDirectory), fileName));
  check_();
}

Refusal FileMove::commandTooLong(Bytes fileName) const {
  // A caller's long name must not end the run: only a table whose own paths
  // leave no room for a short name is the operator's to mend (failure 5).
  constexpr std::size_t kMax = CommandInterpreter::kMaxCommandLength;
  const std::size_t copyLength = Bytes(copyLine_).size();
  if (copyLength > kMax && fileName.size() > kShortNameLength &&
      copyLength - fileName.size() + kShortNameLength <= kMax) {
    return "its name makes the copy command " + std::to_string(copyLength) + " bytes long (" + std::to_string(kMax) +
           " at most)";
  }
  return {};
}

void FileMove::copyAndDelete(const std::string& source, int lineNumber) {
  check_();
  const int copyStatus = commands_.run(copyLine_);
  // The command ended by the break key: the run ends as the operator asked, and no del runs.
  if (copyStatus == CommandInterpreter::kEndedByBreak) {
    // What a copy cut short left is named, for the operator to see to.
    notMade(source, "not moved", guard_.copyCutShort());
    check_.takeBreak();
  }
  tellStrays(source);
  check_();
  // A copy that failed leaves the upload where it was: its delete would remove the only copy.
  if (const Refusal refused = guard_.checkBeforeDelete(copyStatus)) {
    return notMade(source, "not moved", refused);
  }
  check_();
  const int deleteStatus = commands_.run(deleteLine_);
  if (deleteStatus == CommandInterpreter::kEndedByBreak) check_.takeBreak();
  // The hold lasts through the look after the del, which asks it whether a writer came while the del ran.
  const Refusal found = guard_.checkAfterDelete(deleteStatus);
  // The del has ended: the hold goes, and with it the upload that the del removed.
  guard_.releaseUpload();
  if (found) return notMade(source, "copied but not deleted", found);
  sorted_.push_back({lineNumber, guard_.destinationPath()});
  if (afterMove_) afterMove_(sorted_.back());
}

void FileMove::notMade(Bytes upload, std::string_view outcome, const Refusal& reason) {
  report(upload, outcome, reason.why());
  // In a dry run, a move that a sort would not make either.
  movesNotMade_ += 1;
}

void FileMove::refuseLine(Bytes fileName, int lineNumber, const std::string& why) {
  passOver(fileName, lineNumber, why);
  linesRefused_ += 1;
}

std::string FileMove::uploadDirectoryOpenToOthers() const {
  return guard_.uploadDirectoryOpenToOthers(table_.uploadDirectory());
}

void FileMove::tellStrays(Bytes upload) {
  const std::vector<std::string> strays = guard_.strayEntries();
  if (strays.empty()) return;
  std::string named;
  for (const std::string& stray : strays) named += (named.empty() ? "" : ", ") + stray;
  errors_.write(diagnosticLine(std::string(upload) + ": its copy left " + named +
                               (strays.size() == 1 ? ", an entry" : ", entries") +
                               " of another name that the destination did not hold before (an interpreter that reads "
                               "a name as another, as a DOS-era one cuts it to 8.3, makes such a file): see whose "
                               "file it is before it is read"),
                CallPlace::current());
  errors_.flush();
}

void FileMove::passOver(Bytes fileName, int lineNumber, const std::string& why) {
  const std::string line = lineNumber > 0 ? " line " + std::to_string(lineNumber) : std::string();
  errors_.write(diagnosticLine(std::string(table_.descriptionFile()) + line + ": " + std::string(fileName) +
                               " passed over: " + why),
                CallPlace::current());
  errors_.flush();
}

// The screen stays the program's: the line goes to standard error, which
// holds it until the end where standard error is the screen's terminal.
void FileMove::report(Bytes upload, std::string_view outcome, const std::string& reason) {
  errors_.write(diagnosticLine(std::string(upload) + " " + std::string(outcome) + ": " + reason), CallPlace::current());
  errors_.flush();
}

}  // namespace darvelo
