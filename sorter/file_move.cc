#include "sorter/file_move.h"

#include "console/console.h"
#include "sorter/sort_table.h"
#include "control/statement_check.h"
#include "textio/channel_table.h"

namespace darvelo {

namespace {
constexpr Bytes kMoving = "Moving    ";
constexpr Bytes kTo = " to   ";
constexpr Bytes kCopy = "copy ";
constexpr Bytes kDelete = "del ";
constexpr Bytes kBlank = " ";
// Separators, drives, patterns, lists and redirections; then what an
// interpreter reads as a command separator, an escape or an expansion.
constexpr Bytes kNotInPlainName = "\\/:*?\"<>|+,;=[]&^%!()$'`";
}  // namespace

bool isPlainFileName(Bytes name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 33 || kNotInPlainName.find(c) != Bytes::npos) return false;
  }
  return true;
}

void FileMove::move(Bytes fileName, int entrySlot) {
  // The file name comes from a caller's upload description: one that is not a
  // plain name would make the commands act on the upload directory itself or
  // on other files than the one uploaded.
  if (!isPlainFileName(fileName)) return;

  const Bytes uploadDirectory = table_.uploadDirectory();
  const Bytes destination = table_.entry(entrySlot).directory;
  TextStore& store = copyLine_.store();
  // The commands' source path, as the checks see it (a host text, not a text value of the run).
  const std::string source = std::string(uploadDirectory) + std::string(fileName);
  // A line naming the description file or "sort.dat" would move the board's own files away.
  if (const FileIdentity upload = guard_.identityOf(source); upload.known() && channels_.wasOpened(upload)) return;

  check_();
  moveCount_ += 1;
  const int row = wholeNumber(moveCount_);
  check_();
  console_.setCursor(row, kProgressColumn);
  console_.printText(kMoving, Ending::kNone);
  check_();
  console_.setCursor(row, kPathColumn);
  console_.printText(concatenate(store, uploadDirectory, fileName), Ending::kNone);
  check_();
  console_.setCursor(row, kToColumn);
  console_.printText(kTo, Ending::kNone);
  console_.printText(destination, Ending::kEndLine);
  check_();
  copyLine_.assign(concatenate(concatenate(concatenate(concatenate(store, kCopy, uploadDirectory), fileName),
                                           kBlank),
                               destination));
  check_();
  deleteLine_.assign(concatenate(concatenate(store, kDelete, uploadDirectory), fileName));
  check_();
  if (const std::string refused = guard_.checkBeforeCopy(source, destination); !refused.empty()) {
    report(source, dryRun_ ? "would not be moved" : "not moved", refused);
    movesNotMade_ += 1;
    return;
  }
  if (dryRun_) return;
  check_();
  const int copyStatus = commands_.run(copyLine_);
  check_();
  // A copy that failed leaves the upload where it was: its delete would remove the only copy.
  if (const std::string refused = guard_.checkBeforeDelete(copyStatus); !refused.empty()) {
    report(source, "not moved", refused);
    movesNotMade_ += 1;
    return;
  }
  check_();
  if (const int deleteStatus = commands_.run(deleteLine_); deleteStatus != 0) {
    report(source, "copied but not deleted",
           deleteStatus < 0 ? std::string("the del's end could not be learnt")
                            : "the del ended with status " + std::to_string(deleteStatus));
    movesNotMade_ += 1;
  }
}

void FileMove::report(Bytes upload, std::string_view outcome, const std::string& reason) {
  console_.handOverScreen();
  errors_.write("darvelo: " + std::string(upload) + " " + std::string(outcome) + ": " + reason + "\n",
                CallPlace::current());
  errors_.flush();
  console_.takeBackScreen();
}

}  // namespace darvelo
