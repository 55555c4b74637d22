// Which file systems a lease sees every opener on: the local ones. On a
// network file system (NFS, SMB, Ceph, AFS and the like) a lease sees only
// this machine's openers, or follows the server's delegations, and on a FUSE
// file system (sshfs, bindfs, smbnetfs) the kernel cannot see past the
// daemon: there a lease proves nothing and is not taken.
#pragma once

#include <string>

namespace darvelo {

/// Whether the file system of the open file `fd` is local, so that a lease
/// on it sees every process that opens the file; true when it cannot be told.
bool leasesSeeEveryOpener(int fd);

/// The kind of shared file system `fd` is on, as mount(8) names it ("nfs",
/// "cifs", "fuse"); empty for a local one.
std::string sharedFileSystemOf(int fd);

}  // namespace darvelo
