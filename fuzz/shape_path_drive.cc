/*
 * Runs one name through shapePath and resolveHostPath and reports the first broken rule as text in
 * the outcome's finding. A shaped path must pass checkShaped and come out unchanged when shaped
 * again; it is then resolved against a small fixed tree held in memory. The name as written is
 * resolved too, even when shaping refused it. The check functions return an empty string for
 * success, so a later check may write its result only while the finding is still empty.
 */
#include <map>
#include <optional>

#include "base/ascii.h"
#include "fuzz/drives.h"
#include "textio/shape_path.h"

namespace darvelo::fuzzing {

namespace {

// The colon is in this set, so the scan in checkShaped starts after the drive's own colon. The
// pattern characters * and ? are not, because they are refused in the last part only.
constexpr std::string_view kRefused = "\"+,:;<=>[]|";
// The host form of the directory that currentDirectoryOf gives for drive C. TreeHost has to hold
// it, and checkShaped allows its letters, so all four change together.
constexpr std::string_view kHostCurrentDirectory = "/UPLOADS";

std::optional<std::string> currentDirectoryOf(char drive) {
  if (drive == 'C') return std::string("\\UPLOADS");
  if (drive == 'D') return std::string("\\");
  return std::nullopt;
}

// A small host tree, with entries that differ only in letter case.
class TreeHost final : public DirectoryHost {
 public:
  TreeHost() {
    directory("/", {"UPLOADS", "bbs", "Files", "FILES", "sort.dat"});
    directory("/UPLOADS", {"SORT.DAT", "files.bbs", "Sub", "x*y"});
    directory("/UPLOADS/Sub", {"a.txt", "A.TXT", "deep"});
    directory("/UPLOADS/Sub/deep", {});
    directory("/bbs", {"FILES.BBS"});
    directory("/Files", {});
    directory("/FILES", {"one"});
  }

  EntryKind kindOf(const std::string& path) const override {
    const auto it = kinds_.find(normal(path));
    return it == kinds_.end() ? EntryKind::kNone : it->second;
  }
  std::vector<std::string> namesIn(const std::string& path) const override {
    const auto it = names_.find(normal(path));
    return it == names_.end() ? std::vector<std::string>{} : it->second;
  }

 private:
  // Children start as regular files, and a call for a child's own path makes it a directory. The
  // count test keeps a directory that was entered before its parent, so the calls may come in
  // either order.
  void directory(const std::string& path, std::vector<std::string> names) {
    kinds_[path] = EntryKind::kDirectory;
    for (const std::string& name : names) {
      const std::string child = path == "/" ? "/" + name : path + "/" + name;
      if (kinds_.count(child) == 0) kinds_[child] = EntryKind::kRegularFile;
    }
    names_[path] = std::move(names);
  }

  // `path` without empty, "." and ".." components, as the host would take it.
  static std::string normal(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes the end so that an empty path or a trailing slash gives one last empty
    // part, which is dropped. "/UPLOADS/../bbs/" becomes "/bbs", and ".." at the root stays there.
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const std::string part = path.substr(start, end - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = end + 1;
    }
    std::string joined;
    for (const std::string& part : parts) joined += "/" + part;
    return joined.empty() ? "/" : joined;
  }

  std::map<std::string, EntryKind> kinds_;
  std::map<std::string, std::vector<std::string>> names_;
};

// What must hold of a shaped path made from `name`; empty when it all does.
std::string checkShaped(std::string_view name, const std::string& shaped) {
  if (shaped.size() > kMaxShapedPath) return "a shaped path above 129 characters";
  if (shaped.size() < 3 || shaped[1] != ':') return "a shaped path without a drive and a colon";
  const bool drive = name.size() >= 2 && name[1] == ':';
  if (shaped[0] != (drive ? asciiUpper(name[0]) : kCurrentDrive)) return "the shaped path's drive is not the name's";
  std::string written;
  for (const char c : name) written.push_back(asciiUpper(c));
  // Shaping may bring in the current directory of drive C and a dot, so these characters are
  // allowed even when the name lacks them.
  written += "\\UPLOADS.";
  for (std::size_t i = 2; i < shaped.size(); ++i) {
    const char c = shaped[i];
    if (c >= 'a' && c <= 'z') return "a small letter in a shaped path";
    // Without the cast, bytes above 127 would be negative where char is signed and would count as
    // control characters.
    if (static_cast<unsigned char>(c) < 32 || kRefused.find(c) != std::string_view::npos)
      return "a refused character in a shaped path";
    if (written.find(c) == std::string::npos) return "a shaped path character the name does not hold";
  }
  // Each part: no "." or "..", a name of up to 8 and an extension of up to 3 characters.
  std::size_t start = 2;
  // The separator after the drive gives an empty first part, which passes every test below.
  while (start < shaped.size()) {
    std::size_t end = start;
    while (end < shaped.size() && !isPathSeparator(shaped[end])) ++end;
    const std::string_view part = std::string_view(shaped).substr(start, end - start);
    const std::size_t dot = part.find('.');
    if (dot == 0) return "a shaped path part that begins with a dot";
    if (dot != std::string_view::npos && part.find('.', dot + 1) != std::string_view::npos)
      return "a shaped path part with two dots";
    // With no dot, npos is the larger value, so the whole part counts as the name. "SORT.DAT" has
    // its dot at 4, which leaves 8 - 4 - 1 = 3 for the extension.
    if (std::min(dot, part.size()) > 8) return "a shaped path part with a name above 8 characters";
    if (dot != std::string_view::npos && part.size() - dot - 1 > 3)
      return "a shaped path part with an extension above 3 characters";
    if (end == shaped.size() && part.find_first_of("*?") != std::string_view::npos)
      return "a pattern in the last part of a shaped path";
    start = end + 1;
  }
  return {};
}

// What must hold of a resolved host path; empty when it all does.
std::string checkResolved(const HostPath& found, const DirectoryHost& tree) {
  switch (found.lookup) {
    case Lookup::kDirectoryMissing:
      if (!found.path.empty()) return "a missing directory with a host path";
      return {};
    case Lookup::kFound: {
      if (found.path.empty() || found.path.front() != '/') return "a found host path that is not absolute";
      if (found.path.find('\0') != std::string::npos) return "a found host path with a NUL";
      std::string path = found.path;
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      if (tree.kindOf(path) == EntryKind::kNone) return "a found host path that names nothing";
      return {};
    }
    case Lookup::kLastMissing: {
      if (found.path.empty() || found.path.front() != '/') return "a last-missing host path that is not absolute";
      std::string path = found.path;
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      // The path is known to begin with a slash, so one is always found. "/NEW" gives slash 0 and
      // the parent "/"; "/UPLOADS/NEW" gives "/UPLOADS".
      const std::size_t slash = path.find_last_of('/');
      const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
      if (tree.kindOf(parent) != EntryKind::kDirectory) return "a last-missing host path whose parent is no directory";
      return {};
    }
  }
  return "a lookup of no known kind";
}

}  // namespace

ShapeOutcome driveShapePath(std::string_view name) {
  // Built on the first call and constant afterwards, so no input can affect the next.
  static const TreeHost tree;
  const std::string hostCurrent(kHostCurrentDirectory);
  ShapeOutcome outcome;
  try {
    outcome.shaped = shapePath(name, kCurrentDrive, currentDirectoryOf);
  } catch (const RunFailure& failure) {
    outcome.error = failure.errorNumber();
    // These two errors are accepted answers to a bad name; any other number is a finding.
    if (outcome.error != error::kBadFileName && outcome.error != error::kDeviceUnavailable)
      outcome.finding = "shaping raised error " + std::to_string(outcome.error);
  }
  if (outcome.error == 0) {
    outcome.finding = checkShaped(name, outcome.shaped);
    if (outcome.finding.empty()) {
      std::string again;
      try {
        again = shapePath(outcome.shaped, kCurrentDrive, currentDirectoryOf);
      } catch (const RunFailure& failure) {
        // This text can't equal a shaped path, whose second character was checked to be a colon,
        // so a refusal the second time is reported as a change.
        again = "error " + std::to_string(failure.errorNumber());
      }
      if (again != outcome.shaped) outcome.finding = "shaping a shaped path changed it: " + again;
    }
    outcome.resolved = resolveHostPath(outcome.shaped, hostCurrent, tree);
    if (outcome.finding.empty()) outcome.finding = checkResolved(outcome.resolved, tree);
  }
  outcome.resolvedAsWritten = resolveHostPath(name, hostCurrent, tree);
  if (outcome.finding.empty()) outcome.finding = checkResolved(outcome.resolvedAsWritten, tree);
  return outcome;
}

}  // namespace darvelo::fuzzing
