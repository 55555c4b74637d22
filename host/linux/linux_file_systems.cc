#include "host/linux/linux_file_systems.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "host/posix/posix_file_facts.h"

namespace darvelo {

namespace {

struct SharedFileSystem {
  std::uint32_t magic;
  const char* name;
};

// Network, cluster and FUSE file systems: a lease taken here sees only the
// openers of this machine. FUSE covers sshfs, bindfs, smbnetfs, GlusterFS
// and virtiofs alike (the kernel sees none of the daemon's other clients).
constexpr SharedFileSystem kSharedFileSystems[] = {
    {0x6969, "nfs"},        {0x517B, "smb"},        {0xFF534D42, "cifs"},     {0xFE534D42, "smb2"},
    {0x564C, "ncp"},        {0x65735546, "fuse"},   {0x01021997, "9p"},       {0x00C36400, "ceph"},
    {0x5346414F, "afs"},    {0x6B414653, "afs"},    {0x73757245, "coda"},     {0x01161970, "gfs2"},
    {0x7461636F, "ocfs2"},  {0x0BD00BD0, "lustre"}, {0x20030528, "orangefs"}, {0x47504653, "gpfs"},
    {0x786F4256, "vboxsf"}, {0x00C0FFEE, "hostfs"},
};

constexpr std::uint32_t kFatMagic = 0x4d44;  // MSDOS_SUPER_MAGIC: msdos and vfat

// File systems whose inode numbers are made up at each mount, from nothing
// their disk keeps: FAT and exFAT have no inode numbers, and Linux hands out
// new ones (iunique) as it reads each directory entry; vboxsf draws them
// from a table of the mount's own; a FUSE daemon answers with node IDs of
// its choosing, which libfuse's usual interface (sshfs, bindfs without
// use_ino, most others) counts out afresh at each start, and a daemon that
// keeps the underlying numbers is not told apart by statfs, so every FUSE
// mount is taken for one that renumbers. NFS, 9p and the local disk file
// systems keep theirs; so do SMB mounts with the server's numbers (the
// default), while one mounted noserverino is not told apart and counts as
// keeping them.
constexpr SharedFileSystem kRenumberingFileSystems[] = {
    {kFatMagic, "vfat"},
    {0x2011BAB0, "exfat"},
    {0x65735546, "fuse"},
    {0x786F4256, "vboxsf"},
};

const char* sharedOf(int result, const struct statfs& info) {
  if (result != 0) return "unknown";
  return sharedFileSystemNamed(static_cast<std::uint32_t>(info.f_type));
}

}  // namespace

const char* sharedFileSystemNamed(std::uint32_t magic) {
  for (const SharedFileSystem& system : kSharedFileSystems) {
    if (system.magic == magic) return system.name;
  }
  return nullptr;
}

const char* sharedFileSystemOf(int fd) {
  struct statfs info {};
  const int result = ::fstatfs(fd, &info);
  return sharedOf(result, info);
}

const char* sharedFileSystemAt(const std::string& path) {
  struct statfs info {};
  const int result = path.find('\0') == std::string::npos ? ::statfs(path.c_str(), &info) : -1;
  return sharedOf(result, info);
}

const char* renumberingFileSystemNamed(std::uint32_t magic) {
  for (const SharedFileSystem& system : kRenumberingFileSystems) {
    if (system.magic == magic) return system.name;
  }
  return nullptr;
}

bool inodeNumbersLastAt(const std::string& path) {
  struct statfs info {};
  if (path.find('\0') != std::string::npos || ::statfs(path.c_str(), &info) != 0) return true;
  return renumberingFileSystemNamed(static_cast<std::uint32_t>(info.f_type)) == nullptr;
}

bool leasesSeeEveryOpener(int fd) { return sharedFileSystemOf(fd) == nullptr; }

FileFacts freshEntryFacts(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  struct statx fresh {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &fresh) == 0) {
    struct stat info {};
    info.st_dev = makedev(fresh.stx_dev_major, fresh.stx_dev_minor);
    info.st_ino = fresh.stx_ino;
    info.st_mode = fresh.stx_mode;
    info.st_nlink = fresh.stx_nlink;
    info.st_uid = fresh.stx_uid;
    info.st_gid = fresh.stx_gid;
    info.st_size = static_cast<off_t>(fresh.stx_size);
    info.st_mtim = {fresh.stx_mtime.tv_sec, fresh.stx_mtime.tv_nsec};
    info.st_ctim = {fresh.stx_ctime.tv_sec, fresh.stx_ctime.tv_nsec};
    return factsOfStat(info);
  }
  struct stat info {};
  if (errno != ENOSYS || ::lstat(path.c_str(), &info) != 0) return {};
  return factsOfStat(info);
}

int syncDirectoryEntries(int fd) {
  struct statfs st {};
  if (::fstatfs(fd, &st) == 0 && st.f_type == kFatMagic && ::syncfs(fd) != 0) return errno;
  if (::fsync(fd) != 0) return errno;
  return 0;
}

}  // namespace darvelo
