#include "host/linux/linux_directory_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/posix/owned_descriptor.h"

namespace darvelo {

namespace {

constexpr std::uint32_t kLosses = IN_DELETE | IN_MOVED_FROM;
constexpr std::uint32_t kDirectoryGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

class InotifyWatch final : public DirectoryWatch {
 public:
  explicit InotifyWatch(OwnedDescriptor fd) : fd_(std::move(fd)) {}

  DirectoryLosses losses() override {
    // The kernel queues each event as it happens: those of a command that has ended are all there to read.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        if ((event.mask & IN_Q_OVERFLOW) != 0 || (event.mask & kDirectoryGone) != 0) found_.complete = false;
        if ((event.mask & kLosses) != 0 && event.len > 0) {
          found_.names.emplace_back(buffer + at + sizeof event);  // NUL-padded
        }
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
    return found_;
  }

 private:
  OwnedDescriptor fd_;
  DirectoryLosses found_;
};

}  // namespace

std::unique_ptr<DirectoryWatch> inotifyWatch(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
  OwnedDescriptor fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.valid() ||
      ::inotify_add_watch(fd.get(), path.c_str(), kLosses | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
    return nullptr;
  }
  return std::make_unique<InotifyWatch>(std::move(fd));
}

}  // namespace darvelo
