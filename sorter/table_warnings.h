// The warnings a run gives of its sort table and its board before it moves
// anything: lines on standard error, each saying what to mend.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/text_value.h"

namespace darvelo {

class BoardFiles;
class FileMove;
class SortTable;

/// Whether a file of which `linesRead` lines were read, the first being
/// `firstLine`, reads as one single line for its lines ending in LF alone
/// (its first read took every byte, the LFs included).
bool readAsOneLine(int linesRead, Bytes firstLine);

/// The warning that the file `fileName` reads as one single line.
std::string oneLineWarning(std::string_view fileName);

/// A line for each path of the loaded `table` that holds one of
/// `readOtherwise`, the bytes the host's interpreter reads in a command as no
/// part of a path; then, when a DOS interpreter may carry out the commands
/// (`dosInterpreter`), one for each path that it reads cut to 8.3.
std::vector<std::string> tableWarnings(const SortTable& table, std::string_view readOtherwise, bool dosInterpreter);

/// For test mode: a line when another user may put a file in an upload's
/// place (see FileMove::uploadDirectoryOpenToOthers), and one when the
/// upload directory of `table` is on a network or FUSE file system, telling
/// the settle rule for `settleSeconds`.
std::vector<std::string> uploadDirectoryWarnings(const SortTable& table, const FileMove& move, const BoardFiles& board,
                                                 int settleSeconds);

}  // namespace darvelo
