#include "textio/host_path.h"

#include <algorithm>
#include <optional>

namespace darvelo {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::string joined(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The entry of `directory` that `component` names: the exact entry, else the
// only one equal to it ignoring letter case; nothing when none or several.
// "." and ".." are taken literally and left to the host.
std::optional<std::string> matchIn(const std::string& directory, std::string_view component,
                                   const DirectoryHost& directories) {
  if (component == "." || component == "..") return std::string(component);
  // No host name holds a NUL; handing one on would cut the path short.
  if (component.find('\0') != std::string_view::npos) return std::nullopt;
  const std::vector<std::string> names = directories.namesIn(directory);
  if (std::find(names.begin(), names.end(), component) != names.end()) return std::string(component);
  // A directory that may be passed through but not listed still has its exact entries.
  if (directories.kindOf(joined(directory, component)) != EntryKind::kNone) return std::string(component);
  std::optional<std::string> match;
  for (const std::string& name : names) {
    if (!equalIgnoringCase(name, component)) continue;
    if (match) return std::nullopt;  // ambiguous
    match = name;
  }
  return match;
}

std::vector<std::string_view> componentsOf(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path.empty() ? std::string("/") : path;
}

}  // namespace

HostPath resolveHostPath(std::string_view path, const std::string& hostCurrentDirectory,
                         const DirectoryHost& directories) {
  if (path.size() >= 2 && path[1] == ':') {
    if (path[0] != kCurrentDrive && path[0] != kCurrentDrive - 'A' + 'a') return {Lookup::kDirectoryMissing, std::string()};
    path.remove_prefix(2);
  }
  const bool absolute = !path.empty() && isSeparator(path.front());
  const bool endsInSeparator = !path.empty() && isSeparator(path.back());
  std::string current = absolute ? std::string("/") : withoutTrailingSlashes(hostCurrentDirectory);

  const std::vector<std::string_view> components = componentsOf(path);
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    const std::optional<std::string> match = matchIn(current, components[i], directories);
    if (!last) {
      if (!match || directories.kindOf(joined(current, *match)) != EntryKind::kDirectory)
        return {Lookup::kDirectoryMissing, std::string()};
      current = joined(current, *match);
      continue;
    }
    // A trailing separator stays on the host path, so the host itself
    // refuses it when the last component is no directory.
    std::string host = joined(current, match ? std::string_view(*match) : components[i]);
    if (endsInSeparator) host += '/';
    return {match ? Lookup::kFound : Lookup::kLastMissing, std::move(host)};
  }
  return {Lookup::kFound, current};
}

std::string dosPathOf(std::string_view hostPath) {
  std::string dos(hostPath);
  for (char& c : dos) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return dos;
}

}  // namespace darvelo
