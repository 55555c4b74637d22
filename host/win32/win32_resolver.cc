#include "host/win32/win32_resolver.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "host/win32/win32_board_files.h"
#include "host/win32/win32_file_host.h"
#include "host/win32/win32_handle.h"
#include "host/win32/win32_names.h"

namespace darvelo {

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool isLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// A path the system hands to a device or pipe driver as it stands: \\.\, \\?\ or \??\.
bool namesDeviceSpace(std::string_view path) {
  return path.size() >= 4 && (path[0] == '\\' || path[0] == '/') &&
         (path[1] == '\\' || path[1] == '/' || path[1] == '?') && (path[2] == '.' || path[2] == '?') &&
         (path[3] == '\\' || path[3] == '/');
}

// The last component of `path` by Windows' rules: after its last separator
// (either kind, whatever the path's form) or a drive's colon.
std::string_view lastWindowsComponentOf(std::string_view path) {
  const std::size_t at = path.find_last_of("\\/");
  path = at == std::string_view::npos ? path : path.substr(at + 1);
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  return path;
}

// `path` as the interpreter, started in `directory`, reads it: relative to
// the directory, a rooted path on its drive, a path on the directory's drive
// without a separator relative to it; any other drive by the current
// directory the system keeps for it.
std::wstring absoluteOf(const std::wstring& path, const std::wstring& directory) {
  const std::wstring drive = directory.size() >= 2 && directory[1] == L':' ? directory.substr(0, 2) : L"";
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) return path;  // \\SERVER\SHARE
  if (path.size() >= 2 && isLetter(path[0]) && path[1] == L':') {
    if (path.size() >= 3 && isSeparator(path[2])) return path;
    const bool sameDrive = !drive.empty() && (path[0] | 0x20) == (drive[0] | 0x20);
    return sameDrive ? win32JoinedPath(directory, path.substr(2)) : path;
  }
  if (isSeparator(path[0])) return drive.empty() ? path : drive + path;
  return win32JoinedPath(directory, path);
}

// Whether `component` is a name that FindFirstFileW takes literally: no
// wildcard (the system's own include < > and ") and no control character.
bool literalName(std::wstring_view component) {
  return !component.empty() && std::none_of(component.begin(), component.end(), [](wchar_t c) {
    return c < 32 || c == L'*' || c == L'?' || c == L'<' || c == L'>' || c == L'"' || c == L'|';
  });
}

std::vector<std::wstring> componentsOf(std::wstring_view path) {
  std::vector<std::wstring> components;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    if (end > start) components.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

HostPath lookedUp(Lookup lookup, Miss miss, std::string_view written) {
  HostPath found;
  found.lookup = lookup;
  found.miss = miss;
  found.lookedUpAs = std::string(written);
  return found;
}

bool isDirectory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool win32NamesDevice(std::string_view path) {
  return namesDeviceSpace(path) || win32DeviceName(lastWindowsComponentOf(path));
}

std::wstring win32JoinedPath(const std::wstring& directory, std::wstring_view name) {
  std::wstring path = directory;
  if (path.empty() || !isSeparator(path.back())) path += L'\\';
  path += name;
  return path;
}

std::size_t win32RootLength(const std::wstring& full) {
  if (full.size() >= 3 && full[1] == L':' && isSeparator(full[2])) return 3;
  if (full.size() < 2 || !isSeparator(full[0]) || !isSeparator(full[1])) return 0;
  std::size_t separators = 0;
  for (std::size_t i = 2; i < full.size(); ++i) {
    if (isSeparator(full[i]) && ++separators == 2) return i + 1;
  }
  return separators == 1 ? full.size() : 0;  // \\SERVER\SHARE without its last separator
}

HostPath resolveWin32Path(std::string_view path, const std::wstring& workingDirectory) {
  const std::optional<std::wstring> wide = wideOf(path);
  if (workingDirectory.empty() || !wide || wide->empty()) {
    return lookedUp(Lookup::kDirectoryMissing, Miss::kNoEntry, path);
  }
  const std::wstring full = win32FullPath(absoluteOf(*wide, workingDirectory));
  const std::optional<std::string> fullBytes = bytesOf(full);
  if (full.empty() || !fullBytes) return lookedUp(Lookup::kDirectoryMissing, Miss::kNoEntry, path);
  // A device's name opens the device in any directory, whatever the directory holds.
  if (win32NamesDevice(*fullBytes)) {
    HostPath device = lookedUp(Lookup::kFound, Miss::kNone, path);
    device.path = *fullBytes;
    return device;
  }
  const std::size_t root = win32RootLength(full);
  // A drive or share that is not there holds nothing, not even a last missing entry.
  if (root == 0 || !isDirectory(::GetFileAttributesW(full.substr(0, root).c_str()))) {
    return lookedUp(Lookup::kDirectoryMissing, Miss::kNoEntry, path);
  }
  const bool endsInSeparator = isSeparator(full.back());
  const std::vector<std::wstring> components = componentsOf(std::wstring_view(full).substr(root));
  // Each existing component as the file system holds it: its long name, in
  // its own letter case, so that one file has one host path.
  std::wstring at = full.substr(0, root);
  bool directory = true;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    const std::wstring& component = components[i];
    WIN32_FIND_DATAW entry{};
    const FindHandle find(literalName(component)
                              ? ::FindFirstFileExW(win32JoinedPath(at, component).c_str(), FindExInfoBasic, &entry,
                                                   FindExSearchNameMatch, nullptr, 0)
                              : INVALID_HANDLE_VALUE);
    std::wstring name = component;
    if (find.valid()) {
      name = entry.cFileName;
      directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    } else {
      // A directory that may be passed through but not listed still finds its entries.
      const DWORD attributes = literalName(component) ? ::GetFileAttributesW(win32JoinedPath(at, component).c_str())
                                                      : INVALID_FILE_ATTRIBUTES;
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!last) return lookedUp(Lookup::kDirectoryMissing, Miss::kNoEntry, path);
        HostPath found = lookedUp(Lookup::kLastMissing, Miss::kNoEntry, path);
        found.searched = bytesOf(at).value_or(std::string());
        found.component = bytesOf(component).value_or(std::string());
        found.path = bytesOf(win32JoinedPath(at, component)).value_or(std::string());
        return found;
      }
      directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    if (!last && !directory) return lookedUp(Lookup::kDirectoryMissing, Miss::kNotDirectory, path);
    at = win32JoinedPath(at, name);
  }
  // A trailing separator names a directory.
  if (endsInSeparator && !directory) return lookedUp(Lookup::kDirectoryMissing, Miss::kNotDirectory, path);
  const std::optional<std::string> bytes = bytesOf(at);
  if (!bytes) return lookedUp(Lookup::kDirectoryMissing, Miss::kNoEntry, path);
  HostPath found = lookedUp(Lookup::kFound, Miss::kNone, path);
  found.path = *bytes;
  found.lookedUpAs = *bytes;
  // The name as written, which may be a short alias of the one listed.
  if (!components.empty()) found.component = bytesOf(components.back()).value_or(std::string());
  return found;
}

}  // namespace darvelo
