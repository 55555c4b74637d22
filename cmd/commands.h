// The commands of darvelo-cmd, carried out through a FileOps.
//
// Every failure is reported as one line added to the error text, which the
// program writes to standard error,
//   darvelo-cmd: COMMAND: PATH: REASON
// where PATH is the path as the command text wrote it (for a copy into a
// directory: that directory and the file's name) and REASON the host's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/command_line.h"
#include "cmd/file_ops.h"

namespace darvelo {

/// One line for standard error as darvelo-cmd writes them: "darvelo-cmd: ",
/// `text` in caret form (base/caret_form.h: a CR, LF or ESC of a name it
/// quotes can neither end the line nor move the cursor) and a line end (LF).
std::string companionLine(std::string_view text);

/// Copies `sourcePath` to `destinationPath` (both as written in the command
/// text) durably and without replacing anything; 0 when the copy is complete
/// and on the disk, 1 with one line added to `errors` otherwise.
int copyCommand(const std::string& sourcePath, const std::string& destinationPath, FileOps& ops, std::string& errors);

/// Removes the regular file `path` (as written) and syncs its directory; 0 when
/// it is gone, 1 with one line added to `errors` otherwise.
int delCommand(const std::string& path, FileOps& ops, std::string& errors);

/// Tidies this user's copy records, as a run of darvelo does at its start:
/// drafts whose writers are gone go (when the records are opened), dels cut
/// short while they held their uploads are finished, and the records of
/// sources gone from their directories (a del that was cut before it forgot
/// its record, a source removed by hand) are forgotten, each directory
/// judged as a copy or a del there judges it. A directory that is not there
/// (a share not mounted) keeps its records, and so does every source still
/// there. 0, or 1 when the records cannot be opened; it writes no line.
int tidyRecords(FileOps& ops);

/// Runs the interpreter for `arguments` (those after the program name); the
/// exit status: 0 on success, 1 with one line added to `errors` otherwise.
int runInterpreter(const std::vector<std::string>& arguments, FileOps& ops, std::string& errors);

}  // namespace darvelo
