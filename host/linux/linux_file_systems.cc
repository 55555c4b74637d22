#include "host/linux/linux_file_systems.h"

#include <sys/vfs.h>

#include <cstdint>

namespace darvelo {

namespace {

// The shared file systems by their statfs magic numbers (linux/magic.h and
// the file systems' own sources), with the names mount(8) gives them.
struct Shared {
  std::uint32_t magic;
  const char* name;
};
constexpr Shared kShared[] = {
    {0x00006969, "nfs"},    {0x0000517B, "smb"},  {0xFF534D42, "cifs"}, {0xFE534D42, "smb3"},
    {0x65735546, "fuse"},   {0x01021997, "9p"},   {0x00C36400, "ceph"}, {0x5346414F, "afs"},
    {0x6B414653, "afs"},    {0x73757245, "coda"}, {0x01161970, "gfs2"}, {0x7461636F, "ocfs2"},
    {0x0BD00BD0, "lustre"}, {0x0000564C, "ncp"},  {0x47504653, "gpfs"}, {0x19830326, "beegfs"},
};

}  // namespace

std::string sharedFileSystemOf(int fd) {
  struct statfs st {};
  if (::fstatfs(fd, &st) != 0) return {};
  const auto magic = static_cast<std::uint32_t>(st.f_type);
  for (const Shared& shared : kShared) {
    if (shared.magic == magic) return shared.name;
  }
  return {};
}

bool leasesSeeEveryOpener(int fd) { return sharedFileSystemOf(fd).empty(); }

}  // namespace darvelo
