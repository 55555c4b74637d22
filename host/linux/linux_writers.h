// Whether a file is held open for writing, as Linux tells it: by a read
// lease, which the kernel grants only while no process has the file open
// for writing. On a network or FUSE file system none is taken: a lease there
// sees only this machine's openers (linux_file_systems.h).
#pragma once

#include "textio/file_facts.h"

namespace darvelo {

/// Whether any process holds the regular file open on `fd` (opened for
/// reading only) for writing: by a read lease taken and given up at once.
/// kSharedFileSystem, without a lease, on a network or FUSE file system;
/// kNoLeaseRights for another user's file without CAP_LEASE; kNoLeases where
/// the file system gives none.
Writers writersOf(int fd);

/// What a refused F_SETLEASE with errno `error` says of the file's writers:
/// kSome for EAGAIN, kNoLeaseRights for EACCES and EPERM, else kNoLeases.
Writers writersOfLeaseRefusal(int error);

}  // namespace darvelo
