/*
 * Opens, reads and closes files, the terminal and the serial ports through POSIX calls, and turns
 * errno into the program's own failure numbers. An open gives a descriptor with 0, or -1 with a
 * failure number; openFile first has the shaped path resolved to a host path through the directory
 * host. openKeyboard and makeRaw note the terminal modes they found in saved_, by descriptor, and
 * close puts them back, so a handle from here must end in close and not in a bare ::close.
 */
#include "system/posix_file_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace darvelo {

namespace {

// What a lock, an I/O fault or a missing unit means for any call; `otherwise` for the rest.
int failureNumber(int errorCode, int otherwise) {
  switch (errorCode) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names have one value, as on Linux, a second case label with it would not compile;
    // hence the #if.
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
    // Only what the cases above leave over goes on to the shared table: EIO becomes a device I/O
    // error, while ENOENT matches nothing there and comes back as file not found.
    default:
      return failureNumber(errorCode, error::kFileNotFound);
  }
}

// A read or close failure.
int transferFailure(int errorCode) { return failureNumber(errorCode, error::kPathFileAccessError); }

int openReading(const char* path, int extraFlags) {
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY keeps a serial
    // line or terminal from becoming the controlling terminal. An open broken off by a signal is
    // tried again.
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | extraFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string workingDirectory() {
  std::string buffer(PATH_MAX, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::string();
  // The buffer starts as PATH_MAX zero bytes; it is cut at the first one so that the text carries
  // no trailing zeros. A failed getcwd gives an empty text instead.
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

class PosixFileHost final : public FileHost {
 public:
  const DirectoryHost& directories() const override { return directories_; }

  char currentDrive() const override { return kCurrentDrive; }

  std::optional<std::string> currentDirectory(char drive) const override {
    if (drive != kCurrentDrive) return std::nullopt;
    const std::string host = workingDirectory();
    // Linux may report a directory outside the current root with a prefix such as "(unreachable)",
    // which is no absolute path and has no DOS form.
    if (host.empty() || host.front() != '/') return std::nullopt;
    return dosPathOf(host);
  }

  OpenResult openFile(std::string_view shapedPath) override {
    const HostPath found = resolveHostPath(shapedPath, workingDirectory(), directories_);
    if (found.lookup == Lookup::kDirectoryMissing) return {-1, error::kPathNotFound};
    if (found.lookup == Lookup::kLastMissing) return {-1, error::kFileNotFound};
    const int fd = openReading(found.path.c_str(), 0);
    if (fd < 0) return {-1, openRefusal(errno)};
    // Linux opens a directory for reading without complaint.
    struct stat info {};
    // Asked of the open descriptor, not of the path, so the answer is about the very file that was
    // opened.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      ::close(fd);
      return {-1, error::kPathFileAccessError};
    }
    return {fd, 0};
  }

  OpenResult openKeyboard() override {
    const int fd = openReading("/dev/tty", 0);
    if (fd < 0) return {-1, openRefusal(errno)};
    // Each key arrives as typed, Enter as CR; echo and the break key stay as found.
    termios modes {};
    // When the modes cannot be read the keyboard is still returned open, with nothing noted for
    // close to restore.
    if (::tcgetattr(fd, &modes) == 0) {
      saved_[fd] = modes;
      modes.c_lflag &= static_cast<tcflag_t>(~ICANON);
      modes.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
      // A read waits for at least one byte, with no time limit.
      modes.c_cc[VMIN] = 1;
      modes.c_cc[VTIME] = 0;
      ::tcsetattr(fd, TCSANOW, &modes);
    }
    return {fd, 0};
  }

  OpenResult openSerialPort(int port) override {
    const char* path = port == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
    // Without O_NONBLOCK the open would wait for the modem's carrier.
    const int fd = openReading(path, O_NONBLOCK);
    if (fd < 0) return {-1, openRefusal(errno)};
    const int flags = ::fcntl(fd, F_GETFL);
    // The flag served the open alone; left set, a read with nothing waiting would fail with EAGAIN
    // instead of waiting for data.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
      // Taken before the close, which may overwrite errno.
      const int refusal = openRefusal(errno);
      ::close(fd);
      return {-1, refusal};
    }
    return {fd, 0};
  }

  ReadResult read(FileHandle handle, std::span<char> buffer) override {
    ssize_t got;
    do {
      got = ::read(handle, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) return {0, transferFailure(errno)};
    // A count of 0 with failure 0 is the end of the input, not an error.
    return {static_cast<std::size_t>(got), 0};
  }

  bool isCharacterDevice(FileHandle handle) override {
    struct stat info {};
    return ::fstat(handle, &info) == 0 && S_ISCHR(info.st_mode);
  }

  bool makeRaw(FileHandle handle) override {
    if (!::isatty(handle)) return true;  // raw transfer means nothing off a terminal
    termios modes {};
    if (::tcgetattr(handle, &modes) != 0) return false;
    const termios found = modes;
    ::cfmakeraw(&modes);
    // CLOCAL ignores the modem's status lines, so a lost carrier does not end the transfer; CREAD
    // turns the receiver on.
    modes.c_cflag |= CLOCAL | CREAD;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    if (::tcsetattr(handle, TCSANOW, &modes) != 0) return false;
    // emplace keeps an entry that is already there: after openKeyboard, or a second makeRaw, close
    // still restores the modes found first.
    saved_.emplace(handle, found);
    return true;
  }

  int close(FileHandle handle) override {
    // The modes go back while the descriptor is still open. The entry is then erased, because the
    // system may give the same number to the next open.
    if (const auto it = saved_.find(handle); it != saved_.end()) {
      ::tcsetattr(handle, TCSANOW, &it->second);
      saved_.erase(it);
    }
    // Linux releases the descriptor even when close is interrupted: never retry.
    if (::close(handle) != 0 && errno != EINTR) return transferFailure(errno);
    return 0;
  }

 private:
  PosixDirectoryHost directories_;
  std::map<FileHandle, termios> saved_;  // modes to put back at close
};

}  // namespace

EntryKind PosixDirectoryHost::kindOf(const std::string& path) const {
  struct stat info {};
  // c_str() ends at the first zero byte, so a path holding one would be looked up as a shorter,
  // different name. stat follows links: a link to a directory counts as a directory, a dangling
  // one as nothing.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0) return EntryKind::kNone;
  if (S_ISDIR(info.st_mode)) return EntryKind::kDirectory;
  if (S_ISREG(info.st_mode)) return EntryKind::kRegularFile;
  return EntryKind::kOther;
}

std::vector<std::string> PosixDirectoryHost::namesIn(const std::string& path) const {
  std::vector<std::string> names;
  if (path.find('\0') != std::string::npos) return names;
  std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(path.c_str()), &::closedir);
  if (!directory) return names;
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // readdir promises no order; sorting by bytes makes the listing repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::unique_ptr<FileHost> makePosixFileHost() { return std::make_unique<PosixFileHost>(); }

}  // namespace darvelo
