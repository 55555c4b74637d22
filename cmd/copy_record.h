// What a copy records of the file it copied and of the copy it made, so that
// the del of the same path can tell whether the file it is asked to remove is
// still that file, unchanged, with its copy in place, and so that a later copy
// can tell a copy of its own making from a file someone else put there. A
// record is one small file, named after the source's host path:
//   darvelo-cmd copy record 2
//   DEVICE INODE SIZE MTIME-S MTIME-NS CTIME-S CTIME-NS PATH-BYTES   (the source)
//   DEVICE INODE SIZE MTIME-S MTIME-NS PATH-BYTES                    (the copy)
//   SOURCE HOST PATH, a line end, COPY HOST PATH, a line end
// (each path exactly as long as its count says, so that any byte may be in it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmd/file_ops.h"

namespace darvelo {

struct CopyRecord {
  std::string path;      // the source's host path
  FileFacts facts;       // the source's device, inode, size and two times
  std::string copyPath;  // the copy's host path under its final name
  FileFacts copyFacts;   // the copy's device, inode, size and modification time
};

/// The name of the record of host path `path`: 16 hexadecimal digits.
std::string recordName(std::string_view path);

/// The bytes of `record`.
std::string formatRecord(const CopyRecord& record);

/// The record in `bytes`; empty when they are no record.
std::optional<CopyRecord> parseRecord(std::string_view bytes);

/// Whether `now` is the copy `recorded` describes: a regular file of the same
/// device and inode, size and modification time. (Its change time is not
/// known when the record is written: giving the copy its name changes it.)
bool sameCopy(const FileFacts& recorded, const FileFacts& now);

}  // namespace darvelo
