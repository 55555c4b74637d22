#include "host/posix/posix_file_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>

#include "host/posix/terminal_session.h"
#include "textio/lookup_reason.h"

namespace darvelo {

namespace {

// What a lock, an I/O fault or a missing unit means for any call; `otherwise` for the rest.
int failureNumber(int errorCode, int otherwise) {
  switch (errorCode) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return error::kPermissionDenied;
    case EIO:
      return error::kDeviceIoError;
    case ENXIO:
    case ENODEV:
      return error::kDeviceUnavailable;
    default:
      return otherwise;
  }
}

// An open refusal: ENOENT, EMFILE, ENFILE, ELOOP, ENAMETOOLONG and the rest are 53.
int openRefusal(int errorCode) {
  switch (errorCode) {
    case ENOTDIR:
      return error::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return error::kPathFileAccessError;
    default:
      return failureNumber(errorCode, error::kFileNotFound);
  }
}

// A read or close failure.
int transferFailure(int errorCode) { return failureNumber(errorCode, error::kPathFileAccessError); }

constexpr const char* kKeyboardPath = "/dev/tty";

// The refusal of an open of `path` that has just failed, with errno's reason.
OpenResult refused(const char* path) {
  const int refusal = errno;
  return {-1, openRefusal(refusal), path, std::strerror(refusal)};
}

int openReading(const char* path, int extraFlags) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | extraFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

class PosixFileHost final : public FileHost {
 public:
  explicit PosixFileHost(std::string workingDirectory) : workingDirectory_(std::move(workingDirectory)) {}

  const DirectoryHost& directories() const override { return directories_; }

  char currentDrive() const override { return kCurrentDrive; }

  std::optional<std::string> currentDirectory(char drive) const override {
    if (drive != kCurrentDrive) return std::nullopt;
    if (workingDirectory_.empty() || workingDirectory_.front() != '/') return std::nullopt;
    return dosPathOf(workingDirectory_);
  }

  OpenResult openFile(std::string_view shapedPath) override {
    const HostPath found = resolveHostPath(shapedPath, workingDirectory_, directories_);
    if (found.lookup == Lookup::kDirectoryMissing) {
      return {-1, error::kPathNotFound, found.lookedUpAs, lookupReason(found, directories_)};
    }
    if (found.lookup == Lookup::kLastMissing) {
      return {-1, error::kFileNotFound, found.lookedUpAs, lookupReason(found, directories_)};
    }
    // Without O_NONBLOCK the open of a pipe would wait for a writer where no
    // signal could end the wait; a pipe is waited on in read() instead.
    const int fd = openReading(found.path.c_str(), O_NONBLOCK);
    if (fd < 0) {
      const int refusal = errno;
      return {-1, openRefusal(refusal), found.path, std::strerror(refusal)};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      const int refusal = errno;
      ::close(fd);
      return {-1, openRefusal(refusal), found.path, std::strerror(refusal)};
    }
    // Linux opens a directory for reading without complaint.
    if (S_ISDIR(info.st_mode)) {
      ::close(fd);
      return {-1, error::kPathFileAccessError, found.path, std::strerror(EISDIR)};
    }
    if (S_ISFIFO(info.st_mode)) {
      pipes_.insert(fd);
    } else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
      const int refusal = errno;
      ::close(fd);
      return {-1, openRefusal(refusal), found.path, std::strerror(refusal)};
    }
    OpenResult opened(fd, 0, found.path);
    opened.identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return opened;
  }

  OpenResult openKeyboard() override {
    const int fd = openReading(kKeyboardPath, 0);
    if (fd < 0) return refused(kKeyboardPath);
    // Each key arrives as typed, Enter as CR; echo and the break key stay as found.
    holdModes(fd, [](termios& modes) {
      modes.c_lflag &= static_cast<tcflag_t>(~ICANON);
      modes.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
      modes.c_cc[VMIN] = 1;
      modes.c_cc[VTIME] = 0;
    });
    return {fd, 0, kKeyboardPath};
  }

  OpenResult openSerialPort(int port) override {
    const char* path = port == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
    // Without O_NONBLOCK the open would wait for the modem's carrier.
    const int fd = openReading(path, O_NONBLOCK);
    if (fd < 0) return refused(path);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
      const OpenResult refusal = refused(path);
      ::close(fd);
      return refusal;
    }
    return {fd, 0, path};
  }

  ReadResult read(FileHandle handle, std::span<char> buffer) override {
    if (pipes_.count(handle) != 0) return readPipe(handle, buffer);
    ssize_t got;
    do {
      got = ::read(handle, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) return {0, transferFailure(errno), std::strerror(errno)};
    return {static_cast<std::size_t>(got), 0};
  }

  bool isCharacterDevice(FileHandle handle) override {
    struct stat info {};
    return ::fstat(handle, &info) == 0 && S_ISCHR(info.st_mode);
  }

  bool makeRaw(FileHandle handle) override {
    if (!::isatty(handle)) return true;  // raw transfer means nothing off a terminal
    const TerminalModeHold& hold = holdModes(handle, [](termios& modes) {
      ::cfmakeraw(&modes);
      modes.c_cflag |= CLOCAL | CREAD;
      modes.c_cc[VMIN] = 1;
      modes.c_cc[VTIME] = 0;
    });
    return hold.active();
  }

  int close(FileHandle handle) override {
    pipes_.erase(handle);
    held_.erase(handle);  // its modes back as found
    // Linux releases the descriptor even when close is interrupted: never retry.
    if (::close(handle) != 0 && errno != EINTR) return transferFailure(errno);
    return 0;
  }

 private:
  // The modes of terminal `handle` as `adjust` makes them, until it is closed;
  // a handle held already keeps the modes it was first found in.
  const TerminalModeHold& holdModes(FileHandle handle, void (*adjust)(termios&)) {
    auto [it, added] = held_.try_emplace(handle);
    if (added) it->second = std::make_unique<TerminalModeHold>(handle, adjust);
    return *it->second;
  }

  // A pipe opened without waiting: its read waits until bytes come or the last
  // writer goes, and ends early when a signal or a key byte arrives, so that
  // SIGTERM, SIGHUP and the break key end a run waiting for a writer.
  ReadResult readPipe(FileHandle handle, std::span<char> buffer) {
    for (;;) {
      pollfd fds[2] = {{handle, POLLIN, 0}, {signalWakeDescriptor(), POLLIN, 0}};
      const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
      if (::poll(fds, count, -1) < 0) {
        if (errno == EINTR) return {0, kInterruptedBySignal};
        return {0, transferFailure(errno)};
      }
      if (fds[0].revents != 0) {
        const ssize_t got = ::read(handle, buffer.data(), buffer.size());
        if (got >= 0) return {static_cast<std::size_t>(got), 0};
        if (errno == EAGAIN || errno == EINTR) continue;
        return {0, transferFailure(errno)};
      }
      if (count == 2 && fds[1].revents != 0) return {0, kInterruptedBySignal};
    }
  }

  std::string workingDirectory_;  // as the host path of drive C:'s current directory
  PosixDirectoryHost directories_;
  // The terminals whose modes are put back at close.
  std::map<FileHandle, std::unique_ptr<TerminalModeHold>> held_;
  std::set<FileHandle> pipes_;  // handles of pipes, opened without waiting
};

}  // namespace

std::unique_ptr<FileHost> makePosixFileHost(std::string workingDirectory) {
  return std::make_unique<PosixFileHost>(workingDirectory.empty() ? posixWorkingDirectory()
                                                                  : std::move(workingDirectory));
}

}  // namespace darvelo
