// The host's files as the copy and del commands need them. The commands
// decide; this layer carries out one host operation per call and reports the
// host's own reason when it refuses.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "textio/host_path.h"

namespace darvelo {

// A point in time since the epoch, to the nanosecond.
struct Timestamp {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// What the host says about one entry.
struct FileFacts {
  EntryKind kind = EntryKind::kNone;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t permissions = 0;  // the mode's permission bits, 07777 at most
  std::uint64_t size = 0;
  Timestamp modified;
  Timestamp changed;  // last change of the entry itself; only the host sets it
};

// A regular file opened for reading.
class SourceFile {
 public:
  virtual ~SourceFile() = default;
  /// The facts of the open file as they were when it was opened.
  virtual const FileFacts& facts() const = 0;
  /// The facts of the open file now; false and the host's reason in `*reason` when it cannot tell.
  virtual bool factsNow(FileFacts* facts, std::string* reason) const = 0;
};

// A new hidden file in a destination directory that becomes a copy. Until it
// is published it is removed when dropped, and also when the process is ended
// by SIGINT, SIGTERM or SIGHUP.
class TemporaryFile {
 public:
  /// Removes the file unless it has been published.
  virtual ~TemporaryFile() = default;
  /// Writes every byte of `source`, from its start to its end; false and the host's reason (a full disk among them) otherwise.
  virtual bool fillFrom(const SourceFile& source, std::string* reason) = 0;
  /// Gives the file the permissions and modification time of `facts`, syncs it to the disk and closes it; false and the reason otherwise.
  virtual bool seal(const FileFacts& facts, std::string* reason) = 0;
  /// Gives the sealed file the name `finalName` in its directory without ever replacing an entry, then syncs the directory; false and the reason otherwise.
  virtual bool publish(const std::string& finalName, std::string* reason) = 0;
};

// Whether a process runs, as far as the host tells.
struct ProcessFacts {
  bool exists = false;
  std::optional<Timestamp> started;  // when the host does not tell: empty
};

class FileOps : public DirectoryHost {
 public:
  /// The process's working directory as an absolute host path; empty when the host cannot tell.
  virtual std::string workingDirectory() const = 0;
  /// The facts of entry `path` itself (a symbolic link is not followed); false and the host's reason when there is none.
  virtual bool entryFacts(const std::string& path, FileFacts* facts, std::string* reason) const = 0;
  /// This process's number.
  virtual int processId() const = 0;
  /// Whether process `pid` exists and when it started.
  virtual ProcessFacts process(int pid) const = 0;
  /// Opens `path` for reading; null and the host's reason when it cannot or it is no regular file.
  virtual std::unique_ptr<SourceFile> openSource(const std::string& path, std::string* reason) = 0;
  /// Creates the new file `name` (mode 0600) in directory `directory`, never reusing an entry; null and the host's reason otherwise.
  virtual std::unique_ptr<TemporaryFile> createTemporary(const std::string& directory,
                                                         const std::string& name,
                                                         std::string* reason) = 0;
  /// Removes the entry `name` of directory `directory` (never a directory); false and the host's reason otherwise.
  virtual bool removeEntry(const std::string& directory, const std::string& name,
                           std::string* reason) = 0;
  /// Syncs directory `directory` to the disk, so that its entries last; false and the host's reason otherwise.
  virtual bool syncDirectory(const std::string& directory, std::string* reason) = 0;
};

}  // namespace darvelo
