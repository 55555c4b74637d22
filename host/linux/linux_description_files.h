// The description files on a POSIX host: whole reads by a descriptor,
// appends written through with fsync, and a replacement by a new file,
// closed, renamed over the old one while a read lease on the old one shows
// that no process holds it open for writing; the old one keeps a second name
// meanwhile, and takes the name back when a writer came to it as the new
// one took it. On a network or FUSE file system, where a lease sees only
// this machine's writers, none is taken: the caller lets the file be
// replaced only once it has settled.
#pragma once

#include <functional>
#include <string_view>

#include "sorter/description_files.h"

namespace darvelo {

class LinuxDescriptionFiles final : public DescriptionFiles {
 public:
  /// `atStep`, for tests alone, is called at the named steps of a
  /// replacement ("naming": its checks done, just before the new file takes
  /// the name; "named": just after), so that a test can bring a writer in there.
  explicit LinuxDescriptionFiles(std::function<void(std::string_view step)> atStep = {}) : atStep_(std::move(atStep)) {}

  FileText read(const std::string& path) const override;
  Refusal append(const std::string& path, std::string_view bytes, bool create, std::uint32_t permissions) override;
  Refusal replace(const std::string& path, const FileFacts& expected, std::string_view bytes) override;
  Refusal replaceWouldRefuse(const std::string& path) const override;
  LinkFacts symbolicLink(const std::string& path) const override;
  void removeLeftovers(const std::string& path) override;

 private:
  std::function<void(std::string_view)> atStep_;
};

}  // namespace darvelo
