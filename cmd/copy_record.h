// What a copy records of the file it copied, so that the del of the same
// path can tell whether the file it is asked to remove is still that file,
// unchanged. A record is one small file, named after the source's host path:
//   darvelo-cmd copy record 1
//   DEVICE INODE SIZE MTIME-SECONDS MTIME-NANOSECONDS CTIME-SECONDS CTIME-NANOSECONDS
//   HOST PATH
// (the path is the rest of the record but its last line end).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmd/file_ops.h"

namespace darvelo {

struct CopyRecord {
  std::string path;
  FileFacts facts;  // device, inode, size and the two times
};

/// The name of the record of host path `path`: 16 hexadecimal digits.
std::string recordName(std::string_view path);

/// The bytes of the record that host path `path`, with `facts`, was copied.
std::string formatRecord(std::string_view path, const FileFacts& facts);

/// The record in `bytes`; empty when they are no record.
std::optional<CopyRecord> parseRecord(std::string_view bytes);

}  // namespace darvelo
