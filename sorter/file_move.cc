#include "sorter/file_move.h"

#include "console/console.h"
#include "sorter/sort_table.h"
#include "control/statement_check.h"

namespace darvelo {

namespace {
constexpr Bytes kMoving = "Moving    ";
constexpr Bytes kTo = " to   ";
constexpr Bytes kCopy = "copy ";
constexpr Bytes kDelete = "del ";
constexpr Bytes kBlank = " ";
constexpr Bytes kNotInPlainName = "\\/:*?\"<>|+,;=[]";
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
  const int copyStatus = commands_.run(copyLine_);
  check_();
  // A copy that failed leaves the upload where it was: its delete would remove the only copy.
  if (copyStatus == 0) commands_.run(deleteLine_);
}

}  // namespace darvelo
