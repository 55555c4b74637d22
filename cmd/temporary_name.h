// The names of copy's temporary files and the rule that tells an abandoned
// one from one that a running copy is still writing.
//
// A temporary is named ".darvelo-cmd.PID.SERIAL": the number of the process
// that creates it and a serial number that makes it new in its directory.
// Before a copy creates its own temporary, it removes from the destination
// directory every regular file so named that is abandoned:
//   - its PID is this process's own (the copy has not made its temporary
//     there yet, so the file is left over from an earlier process that had
//     the same number), or
//   - no process PID exists, or
//   - process PID started more than a minute after the file last changed: the
//     number has been given to another process since.
// A running copy's temporary is never abandoned: its process exists and
// started before it created the file. Entries of other names, and entries of
// these names that are no regular files, are never touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmd/file_ops.h"

namespace darvelo {

/// ".darvelo-cmd.PID.SERIAL" for process `pid` and serial number `serial`.
std::string temporaryName(int pid, int serial);

/// The PID of a temporary named `name`; empty when `name` is no temporary name.
std::optional<int> temporaryOwner(std::string_view name);

/// Whether the temporary of process `owner`, with entry facts `facts`, is
/// abandoned by the rule above, seen from process `ownPid`.
bool isAbandoned(int owner, const FileFacts& facts, int ownPid, const ProcessFacts& ownerProcess);

}  // namespace darvelo
