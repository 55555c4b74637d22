#include "sorter/table_warnings.h"

#include "sorter/board_files.h"
#include "sorter/file_move.h"
#include "sorter/move_guard.h"
#include "sorter/settle_rule.h"
#include "sorter/sort_table.h"

namespace darvelo {

namespace {

// "sort.dat entry 3 (C:\FILES\GAMES\)".
std::string entryText(int slot, Bytes path) {
  return std::string(SortTable::kFileName) + " entry " + std::to_string(slot) + " (" + std::string(path) + ")";
}

}  // namespace

bool readAsOneLine(int linesRead, Bytes firstLine) { return linesRead == 1 && firstLine.find('\n') != Bytes::npos; }

std::string oneLineWarning(std::string_view fileName) {
  return std::string(fileName) +
         ": warning: its lines end in LF alone, so it reads as one single line (end them with CR LF)";
}

std::vector<std::string> tableWarnings(const SortTable& table, std::string_view readOtherwise, bool dosInterpreter) {
  std::vector<std::string> lines;
  // The description file's path is in no command; every other path of the table is.
  for (int slot = SortTable::kUploadDirectorySlot; slot <= table.count(); ++slot) {
    if (slot == SortTable::kDescriptionFileSlot) continue;
    const Bytes path = table.entry(slot).directory;
    const std::string marks = marksIn(path, readOtherwise);
    if (marks.empty()) continue;
    lines.push_back(entryText(slot, path) + ": warning: the system's interpreter reads " + marks +
                    " in a command as no part of a path, so no move is made " +
                    (slot == SortTable::kUploadDirectorySlot ? "from" : "to") + " it (write paths " +
                    std::string(kPathsRemedy));
  }
  if (!dosInterpreter) return lines;
  // A DOS interpreter reads a longer name cut to 8.3, as another directory or file.
  for (int slot = SortTable::kUploadDirectorySlot; slot <= table.count(); ++slot) {
    const Bytes path = table.entry(slot).directory;
    const std::vector<std::string> parts = componentsNotDos83(path);
    if (parts.empty()) continue;
    lines.push_back(entryText(slot, path) + ": warning: a DOS interpreter reads " + joinedNames(parts) + " as " +
                    (parts.size() == 1 ? "another name" : "other names") +
                    " (keep each part to a DOS 8.3 name, parts separated by \\)");
  }
  return lines;
}

std::vector<std::string> uploadDirectoryWarnings(const SortTable& table, const FileMove& move, const BoardFiles& board,
                                                 int settleSeconds) {
  std::vector<std::string> lines;
  const Bytes uploads = table.uploadDirectory();
  const std::string entry = entryText(SortTable::kUploadDirectorySlot, uploads);
  if (const std::string open = move.uploadDirectoryOpenToOthers(); !open.empty()) {
    lines.push_back(entry + ": warning: " + open);
  }
  const HostPath found = board.resolve(uploads);
  if (found.lookup != Lookup::kFound) return lines;
  const std::string shared = board.sharedFileSystemOf(found.path);
  if (shared.empty()) return lines;
  lines.push_back(entry + ": the upload directory is on " + sharedFileSystemText(shared) +
                  ", where no lease sees another machine's writer: an upload is moved only once unchanged for " +
                  secondsText(settleSeconds) + " (--settle=SECONDS)");
  return lines;
}

}  // namespace darvelo
