// Whether a file is held open for writing, as Linux tells it: by a read
// lease, which the kernel grants only while no process has the file open
// for writing.
#pragma once

#include "textio/file_facts.h"

namespace darvelo {

/// Whether any process holds the regular file open on `fd` (opened for
/// reading only) for writing: by a read lease taken and given up at once.
/// kUnknown where the host cannot tell (another user's file, a file system
/// without leases).
Writers writersOf(int fd);

}  // namespace darvelo
