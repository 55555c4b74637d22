// Which file systems Linux's read leases see every opener on: the one list,
// by the f_type magic numbers of statfs(2), of the network and FUSE file
// systems where they do not. There a lease sees only the openers on this
// machine (another client's writer is unseen), and NFS 4 may grant or break
// one by the server's delegations; so neither program takes a lease there.
// Beside it, the list of those that give their files new inode numbers at
// each mount, by which darvelo-cmd's copy records know their files.
#pragma once

#include <cstdint>
#include <string>

#include "textio/file_facts.h"

namespace darvelo {

/// The name, for messages ("nfs", "cifs", "fuse"), of the network or FUSE
/// file system whose statfs(2) f_type is `magic`; nullptr for any other,
/// a local one.
const char* sharedFileSystemNamed(std::uint32_t magic);

/// The network or FUSE file system that holds the file open on `fd`, by
/// name ("nfs", "cifs", "fuse"); nullptr for a local file system. One that
/// fstatfs cannot tell of is taken for shared ("unknown").
const char* sharedFileSystemOf(int fd);

/// The same for the file that `path` names (symbolic links followed).
const char* sharedFileSystemAt(const std::string& path);

/// Whether a read lease on the file open on `fd` sees every process that
/// opens it: its file system is a local one.
bool leasesSeeEveryOpener(int fd);

/// The facts of the entry `path` itself (a last symbolic link not followed)
/// as the file system's server has them now, not as this machine cached
/// them: statx(2) with AT_STATX_FORCE_SYNC, or lstat where there is none.
/// Kind kNone when there is no entry.
FileFacts freshEntryFacts(const std::string& path);

/// The name ("vfat", "exfat", "fuse") of the file system whose statfs(2)
/// f_type is `magic` when it gives its files new inode numbers each time it
/// is mounted; nullptr for one whose numbers last (they are kept on its disk
/// or its server).
const char* renumberingFileSystemNamed(std::uint32_t magic);

/// Whether the file system holding `path` gives its files the same inode
/// numbers after a remount; true also when statfs cannot tell, so that the
/// stricter match of a copy record stands.
bool inodeNumbersLastAt(const std::string& path);

/// Syncs the directory open as `fd` so that its entries (a name given, a
/// name removed) last a power cut; 0 or the error number. This is the one
/// place that knows where fsync of a directory is not enough: vfat's leaves
/// the entries themselves in memory (a power cut then shows a removed
/// upload's entry on clusters that later copies took, and a renamed copy
/// under its old name), so there the whole file system is synced (syncfs),
/// and then the directory: syncfs writes the entries but asks the disk for no
/// flush of its cache, and vfat's fsync always ends with one.
int syncDirectoryEntries(int fd);

}  // namespace darvelo
