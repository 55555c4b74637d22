#include "testing/fuse_daemon.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace darvelo::testing {

std::string fuseMountRefusal() {
  if (::geteuid() != 0) return "mounting a FUSE file system needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  return {};
}

FuseDaemon::FuseDaemon(const std::vector<std::string>& argv, const std::filesystem::path& mountpoint)
    : mountpoint_(mountpoint) {
  Launch launch;
  launch.argv = argv;
  daemon_ = std::make_unique<ChildProcess>(launch);
  struct stat parent {};
  ::stat(mountpoint.parent_path().c_str(), &parent);
  // The mount is made once the daemon has started; the wait ends when the
  // directory is on a device of its own or the daemon has given up.
  for (int tries = 0; tries < 1000 && !daemon_->ended(); ++tries) {
    struct stat now {};
    if (::stat(mountpoint.c_str(), &now) == 0 && now.st_dev != parent.st_dev) {
      mounted_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

FuseDaemon::~FuseDaemon() {
  if (mounted_) ::umount2(mountpoint_.c_str(), MNT_DETACH);
}

int FuseDaemon::unmount() {
  if (mounted_ && ::umount2(mountpoint_.c_str(), 0) != 0) ::umount2(mountpoint_.c_str(), MNT_DETACH);
  mounted_ = false;
  return daemon_->wait().exitStatus;
}

}  // namespace darvelo::testing
