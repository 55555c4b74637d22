// Whether a file is held open for writing, as Linux tells it: by a read
// lease, which the kernel grants only while no process has the file open
// for writing. On a network or FUSE file system none is taken: a lease there
// sees only this machine's openers (linux_file_systems.h).
#pragma once

#include "host/posix/owned_descriptor.h"
#include "sorter/board_files.h"
#include "textio/file_facts.h"

namespace darvelo {

/// The capability that lets a process take a lease on another user's file, as a remedy names it.
inline constexpr const char* kLeaseRight = "CAP_LEASE";

/// Whether any process holds the regular file open on `fd` (opened for
/// reading only) for writing: by a read lease taken and given up at once.
/// kSharedFileSystem, without a lease, on a network or FUSE file system;
/// kNoLeaseRights for another user's file without CAP_LEASE (kLeaseRight); kNoLeases where
/// the file system gives none.
Writers writersOf(int fd);

/// What a refused F_SETLEASE with errno `error` says of the file's writers:
/// kSome for EAGAIN, kNoLeaseRights for EACCES and EPERM, else kNoLeases.
Writers writersOfLeaseRefusal(int error);

/// Holds the regular file open on `fd` (opened for reading only), still the
/// file of `facts` unchanged, against writers by a read lease for as long as
/// the hold lives. Readers and the file's removal leave the lease standing;
/// a process that opens the file for writing (or truncates it) breaks it,
/// and the handler of the lease's break (linux_read_lease.h) gives it up at
/// once, so that the writer is not held up, and notes it: the hold's
/// writerCame tells so from then on. Refused while a process has the file open for
/// writing (`unheld` kSome then), or when it changed; no hold and `unheld` set on a network or
/// FUSE file system (kSharedFileSystem) and where no lease can be taken.
HoldOutcome holdByLease(OwnedDescriptor fd, const FileFacts& facts);

}  // namespace darvelo
