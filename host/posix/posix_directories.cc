/*
 * Looks up what a path names, lists directories, and reads or changes the process's working
 * directory. Relative paths start from that directory, so enterWorkingDirectory() changes what
 * later lookups find. A failed lookup gives kNone or an empty value; only enterWorkingDirectory()
 * passes the host's reason on.
 */
#include "host/posix/posix_directories.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>

namespace darvelo {

EntryKind PosixDirectoryHost::kindOf(const std::string& path) const {
  struct stat info {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0) return EntryKind::kNone;
  if (S_ISDIR(info.st_mode)) return EntryKind::kDirectory;
  if (S_ISREG(info.st_mode)) return EntryKind::kRegularFile;
  return EntryKind::kOther;
}

std::vector<std::string> PosixDirectoryHost::namesIn(const std::string& path) const {
  std::vector<std::string> names;
  if (path.find('\0') != std::string::npos) return names;
  std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(path.c_str()), &::closedir);
  if (!directory) return names;
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // readdir promises no order; sorting makes the listing repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string posixWorkingDirectory() {
  std::string buffer(PATH_MAX, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::string();
  // getcwd ends its text with a NUL inside the larger buffer; "/tmp" is cut back to 4 characters
  // here.
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

Refusal enterWorkingDirectory(const std::string& path) {
  if (::chdir(path.c_str()) == 0) return {};
  return std::strerror(errno);
}

}  // namespace darvelo
