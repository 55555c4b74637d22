// One run at a time per board: the lock a run holds on its board's sort.dat
// from its start to its end.
#pragma once

#include <string>

#include "sorter/board_files.h"

namespace darvelo {

/// The byte a run locks: one far past the end of any table, so that where a
/// lock keeps readers out of its range (a Windows host, an SMB server) the
/// table can still be read by TEST, a dry run and the run that waits. The
/// Windows host locks the same byte, so that both lock one thing on a share.
inline constexpr long long kBoardLockOffset = 0x7fffffff00000000LL;

/// The lock of one run on the regular file `path`, waiting while another run
/// holds it (see BoardFiles::lockBoard). Where the running user may write the
/// file: an exclusive open-file-description lock (F_OFD_SETLK, F_WRLCK),
/// which NFS and SMB carry between machines and which belongs to the
/// descriptor, not the process, so that no other open and close of sort.dat
/// by this process releases it. Where the user may only read it (a table
/// that another user owns, a read-only mount), a write lock cannot be had on
/// a read-only descriptor: a shared lock of the same kind (F_RDLCK), which
/// keeps out every run that may write it, here and on other machines, and
/// flock(LOCK_EX), which keeps out the other runs that may only read it on
/// this machine (flock and the byte-range locks do not see each other
/// here). Locks are taken in that order by every run, so no two runs wait
/// for each other. The wait polls, a fifth of a second at a time, on the
/// terminal session's wake descriptor: a signal or a key ends each wait at
/// once, which a blocking F_OFD_SETLKW would not (the signals restart it).
BoardLock lockBoardFile(const std::string& path, const LockWait& wait);

}  // namespace darvelo
