// The description files as the move of a sorted upload's description needs
// them: read whole with their facts, added to durably, and replaced whole
// only while no one writes them. Failures come back as refusals, never as
// run failures: a category's file is added to between a move and the next,
// and the upload description file replaced after the run has ended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "textio/file_facts.h"
#include "textio/refusal.h"

namespace darvelo {

// The whole of a file as it was read.
struct FileText {
  std::string bytes;
  FileFacts facts;      // the file's, when the read ended
  std::string problem;  // why it could not be read whole; empty when it was
};

// The symbolic link that is the last component of a path, when it is one.
struct LinkFacts {
  std::string target;  // the host path it names, absolute; empty when the path is no symbolic link
  std::uint32_t owner = 0;
};

class DescriptionFiles {
 public:
  virtual ~DescriptionFiles() = default;
  /// The bytes and facts of the regular file `path` (a last component that is
  /// a symbolic link is not followed); `problem` says why not otherwise.
  virtual FileText read(const std::string& path) const = 0;
  /// Adds `bytes` at the end of the regular file `path` and writes the file
  /// through to the disk; with `create`, makes it first (with `permissions`,
  /// replacing nothing) and writes its directory through too. None, or why
  /// not: then none of `bytes` stays in it.
  virtual Refusal append(const std::string& path, std::string_view bytes, bool create, std::uint32_t permissions) = 0;
  /// Puts a new file holding `bytes`, with the old one's permissions and
  /// (where the host allows) owner, in the place of the regular file `path`,
  /// still the file of `expected` unchanged, while no process holds it open
  /// for writing from before the new file is written until it has the name;
  /// the new file and the directory written through to the disk. A writer
  /// that opens the old file as the new one takes its name makes the old
  /// one take it back. The new file is closed before it is renamed or
  /// removed. None, or why not: then `path` is the file it was, unchanged.
  virtual Refusal replace(const std::string& path, const FileFacts& expected, std::string_view bytes) = 0;
  /// The symbolic link that `path` itself is; an empty target when it is none.
  virtual LinkFacts symbolicLink(const std::string& path) const = 0;
  /// Removes what a replace of `path` cut short left beside it (by a kill, a
  /// power cut, a share that refused to let it go): its new files, the
  /// running user's, and a second name of its old file, found by the hidden
  /// names replace gives them, held open by no one.
  virtual void removeLeftovers(const std::string& path) = 0;
  /// Why a replace of `path` would be refused now for its writers (a process
  /// holds it open for writing; no one can tell); none when it would not.
  virtual Refusal replaceWouldRefuse(const std::string& path) const = 0;
  /// When `path` names nothing because a replace was cut short after its old
  /// file took its second name and before the new one took the name, gives
  /// the old file its name back. A host whose replacement passes the name in
  /// one step never leaves it so, and has nothing to do.
  virtual void recoverName(const std::string& /*path*/) {}
};

}  // namespace darvelo
