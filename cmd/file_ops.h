// The host's files as the copy and del commands need them. The commands
// decide; this layer carries out one host operation per call and reports the
// host's own reason when it refuses.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textio/file_facts.h"
#include "textio/host_path.h"

namespace darvelo {

// A regular file opened for reading, not through a link as its last
// component, that no other process had open for writing when it was opened.
// While it is open, another process that opens it for writing is not held up.
class SourceFile {
 public:
  virtual ~SourceFile() = default;
  /// The facts of the open file as they were when it was opened.
  virtual const FileFacts& facts() const = 0;
  /// The facts of the open file now; false and the host's reason in `*reason` when it cannot tell.
  virtual bool factsNow(FileFacts* facts, std::string* reason) const = 0;
  /// Whether no other process has opened the file for writing (or cut it short) since it was opened here.
  virtual bool unopenedForWriting() const = 0;
};

// A new file in a destination directory that becomes a copy. It has no name
// until it is published (only on a file system that cannot make unnamed
// files does it have a hidden name no one can guess (cmd/hidden_name.h), and
// then it is removed when dropped or when SIGINT, SIGTERM or SIGHUP ends the
// process, only while that name still holds this very file; such a name that
// a kill or a power cut left behind is removed by the next new file there).
class NewFile {
 public:
  /// Removes the file unless it has been published.
  virtual ~NewFile() = default;
  /// Writes every byte of `source`, from its start to its end, holes kept as holes; false and the host's reason (a full disk among them) otherwise.
  virtual bool fillFrom(const SourceFile& source, std::string* reason) = 0;
  /// Gives the file the owner and group of `source` where the host allows,
  /// its permissions (without set-user-ID and set-group-ID unless owner and
  /// group are both kept), its access ACL (or none, as the source has none)
  /// and the extended attributes a copy keeps, and its modification time,
  /// and syncs it to the disk; false and the reason otherwise, also when an
  /// ACL cannot be kept (the copy would be open to more users than the source).
  virtual bool seal(const SourceFile& source, std::string* reason) = 0;
  /// The facts of the file now; false and the host's reason when it cannot tell.
  virtual bool factsNow(FileFacts* facts, std::string* reason) const = 0;
  /// Gives the sealed file the name `finalName` in its directory without ever replacing an entry, then syncs the directory; false and the reason otherwise.
  virtual bool publish(const std::string& finalName, std::string* reason) = 0;
};

// A regular file opened for its removal, not through a link as its last
// component, that no other process had open for writing when it was opened.
class RemovableFile {
 public:
  virtual ~RemovableFile() = default;
  /// The facts of the file as they were when it was opened.
  virtual const FileFacts& facts() const = 0;
  /// Removes the file's entry while it is still this file and no other process has opened it for writing, then syncs the directory; false and the reason otherwise.
  virtual bool remove(std::string* reason) = 0;
};

// This user's records of the copies made, one small file each, in a
// directory of this user's own on the disk that no one else may write, which
// nothing but darvelo-cmd reads (cmd/copy_record.h).
class CopyRecords {
 public:
  virtual ~CopyRecords() = default;
  /// Makes a new record of `bytes` named `key`, a dot and 16 random
  /// hexadecimal digits, a name no other record has, which goes to `*name`;
  /// true only once the record and its directory are synced to the disk;
  /// false and the host's reason otherwise. A host that keeps one record a
  /// key (Windows) names it `key` and replaces it.
  virtual bool create(const std::string& key, const std::string& bytes, std::string* name, std::string* reason) {
    *name = key;
    return write(key, bytes, reason);
  }
  /// Makes `bytes` the record named `name`, replacing any earlier one at once (a reader sees the old or the new), synced with its directory; false and the host's reason otherwise.
  virtual bool write(const std::string& name, const std::string& bytes, std::string* reason) = 0;
  /// The record named `name` in `*bytes`, nullopt when there is none; false and the host's reason when it cannot be read.
  virtual bool read(const std::string& name, std::optional<std::string>* bytes, std::string* reason) const = 0;
  /// The names of the records made by `create`; none where a host keeps one record a key under the key itself.
  virtual std::vector<std::string> names() const { return {}; }
  /// Removes the record named `name`, if there is one.
  virtual void forget(const std::string& name) = 0;
};

class FileOps : public DirectoryHost {
 public:
  /// The process's working directory as an absolute host path; empty when the host cannot tell.
  virtual std::string workingDirectory() const = 0;
  /// The host entry that the command path `path` names, relative to the
  /// working directory; its host path is absolute. Here by the resolver
  /// (textio/host_path.h); a host whose file system finds names itself
  /// (drive letters, letter case, short names) finds them its own way.
  virtual HostPath resolve(std::string_view path) const { return resolveHostPath(path, workingDirectory(), *this); }
  /// The facts of entry `path` itself (a symbolic link is not followed); false and the host's reason when there is none.
  virtual bool entryFacts(const std::string& path, FileFacts* facts, std::string* reason) const = 0;
  /// Opens `path` for copying; null and the reason when it cannot, it is no regular file, it is a symbolic link, or another process has it open for writing (or the host cannot tell).
  virtual std::unique_ptr<SourceFile> openSource(const std::string& path, std::string* reason) = 0;
  /// Whether `path` is a regular file, not a symbolic link, with exactly the bytes of `source` (sizes first, then bytes), in `*same`; false and the host's reason when it cannot tell.
  virtual bool holdsSameBytes(const std::string& path, const SourceFile& source, bool* same, std::string* reason) = 0;
  /// Whether the file system holding directory `directory` gives its files
  /// the same inode numbers after it is mounted again. Where it does not
  /// (FAT, exFAT, most FUSE file systems), a copy record knows its files by
  /// what such a remount keeps (cmd/copy_record.h). When it cannot tell, and
  /// by default, they last.
  virtual bool inodeNumbersLast(const std::string& directory) const {
    static_cast<void>(directory);
    return true;
  }
  /// Syncs the file `path` to the disk; false and the host's reason otherwise.
  virtual bool syncFile(const std::string& path, std::string* reason) = 0;
  /// Creates a new, unnamed file in directory `directory`; null and the host's reason otherwise.
  virtual std::unique_ptr<NewFile> createNewFile(const std::string& directory, std::string* reason) = 0;
  /// Opens entry `name` of directory `directory` for its removal; null and the reason when it cannot, it is no regular file, it is a symbolic link, or another process has it open for writing (or the host cannot tell).
  virtual std::unique_ptr<RemovableFile> openForRemoval(const std::string& directory, const std::string& name,
                                                        std::string* reason) = 0;
  /// Syncs directory `directory` to the disk, so that its entries last; false and the host's reason otherwise.
  virtual bool syncDirectory(const std::string& directory, std::string* reason) = 0;
  /// Removes from directory `directory` what copies of this user that a kill
  /// or a power cut ended left there: a hidden new file (cmd/hidden_name.h) of
  /// this user's own that no one holds open, and a hidden name that is a
  /// second link of a published copy (a cut between the link and the removal
  /// of the hidden name). A host whose new files never have a name before
  /// they are published leaves nothing behind.
  virtual void removeLeftovers(const std::string& directory) { static_cast<void>(directory); }
  /// Gives the upload that a del held under the hidden name `held`
  /// (cmd/hidden_name.h) of directory `directory` its name `name` again,
  /// never replacing an entry, and syncs the directory; false and the host's
  /// reason otherwise. A host whose dels never hold an upload so has none.
  virtual bool putBack(const std::string& directory, const std::string& held, const std::string& name,
                       std::string* reason) {
    static_cast<void>(directory);
    static_cast<void>(held);
    static_cast<void>(name);
    *reason = "No upload is held under a hidden name here";
    return false;
  }
  /// Where this user's copy records live (the state directory), as a host path.
  virtual std::string recordsLocation() const = 0;
  /// Opens the copy records, making their directory (mode 0700) when it is
  /// missing; null and the reason, with what to set, when there is no place
  /// for it (a user without a home), or it is a link or not a directory of this
  /// user's own that no one else may write.
  virtual std::unique_ptr<CopyRecords> openRecords(std::string* reason) = 0;
};

}  // namespace darvelo
