// A FUSE file system of the tests' own (a program such as tests/share_fs.cc)
// mounted on a directory while the object lives: its daemon started as a
// child process, the mount waited for.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/child_process.h"

namespace darvelo::testing {

/// Why no FUSE file system can be mounted here (not root, no /dev/fuse);
/// empty when one can.
std::string fuseMountRefusal();

class FuseDaemon {
 public:
  /// Runs `argv` (the daemon, which mounts on `mountpoint` and stays in the
  /// foreground) and waits until `mountpoint` is on a device of its own, or
  /// the daemon has ended.
  FuseDaemon(const std::vector<std::string>& argv, const std::filesystem::path& mountpoint);
  /// Unmounts at once (lazily, so that processes still in it see it go) and ends the daemon.
  ~FuseDaemon();
  FuseDaemon(const FuseDaemon&) = delete;
  FuseDaemon& operator=(const FuseDaemon&) = delete;

  bool mounted() const { return mounted_; }
  /// What the daemon wrote on standard error.
  std::string errors() const { return daemon_->errors(); }
  /// Unmounts and waits for the daemon to end by itself, as after a clean
  /// unmount; its exit status.
  int unmount();

 private:
  std::filesystem::path mountpoint_;
  std::unique_ptr<ChildProcess> daemon_;
  bool mounted_ = false;
};

}  // namespace darvelo::testing
