#include "sorter/move_guard.h"

#include <string_view>

#include "base/ascii.h"

namespace darvelo {

namespace {

std::string statusText(int status) {
  return status < 0 ? std::string("its end could not be learnt") : "it ended with status " + std::to_string(status);
}

}  // namespace

FileIdentity MoveGuard::identityOf(Bytes source) const {
  const HostPath found = files_.resolve(source);
  if (found.lookup != Lookup::kFound) return {};
  const EntryFacts facts = files_.targetFacts(found.path);
  if (!facts.exists()) return {};
  return {facts.device, facts.inode};
}

std::string MoveGuard::checkBeforeCopy(Bytes source, Bytes destination) {
  upload_ = {};
  const std::string workingDirectory = files_.workingDirectory();
  if (workingDirectory.empty()) return "the working directory cannot be found";

  const HostPath found = files_.resolve(source);
  const EntryFacts facts = found.lookup == Lookup::kFound ? files_.entryFacts(found.path) : EntryFacts{};
  switch (facts.kind) {
    case EntryKind::kNone: return "it is not there";
    case EntryKind::kDirectory: return "it is a directory";
    case EntryKind::kOther: return "it is not a regular file (a link, a device or a pipe)";
    case EntryKind::kRegularFile: break;
  }

  const std::string shown = "the destination " + std::string(destination);
  const HostPath target = files_.resolve(destination);
  const EntryFacts directory = target.lookup == Lookup::kFound ? files_.targetFacts(target.path) : EntryFacts{};
  if (directory.kind != EntryKind::kDirectory) return shown + " is not an existing directory";
  if (directory.sameFileAs(files_.targetFacts(parentOfHostPath(found.path)))) return shown + " is the upload directory";

  // Any entry of the name, in any letter case, is one a permissive interpreter
  // would write over; only the upload's own bytes, from a move cut short
  // between its copy and its del, may be there.
  const std::string name = lastComponentOf(found.path);
  std::vector<std::string> namesakes;
  for (const std::string& entry : files_.namesIn(target.path)) {
    if (equalsIgnoringCase(entry, name)) namesakes.push_back(entry);
  }
  // A directory that may be passed through but not listed still has its exact entry.
  if (namesakes.empty() && files_.entryFacts(joinHostPath(target.path, name)).exists()) namesakes.push_back(name);
  for (const std::string& entry : namesakes) {
    const std::string path = joinHostPath(target.path, entry);
    const EntryFacts there = files_.entryFacts(path);
    if (there.kind != EntryKind::kRegularFile || there.sameFileAs(facts) || there.size != facts.size ||
        !files_.sameBytes(path, found.path)) {
      return shown + " already holds " + entry;
    }
  }
  upload_ = {found.path, name, facts, target.path, std::string(destination)};
  return {};
}

std::string MoveGuard::checkBeforeDelete(int copyStatus) const {
  if (copyStatus != 0) return "the copy failed: " + statusText(copyStatus);
  if (upload_.path.empty()) return "the copy was not checked";
  const EntryFacts now = files_.entryFacts(upload_.path);
  if (now.kind != EntryKind::kRegularFile || !now.sameFileAs(upload_.facts) || now.size != upload_.facts.size) {
    return "it changed while it was copied";
  }
  const HostPath copy = files_.resolve(joinHostPath(upload_.destination, upload_.name));
  const EntryFacts copied = copy.lookup == Lookup::kFound ? files_.entryFacts(copy.path) : EntryFacts{};
  if (copied.kind != EntryKind::kRegularFile || copied.sameFileAs(upload_.facts) || copied.size != upload_.facts.size) {
    return "the destination " + upload_.destinationText + " holds no copy of its size";
  }
  return {};
}

}  // namespace darvelo
