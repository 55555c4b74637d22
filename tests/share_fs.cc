// A file system for tests only, never installed: a FUSE view of a directory
// that behaves as the network shares boards live on do where they differ
// from a local disk, so that the companion's copies and dels are tried
// against those ways on a machine without a server:
//
// - no unnamed new files (FUSE makes none), so a copy has a hidden name first;
// - a size is never set in place: a truncate fails with EIO, as some SMB
//   layers answer it (they keep no holes);
// - the attributes of a file cannot be listed (EIO), while those asked by
//   name are answered, as from a share that keeps no access lists;
// - a rename takes no flags (EINVAL, as NFS answers RENAME_NOREPLACE), and
//   neither a rename nor an unlink touches a file that is open (EBUSY, as
//   SMB refuses them while a handle is open);
// - entries are numbered by name, so a second link to a file has another
//   inode number than the first (as sshfs numbers them).
//
//   share-fs BACKING MOUNTPOINT [FUSE options...]
//
// BACKING is opened before the mount, so MOUNTPOINT may be BACKING itself:
// the view then covers the directory it shows.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Share {
  int backing = -1;  // the directory shown, opened before the mount
  std::mutex lock;
  std::map<std::string, int> open;             // open handles by path, for the refusals of SMB
  std::map<std::uint64_t, std::string> paths;  // the path each handle was opened by
};

Share& share() { return *static_cast<Share*>(fuse_get_context()->private_data); }

// The entry `path` of the view, relative to the directory shown.
const char* inside(const char* path) { return path[1] == '\0' ? "." : path + 1; }
// The same as a path that the calls without an *at form can take.
std::string real(const char* path) { return "/proc/self/fd/" + std::to_string(share().backing) + "/" + inside(path); }
int base() { return share().backing; }

int result(int value) { return value < 0 ? -errno : 0; }

bool isOpen(const char* path) {
  Share& s = share();
  const std::lock_guard<std::mutex> guard(s.lock);
  const auto found = s.open.find(path);
  return found != s.open.end() && found->second > 0;
}

// A handle `fh` opened by `path`, or (with a null path) closed: a file removed
// or renamed over while open is released without a path (hard_remove).
void opened(const char* path, std::uint64_t fh) {
  Share& s = share();
  const std::lock_guard<std::mutex> guard(s.lock);
  if (path != nullptr) {
    s.paths[fh] = path;
    s.open[path] += 1;
    return;
  }
  const auto found = s.paths.find(fh);
  if (found == s.paths.end()) return;
  if ((s.open[found->second] -= 1) <= 0) s.open.erase(found->second);
  s.paths.erase(found);
}

int getattrOf(const char* path, struct stat* st, fuse_file_info* fi) {
  if (fi != nullptr) return result(::fstat(static_cast<int>(fi->fh), st));
  return result(::fstatat(base(), inside(path), st, AT_SYMLINK_NOFOLLOW));
}

int readdirOf(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  const int fd = ::openat(base(), inside(path), O_RDONLY | O_DIRECTORY);
  DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
  if (listing == nullptr) return -errno;
  while (const dirent* entry = ::readdir(listing))
    fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  ::closedir(listing);
  return 0;
}

int openOf(const char* path, fuse_file_info* fi) {
  const int fd = ::openat(base(), inside(path), fi->flags);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  opened(path, fi->fh);
  return 0;
}

int createOf(const char* path, mode_t mode, fuse_file_info* fi) {
  const int fd = ::openat(base(), inside(path), fi->flags | O_CREAT, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  opened(path, fi->fh);
  return 0;
}

int releaseOf(const char*, fuse_file_info* fi) {
  opened(nullptr, fi->fh);
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int readOf(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t got = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int writeOf(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t put = ::pwrite(static_cast<int>(fi->fh), buffer, size, offset);
  return put < 0 ? -errno : static_cast<int>(put);
}

int truncateOf(const char*, off_t, fuse_file_info*) { return -EIO; }

int unlinkOf(const char* path) {
  if (isOpen(path)) return -EBUSY;
  return result(::unlinkat(base(), inside(path), 0));
}

int renameOf(const char* from, const char* to, unsigned int flags) {
  if (flags != 0) return -EINVAL;
  if (isOpen(from)) return -EBUSY;
  return result(::renameat(base(), inside(from), base(), inside(to)));
}

int linkOf(const char* from, const char* to) { return result(::linkat(base(), inside(from), base(), inside(to), 0)); }
int mkdirOf(const char* path, mode_t mode) { return result(::mkdirat(base(), inside(path), mode)); }
int rmdirOf(const char* path) { return result(::unlinkat(base(), inside(path), AT_REMOVEDIR)); }
int symlinkOf(const char* target, const char* path) { return result(::symlinkat(target, base(), inside(path))); }

int readlinkOf(const char* path, char* buffer, size_t size) {
  const ssize_t got = ::readlinkat(base(), inside(path), buffer, size - 1);
  if (got < 0) return -errno;
  buffer[got] = '\0';
  return 0;
}

int chmodOf(const char* path, mode_t mode, fuse_file_info* fi) {
  if (fi != nullptr) return result(::fchmod(static_cast<int>(fi->fh), mode));
  return result(::fchmodat(base(), inside(path), mode, 0));
}

int chownOf(const char* path, uid_t owner, gid_t group, fuse_file_info* fi) {
  if (fi != nullptr) return result(::fchown(static_cast<int>(fi->fh), owner, group));
  return result(::fchownat(base(), inside(path), owner, group, AT_SYMLINK_NOFOLLOW));
}

int utimensOf(const char* path, const struct timespec times[2], fuse_file_info* fi) {
  if (fi != nullptr) return result(::futimens(static_cast<int>(fi->fh), times));
  return result(::utimensat(base(), inside(path), times, AT_SYMLINK_NOFOLLOW));
}

int fsyncOf(const char*, int dataOnly, fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  return result(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

int fsyncdirOf(const char* path, int, fuse_file_info*) {
  const int fd = ::openat(base(), inside(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  const int synced = result(::fsync(fd));
  ::close(fd);
  return synced;
}

int statfsOf(const char*, struct statvfs* st) { return result(::fstatvfs(base(), st)); }

int listxattrOf(const char*, char*, size_t) { return -EIO; }

int getxattrOf(const char* path, const char* name, char* value, size_t size) {
  const ssize_t got = ::lgetxattr(real(path).c_str(), name, value, size);
  return got < 0 ? -errno : static_cast<int>(got);
}

int setxattrOf(const char* path, const char* name, const char* value, size_t size, int flags) {
  return result(::lsetxattr(real(path).c_str(), name, value, size, flags));
}

int removexattrOf(const char* path, const char* name) { return result(::lremovexattr(real(path).c_str(), name)); }

void* initOf(fuse_conn_info*, fuse_config* config) {
  config->use_ino = 0;  // numbered by name, as sshfs does
  config->hard_remove = 1;
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  return fuse_get_context()->private_data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: share-fs BACKING MOUNTPOINT [FUSE options...]\n");
    return 64;
  }
  Share state;
  state.backing = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (state.backing < 0) {
    std::perror(argv[1]);
    return 1;
  }

  fuse_operations ops{};
  ops.init = initOf;
  ops.getattr = getattrOf;
  ops.readdir = readdirOf;
  ops.open = openOf;
  ops.create = createOf;
  ops.release = releaseOf;
  ops.read = readOf;
  ops.write = writeOf;
  ops.truncate = truncateOf;
  ops.unlink = unlinkOf;
  ops.rename = renameOf;
  ops.link = linkOf;
  ops.mkdir = mkdirOf;
  ops.rmdir = rmdirOf;
  ops.symlink = symlinkOf;
  ops.readlink = readlinkOf;
  ops.chmod = chmodOf;
  ops.chown = chownOf;
  ops.utimens = utimensOf;
  ops.fsync = fsyncOf;
  ops.fsyncdir = fsyncdirOf;
  ops.statfs = statfsOf;
  ops.listxattr = listxattrOf;
  ops.getxattr = getxattrOf;
  ops.setxattr = setxattrOf;
  ops.removexattr = removexattrOf;

  std::vector<char*> args = {argv[0],
                             argv[2],
                             const_cast<char*>("-f"),
                             const_cast<char*>("-s"),
                             const_cast<char*>("-o"),
                             const_cast<char*>("fsname=share-fs,subtype=share")};
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, &state);
}
