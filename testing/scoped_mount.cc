#include "testing/scoped_mount.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/child_process.h"

namespace darvelo::testing {

namespace {

// The f_type of every FUSE mount.
constexpr std::uint32_t kFuseMagic = 0x65735546;

// Once per test process: a mount namespace of its own, so that a mount cannot
// outlive the process even when it dies before its guards run. Where that is
// refused the mounts are made in the current namespace, and the guards alone
// undo them.
void enterOwnNamespace() {
  static const bool entered =
      ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  (void)entered;
}

}  // namespace

std::string ScopedMount::privateNamespaceRefusal() {
  const pid_t child = ::fork();
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(errno == 0 ? 255 : errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(128 + (errno & 127));
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return "the namespace probe did not end normally";
  const int code = WEXITSTATUS(status);
  if (code == 0) return {};
  if (code >= 128) {
    return std::string("mount --make-rprivate /: ") + std::strerror(code - 128) +
           (code - 128 == EINVAL ? " (/ is not a mount point, as in a plain chroot)" : "");
  }
  return std::string("unshare(CLONE_NEWNS): ") + std::strerror(code);
}

ScopedMount::~ScopedMount() {
  if (target_.empty()) return;
  if (::umount2(target_.c_str(), 0) != 0) ::umount2(target_.c_str(), MNT_DETACH);
}

bool ScopedMount::tmpfs(const std::filesystem::path& target, const std::string& options) {
  enterOwnNamespace();
  if (::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0) return failed("mount -t tmpfs");
  target_ = target;
  return true;
}

bool ScopedMount::bind(const std::filesystem::path& source, const std::filesystem::path& target) {
  enterOwnNamespace();
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return failed("mount --bind");
  target_ = target;
  return true;
}

bool ScopedMount::readOnly(const std::filesystem::path& directory) {
  enterOwnNamespace();
  if (::mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) != 0) return failed("mount --bind");
  target_ = directory;
  if (::mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    return failed("mount -o remount,bind,ro");
  }
  return true;
}

bool ScopedMount::fuseBind(const std::filesystem::path& source, const std::filesystem::path& target) {
  enterOwnNamespace();
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return failed("/dev/fuse");
  // bindfs stays as the file system's server once the mount stands, and ends when it is unmounted.
  const ProgramResult mounted = runProgram({{"bindfs", source.string(), target.string()}, {}, {}, "/dev/null", {}});
  if (mounted.exitStatus != 0) {
    error_ = "bindfs " + source.string() + " " + target.string() + ": exit status " +
             std::to_string(mounted.exitStatus) + (mounted.exitStatus == 127 ? " (is bindfs installed?) " : " ") +
             mounted.errors;
    return false;
  }
  target_ = target;
  struct statfs info {};
  if (::statfs(target.c_str(), &info) != 0) return failed("statfs " + target.string());
  if (static_cast<std::uint32_t>(info.f_type) != kFuseMagic) {
    error_ = "bindfs made no FUSE mount at " + target.string();
    return false;
  }
  return true;
}

bool ScopedMount::vfatImage(const std::filesystem::path& image, const std::filesystem::path& target) {
  enterOwnNamespace();
  // Each a program of its own: the loop device is set up and let go (autoclear) by mount(8).
  const std::vector<std::vector<std::string>> steps = {
      {"mkfs.vfat", "-C", image.string(), "8192"},
      {"mount", "-t", "vfat", "-o", "loop", image.string(), target.string()},
  };
  for (std::size_t step = std::filesystem::exists(image) ? 1 : 0; step < steps.size(); ++step) {
    const ProgramResult done = runProgram({steps[step], {}, {}, "/dev/null", {}});
    if (done.exitStatus != 0) {
      error_ = steps[step].front() + ": exit status " + std::to_string(done.exitStatus) +
               (done.exitStatus == 127 ? " (is dosfstools installed?) " : " ") + done.errors;
      return false;
    }
  }
  target_ = target;
  return true;
}

bool ScopedMount::failed(const std::string& what) {
  error_ = what + ": " + std::strerror(errno);
  return false;
}

}  // namespace darvelo::testing
