#include "host/linux/linux_description_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "host/linux/linux_file_systems.h"
#include "host/linux/linux_read_lease.h"
#include "host/linux/linux_writers.h"
#include "host/posix/owned_descriptor.h"
#include "host/posix/posix_file_facts.h"
#include "textio/host_path.h"

namespace darvelo {

namespace {

// The largest description file read: far more than a run's 101 lines of at most 32,767 bytes.
constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr std::string_view kSymbolicLink =
    "it is a symbolic link, which is not followed there: put the file it names in its place";
// How long a new file of a replacement on a network or FUSE file system, where no lease tells of its writer, stays
// unchanged before it is taken for one left behind: a run writes its new file whole within a moment.
constexpr std::int64_t kLeftSeconds = 3600;

std::string hostReason(int error) { return std::strerror(error); }

// Opens `path` for reading as a regular file; its stat in `*st`, or an invalid descriptor and `*why`.
OwnedDescriptor openRegular(const std::string& path, struct stat* st, std::string* why) {
  OwnedDescriptor fd(::open(path.c_str(), kReadFlags));
  if (!fd.valid()) {
    *why = errno == ELOOP ? std::string(kSymbolicLink) : "it cannot be opened: " + hostReason(errno);
    return fd;
  }
  if (::fstat(fd.get(), st) != 0) {
    *why = "it cannot be looked at: " + hostReason(errno);
    return OwnedDescriptor();
  }
  if (!S_ISREG(st->st_mode)) {
    *why = std::string(S_ISDIR(st->st_mode) ? "it is a directory" : "it is not a regular file") +
           ", where a regular file belongs: put one in its place";
    return OwnedDescriptor();
  }
  return fd;
}

int writeAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t part = ::write(fd, bytes.data(), bytes.size());
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(part));
  }
  return 0;
}

bool syncDirectory(const std::string& directory) {
  const OwnedDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() && syncDirectoryEntries(fd.get()) == 0;
}

// Why no read lease can be taken, for an errno of F_SETLEASE, with what to do.
std::string noLease(int error) {
  switch (writersOfLeaseRefusal(error)) {
    case Writers::kSome:
      return "another process holds it open for writing; run again when it is closed";
    case Writers::kNoLeaseRights:
      return "no lease can be taken on it to tell that no process writes it (" + hostReason(error) +
             "): run darvelo as the file's owner or with CAP_LEASE";
    default:
      return "its file system gives no lease to tell that no process writes it (" + hostReason(error) +
             "): keep the board on a file system that does (ext4, xfs, btrfs, tmpfs)";
  }
}

// Takes a read lease on `fd` (`lease`) where leases see every opener,
// holding a writer that breaks it until it is given up; 0, or the errno of
// the refusal. On a network or FUSE file system none is taken: it would see
// only this machine's writers, and the caller's settle rule stands in for it.
int leaseWherePossible(int fd, ReadLease* lease) {
  return leasesSeeEveryOpener(fd) ? lease->take(fd, ReadLease::OnBreak::kHoldTheWriter) : 0;
}

// The start of the hidden names given beside `path`: to the new files, and
// (after "was-") to the second name that keeps the old file while the new
// one takes its name.
std::string newNamePrefix(const std::string& path) { return "." + lastComponentOf(path) + ".darvelo-"; }
constexpr std::string_view kOldMark = "was-";

// Whether the file on `fd` (of `st`), found by a hidden name beside a
// description file, was left there: by a run killed while it replaced the
// file, or by a share that refused to let a new file go while it was open.
// A new file is the running user's; an old one kept by its second name
// (`old`) is the description file's owner's.
bool leftBehind(int fd, const struct stat& st, bool old) {
  if (!S_ISREG(st.st_mode) || (!old && st.st_uid != ::geteuid()) || st.st_nlink != 1) return false;
  switch (writersOf(fd)) {
    case Writers::kNone:
      return true;
    case Writers::kSharedFileSystem: {
      // No lease tells of a writer there: one untouched for long is no run's.
      struct timespec now {};
      return ::clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec - st.st_mtim.tv_sec >= kLeftSeconds;
    }
    default:
      return false;
  }
}

// A new file's name beside `path`, hidden.
std::string newNameBeside(const std::string& path, std::string_view mark = {}) {
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    for (unsigned char& byte : random) byte = static_cast<unsigned char>(::getpid() + (&byte - random));
  }
  std::string name = newNamePrefix(path) + std::string(mark);
  static constexpr char kHex[] = "0123456789abcdef";
  for (const unsigned char byte : random) {
    name += kHex[byte >> 4];
    name += kHex[byte & 15];
  }
  return joinHostPath(parentOfHostPath(path), name);
}

// A new file that is removed when it goes, unless it was given its name.
class NewFile {
 public:
  explicit NewFile(std::string path, std::uint32_t permissions)
      : path_(std::move(path)),
        fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions & 0600)) {}
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    // Closed first: a share removes no file that is open.
    const bool made = made_;
    close();
    if (made && !named_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }
  const std::string& path() const { return path_; }
  /// Closes it, as a share needs before it renames the file; the errno of a failed close, else 0.
  int close() {
    if (!fd_.valid()) return 0;
    return ::close(fd_.release()) == 0 ? 0 : errno;
  }
  void named() { named_ = true; }

 private:
  std::string path_;
  OwnedDescriptor fd_;
  bool made_ = fd_.valid();
  bool named_ = false;
};

// Whether the entry `path` itself is the file of `st` (device and inode).
bool names(const std::string& path, const struct stat& st) {
  struct stat named {};
  return ::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino;
}

// Puts the old file, kept by the second name `kept`, back at `path`, where
// the new file of `fresh` has the name: the two names swapped, then the new
// file's removed; where a file system cannot swap, the old one renamed over
// the new one. Whether the old file has its name again.
bool putBack(const std::string& kept, const std::string& path, const struct stat& fresh) {
  if (::renameat2(AT_FDCWD, kept.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    if (names(kept, fresh)) {
      ::unlink(kept.c_str());
    } else {
      // Another file had taken the name meanwhile: it keeps it.
      ::renameat2(AT_FDCWD, kept.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
      return false;
    }
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  return names(path, fresh) && ::rename(kept.c_str(), path.c_str()) == 0;
}

}  // namespace

FileText LinuxDescriptionFiles::read(const std::string& path) const {
  FileText text;
  struct stat st {};
  const OwnedDescriptor fd = openRegular(path, &st, &text.problem);
  if (!fd.valid()) return text;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxBytes) {
    text.problem = "it is larger than " + std::to_string(kMaxBytes >> 20) +
                   " MiB, the most that is read of a description file: move some of its lines to another file";
    return text;
  }
  text.bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < text.bytes.size()) {
    const ssize_t part = ::read(fd.get(), text.bytes.data() + got, text.bytes.size() - got);
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) {
      text.problem = "it cannot be read: " + hostReason(errno);
      return text;
    }
    if (part == 0) break;
    got += static_cast<std::size_t>(part);
  }
  char more = 0;
  struct stat after {};
  if (got != text.bytes.size() || ::read(fd.get(), &more, 1) != 0 || ::fstat(fd.get(), &after) != 0 ||
      after.st_size != st.st_size) {
    text.problem = "it changed while it was read";
    return text;
  }
  text.facts = factsOfStat(after);
  return text;
}

Refusal LinuxDescriptionFiles::append(const std::string& path, std::string_view bytes, bool create,
                                      std::uint32_t permissions) {
  const int flags =
      O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
  OwnedDescriptor fd(::open(path.c_str(), flags, permissions & 0666));
  if (!fd.valid()) {
    return errno == EEXIST
               ? std::string("a file of that name came meanwhile")
               : "it cannot be " + std::string(create ? "made" : "opened for writing") + ": " + hostReason(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "it is not a regular file";
  const off_t before = st.st_size;
  const int failure = writeAllTo(fd.get(), bytes);
  const int synced = failure == 0 && ::fsync(fd.get()) != 0 ? errno : 0;
  if (failure != 0 || synced != 0) {
    // None of the lines may stay half written, nor be taken for a whole one
    // by the next run: the file is cut back (or the new one removed).
    if (create) {
      ::unlink(path.c_str());
    } else if (::ftruncate(fd.get(), before) == 0) {
      ::fsync(fd.get());
    }
    return "it cannot take the lines: " + hostReason(failure != 0 ? failure : synced);
  }
  if (create && !syncDirectory(parentOfHostPath(path))) {
    return "its directory cannot be written through to the disk: " + hostReason(errno);
  }
  return {};
}

Refusal LinuxDescriptionFiles::replace(const std::string& path, const FileFacts& expected, std::string_view bytes) {
  constexpr const char* kChanged = "it changed since the run read it";
  constexpr const char* kWriterCame = "a process opened it for writing while it was being replaced; run again";
  std::string why;
  struct stat st {};
  const OwnedDescriptor fd = openRegular(path, &st, &why);
  if (!fd.valid()) return why;
  if (!sameFileUnchanged(expected, factsOfStat(st))) return kChanged;
  if (st.st_nlink != 1) {
    return "it has " + std::to_string(st.st_nlink) +
           " names (hard links), and a new file in its place would leave its old lines under the other: leave it one";
  }
  // Held from before the new file is written until it has the name: a writer
  // that came in between would write into the file that is being replaced.
  ReadLease lease;
  if (const int error = leaseWherePossible(fd.get(), &lease); error != 0) return noLease(error);
  if (::fstat(fd.get(), &st) != 0 || !sameFileUnchanged(expected, factsOfStat(st))) return kChanged;
  NewFile next(newNameBeside(path), 0600);
  if (!next.valid()) return "no new file can be made beside it: " + hostReason(errno);
  if (const int failure = writeAllTo(next.fd(), bytes); failure != 0) {
    return "its new file cannot be written: " + hostReason(failure);
  }
  // The owner and group where the host allows it, then the permissions,
  // which a change of owner may have cut.
  if (::fchown(next.fd(), st.st_uid, st.st_gid) != 0 && ::fchown(next.fd(), static_cast<uid_t>(-1), st.st_gid) != 0) {
    // Another user's file: the new one is this user's, with the same permissions.
  }
  if (::fchmod(next.fd(), st.st_mode & 07777) != 0)
    return "its new file cannot take its permissions: " + hostReason(errno);
  if (::fsync(next.fd()) != 0) return "its new file cannot be written through to the disk: " + hostReason(errno);
  struct stat fresh {};
  if (::fstat(next.fd(), &fresh) != 0) return "its new file cannot be looked at: " + hostReason(errno);
  // A share renames no file that is open, and may lose what a close writes.
  if (const int failure = next.close(); failure != 0) {
    return "its new file cannot be written through to the disk: " + hostReason(failure);
  }
  if (lease.broke()) return kWriterCame;
  if (::fstat(fd.get(), &st) != 0 || !sameFileUnchanged(expected, factsOfStat(st)) || !names(path, st)) {
    return kChanged;
  }
  // The old file keeps a second name until no writer can come to it any
  // more: a writer whose open found it as the new file took the name breaks
  // the lease, and the old file takes the name back, with what it writes.
  // A file system without hard links keeps none (and nothing is put back),
  // nor does a network or FUSE one, where no lease tells of a writer.
  std::string kept = lease.taken() ? newNameBeside(path, kOldMark) : std::string();
  if (kept.empty() || ::link(path.c_str(), kept.c_str()) != 0) {
    kept.clear();
  } else if (!names(kept, st)) {
    ::unlink(kept.c_str());
    return kChanged;
  }
  auto dropKept = [&] {
    if (!kept.empty()) ::unlink(kept.c_str());
  };
  if (atStep_) atStep_("naming");
  if (::rename(next.path().c_str(), path.c_str()) != 0) {
    const int failure = errno;
    dropKept();
    return "its new file cannot take its name: " + hostReason(failure);
  }
  next.named();
  if (atStep_) atStep_("named");
  bool writerCame = lease.broke();
  if (!writerCame && !kept.empty()) {
    // A writer that broke the lease after the look just taken waits until it
    // is given up, then holds the old file open: a lease taken again tells,
    // as the break noted does of one that was quick to close it.
    lease.giveUp();
    writerCame = lease.takeAgain() != 0 || lease.broke();
    if (!writerCame) {
      dropKept();
      kept.clear();
    }
  }
  if (writerCame && !kept.empty()) {
    const bool back = putBack(kept, path, fresh);
    if (!syncDirectory(parentOfHostPath(path))) {
      return "its directory cannot be written through to the disk: " + hostReason(errno);
    }
    if (back) return kWriterCame;
    // Another file took the name meanwhile: the old one, with what the
    // writer wrote, keeps its second name for the sysop to see to.
    return "a process opened it for writing while it was being replaced, and another file took its name meanwhile: "
           "its old lines are in " +
           kept;
  }
  if (!syncDirectory(parentOfHostPath(path))) {
    return "its directory cannot be written through to the disk: " + hostReason(errno);
  }
  return {};
}

LinkFacts LinuxDescriptionFiles::symbolicLink(const std::string& path) const {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
  const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
  if (got <= 0 || static_cast<std::size_t>(got) >= target.size()) return {"", st.st_uid};
  target.resize(static_cast<std::size_t>(got));
  if (target.front() != '/') target = joinHostPath(parentOfHostPath(path), target);
  return {target, st.st_uid};
}

void LinuxDescriptionFiles::removeLeftovers(const std::string& path) {
  const std::string directory = parentOfHostPath(path);
  const std::string prefix = newNamePrefix(path);
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> left;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::string_view(entry->d_name).starts_with(prefix)) left.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  struct stat current {};
  const bool hasFile = ::lstat(path.c_str(), &current) == 0;
  for (const std::string& name : left) {
    const std::string leftPath = joinHostPath(directory, name);
    OwnedDescriptor fd(::open(leftPath.c_str(), kReadFlags));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) continue;
    // A second name of the file itself is the old file's, kept by a run cut
    // short before the new one took the name: the file keeps its own.
    const bool old = std::string_view(name).substr(prefix.size()).starts_with(kOldMark);
    const bool secondName = old && hasFile && st.st_dev == current.st_dev && st.st_ino == current.st_ino;
    if (!secondName && !leftBehind(fd.get(), st, old)) continue;
    // Closed first: a share removes no file that is open.
    fd = OwnedDescriptor();
    if (names(leftPath, st)) ::unlink(leftPath.c_str());
  }
}

Refusal LinuxDescriptionFiles::replaceWouldRefuse(const std::string& path) const {
  std::string why;
  struct stat st {};
  const OwnedDescriptor fd = openRegular(path, &st, &why);
  if (!fd.valid()) return why;
  ReadLease lease;
  if (const int error = leaseWherePossible(fd.get(), &lease); error != 0) return noLease(error);
  if (::access(parentOfHostPath(path).c_str(), W_OK | X_OK) != 0) {
    return "no new file can be made beside it: " + hostReason(errno);
  }
  return {};
}

}  // namespace darvelo
