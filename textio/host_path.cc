#include "textio/host_path.h"

#include <algorithm>
#include <optional>

#include "base/ascii.h"
#include "textio/file_facts.h"

namespace darvelo {

namespace {

// A POSIX host path (/srv/bbs) has `/` alone; a Windows one (D:\BBS) either slash.
const char* separatorsOf(const std::string& hostPath) {
  return hostPath.empty() || hostPath.starts_with('/') ? "/" : "\\/";
}

std::size_t lastSeparator(const std::string& hostPath) { return hostPath.find_last_of(separatorsOf(hostPath)); }

std::string joined(const std::string& directory, std::string_view name) { return joinHostPath(directory, name); }

// The entry of `directory` that `component` names: the one entry equal to it
// ignoring letter case; nothing when none or several, even when one of them
// is exact, for another program may take either (`miss` then says which).
// "." and ".." are taken literally and left to the host.
std::optional<std::string> matchIn(const std::string& directory, std::string_view component,
                                   const DirectoryHost& directories, Miss& miss) {
  if (component == "." || component == "..") return std::string(component);
  // No host name holds a NUL; handing one on would cut the path short.
  miss = Miss::kNoEntry;
  if (component.find('\0') != std::string_view::npos) return std::nullopt;
  const std::vector<std::string> found = namesakesOf(component, directories.namesIn(directory), [&] {
    return directories.kindOf(joined(directory, component)) != EntryKind::kNone;
  });
  if (found.size() > 1) miss = Miss::kSeveralEntries;
  if (found.size() != 1) return std::nullopt;
  miss = Miss::kNone;
  return found.front();
}

std::vector<std::string_view> componentsOf(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !isPathSeparator(path[end])) ++end;
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path.empty() ? std::string("/") : path;
}

HostPath foundAt(std::string path) {
  HostPath found;
  found.lookup = Lookup::kFound;
  found.path = std::move(path);
  found.lookedUpAs = found.path;
  return found;
}

// A lookup that stopped at components[i] in the host directory `searched`.
HostPath missAt(Lookup lookup, std::string path, Miss miss, const std::string& searched,
                const std::vector<std::string_view>& components, std::size_t i) {
  HostPath found;
  found.lookup = lookup;
  found.path = std::move(path);
  found.miss = miss;
  found.searched = searched;
  found.component = std::string(components[i]);
  found.lookedUpAs = searched;
  for (std::size_t k = i; k < components.size(); ++k) found.lookedUpAs = joined(found.lookedUpAs, components[k]);
  return found;
}

}  // namespace

HostPath resolveHostPath(std::string_view path, const std::string& hostCurrentDirectory,
                         const DirectoryHost& directories) {
  if (path.size() >= 2 && path[1] == ':') {
    if (asciiUpper(path[0]) != kCurrentDrive) {
      HostPath found;
      found.miss = Miss::kOtherDrive;
      found.component = std::string(path.substr(0, 2));
      found.lookedUpAs = std::string(path);
      return found;
    }
    path.remove_prefix(2);
  }
  const bool absolute = !path.empty() && isPathSeparator(path.front());
  const bool endsInSeparator = !path.empty() && isPathSeparator(path.back());
  std::string current = absolute ? std::string("/") : withoutTrailingSlashes(hostCurrentDirectory);

  const std::vector<std::string_view> components = componentsOf(path);
  std::size_t first = 0;
  // A path that starts with the current directory's own components (its DOS
  // form) goes on from the real working directory: they are not looked up
  // again, where a directory of another letter case could stand in for one.
  if (absolute && hostCurrentDirectory.starts_with('/')) {
    const std::vector<std::string_view> own = componentsOf(hostCurrentDirectory);
    bool same = own.size() <= components.size();
    for (std::size_t i = 0; same && i < own.size(); ++i) {
      same = own[i] != "." && own[i] != ".." && equalsIgnoringCase(components[i], own[i]);
    }
    if (same) {
      current = withoutTrailingSlashes(hostCurrentDirectory);
      first = own.size();
    }
  }
  for (std::size_t i = first; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    Miss miss = Miss::kNone;
    const std::optional<std::string> match = matchIn(current, components[i], directories, miss);
    if (!last) {
      if (!match) return missAt(Lookup::kDirectoryMissing, std::string(), miss, current, components, i);
      if (directories.kindOf(joined(current, *match)) != EntryKind::kDirectory) {
        return missAt(Lookup::kDirectoryMissing, std::string(), Miss::kNotDirectory, current, components, i);
      }
      current = joined(current, *match);
      continue;
    }
    // A trailing separator stays on the host path, so the host itself
    // refuses it when the last component is no directory.
    std::string host = joined(current, match ? std::string_view(*match) : components[i]);
    if (endsInSeparator) host += '/';
    if (!match) return missAt(Lookup::kLastMissing, std::move(host), miss, current, components, i);
    return foundAt(std::move(host));
  }
  return foundAt(current);
}

std::string joinHostPath(const std::string& directory, std::string_view name) {
  const std::string_view separators = separatorsOf(directory);
  std::string path = directory;
  if (path.empty() || separators.find(path.back()) == std::string_view::npos) path += separators.front();
  path += name;
  return path;
}

std::string parentOfHostPath(const std::string& hostPath) {
  const std::size_t at = lastSeparator(hostPath);
  if (at == std::string::npos) return hostPath;
  const std::string parent = hostPath.substr(0, at);
  return parent.find_first_of(separatorsOf(hostPath)) == std::string::npos ? hostPath.substr(0, at + 1) : parent;
}

std::string lastComponentOf(const std::string& hostPath) { return hostPath.substr(lastSeparator(hostPath) + 1); }

std::string dosPathOf(std::string_view hostPath) {
  std::string dos(hostPath);
  for (char& c : dos) c = c == '/' ? '\\' : asciiUpper(c);
  return dos;
}

}  // namespace darvelo
