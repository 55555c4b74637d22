#include "host/linux/linux_directory_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

#include "host/posix/owned_descriptor.h"

namespace darvelo {

namespace {

constexpr std::uint32_t kEntryEvents = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kDirectoryGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// An entry renamed within the directory is no loss: it is followed under
// its new name, and told by the name it had when the watch began.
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
        const std::string name = event.len > 0 ? std::string(buffer + at + sizeof event) : std::string();  // NUL-padded
        take(event, name);
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
    DirectoryLosses found = found_;
    // Moved out of the directory, not into it again.
    for (const auto& [cookie, name] : movedOut_) found.names.push_back(name);
    return found;
  }

 private:
  // The name that the entry now named `name` had when the watch began.
  std::string firstName(const std::string& name) const {
    const auto renamed = renamed_.find(name);
    return renamed == renamed_.end() ? name : renamed->second;
  }

  void take(const inotify_event& event, const std::string& name) {
    if ((event.mask & IN_Q_OVERFLOW) != 0 || (event.mask & kDirectoryGone) != 0) found_.complete = false;
    if ((event.mask & kEntryEvents) == 0 || name.empty()) return;
    if ((event.mask & IN_DELETE) != 0) {
      found_.names.push_back(firstName(name));
      renamed_.erase(name);
    } else if ((event.mask & IN_MOVED_FROM) != 0) {
      movedOut_[event.cookie] = firstName(name);
      renamed_.erase(name);
    } else if (const auto out = movedOut_.find(event.cookie); out != movedOut_.end()) {
      renamed_[name] = out->second;  // IN_MOVED_TO of a rename within the directory
      movedOut_.erase(out);
    }
  }

  OwnedDescriptor fd_;
  DirectoryLosses found_;
  std::map<std::uint32_t, std::string> movedOut_;  // by the rename's cookie, the first name of what moved out
  std::map<std::string, std::string> renamed_;     // a renamed entry's name now, and its first name
};

}  // namespace

std::unique_ptr<DirectoryWatch> inotifyWatch(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
  OwnedDescriptor fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.valid() ||
      ::inotify_add_watch(fd.get(), path.c_str(), kEntryEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
    return nullptr;
  }
  return std::make_unique<InotifyWatch>(std::move(fd));
}

}  // namespace darvelo
