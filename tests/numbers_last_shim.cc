// A library for the tests only (never installed), preloaded into darvelo and
// darvelo-cmd (LD_PRELOAD): statfs and fstatfs tell a FUSE file system as
// an NFS mount, one whose inode numbers last a remount. The cut file system
// keeps its numbers in its image, as a disk does, so that the programs judge
// its files by inode and change time, as they do on the file systems that
// keep them, and its cuts show what those lose. Nothing of it is in the
// programs themselves.
#include <dlfcn.h>
#include <sys/statfs.h>

namespace {

constexpr long kFuseMagic = 0x65735546;
constexpr long kNfsMagic = 0x6969;

int asNfs(int result, struct statfs* info) {
  if (result == 0 && info->f_type == kFuseMagic) info->f_type = kNfsMagic;
  return result;
}

}  // namespace

extern "C" int statfs(const char* path, struct statfs* info) {
  using Real = int (*)(const char*, struct statfs*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "statfs"));
  return asNfs(real(path, info), info);
}

extern "C" int fstatfs(int fd, struct statfs* info) {
  using Real = int (*)(int, struct statfs*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fstatfs"));
  return asNfs(real(fd, info), info);
}
