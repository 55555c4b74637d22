/*
 * Resolves a shaped path to its host path first, and hands the open to the system's host only when
 * that path starts with the directory's.
 */
#include "testing/confined_file_host.h"

#include "host/host.h"
#include "textio/host_path.h"

namespace darvelo::testing {

ConfinedFileHost::ConfinedFileHost(const std::string& directory)
    : host_(makeFileHost(directory)), directory_(directory) {}

OpenResult ConfinedFileHost::openFile(std::string_view shapedPath) {
  const HostPath found = resolveHostPath(shapedPath, directory_, host_->directories());
  const std::string inside = joinHostPath(directory_, "");
  // A path shorter than the prefix compares unequal too, so it is refused.
  if (found.path.compare(0, inside.size(), inside) != 0) return {-1, error::kFileNotFound};
  return host_->openFile(shapedPath);
}

}  // namespace darvelo::testing
