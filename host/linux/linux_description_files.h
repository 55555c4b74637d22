// The description files on a POSIX host: whole reads by a descriptor,
// appends written through with fsync, and a replacement by a new file
// renamed over the old one while a read lease on the old one shows that no
// process holds it open for writing. On a network or FUSE file system, where
// a lease sees only this machine's writers, none is taken: the caller lets
// the file be replaced only once it has settled.
#pragma once

#include "sorter/description_files.h"

namespace darvelo {

class LinuxDescriptionFiles final : public DescriptionFiles {
 public:
  FileText read(const std::string& path) const override;
  Refusal append(const std::string& path, std::string_view bytes, bool create, std::uint32_t permissions) override;
  Refusal replace(const std::string& path, const FileFacts& expected, std::string_view bytes) override;
  Refusal replaceWouldRefuse(const std::string& path) const override;
};

}  // namespace darvelo
