#include "textio/lookup_reason.h"

#include "base/ascii.h"
#include "textio/shape_path.h"

namespace darvelo {

namespace {

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The entry of the searched directory that path shaping cut to the missing
// component ("uploads_long" to "UPLOADS_.LON"), said as a clause; empty when none.
std::string cutShort(const HostPath& found, const DirectoryHost& directories) {
  for (const std::string& name : directories.namesIn(found.searched)) {
    const std::optional<std::string> part = shapedPart(name);
    // A name that shaping leaves whole would have matched the component.
    if (part && *part == found.component && !equalsIgnoringCase(name, *part)) {
      return "; " + quoted(name) + " there is cut to " + quoted(*part) +
             " (a name keeps 8 characters and a 3-character extension)";
    }
  }
  return {};
}

}  // namespace

std::string lookupReason(const HostPath& found, const DirectoryHost& directories) {
  const std::string component = quoted(found.component);
  const std::string inSearched = " in " + found.searched;
  const std::string several = " matches more than one name" + inSearched + " in some letter case, so it names none";
  if (found.lookup == Lookup::kLastMissing) {
    if (found.miss == Miss::kSeveralEntries) return "No such file or directory: " + component + several;
    return "No such file or directory" + cutShort(found, directories);
  }
  switch (found.miss) {
    case Miss::kOtherDrive:
      return "Path not found: drive " + found.component + " has no files here (C: is the root directory)";
    case Miss::kSeveralEntries:
      return "Path not found: " + component + several;
    case Miss::kNotDirectory:
      return "Path not found: " + component + inSearched + " is not a directory";
    case Miss::kNoEntry:
    case Miss::kNone:
      break;
  }
  return "Path not found: no directory " + component + inSearched + cutShort(found, directories);
}

}  // namespace darvelo
