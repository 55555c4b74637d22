#include "host/linux/linux_file_access.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

namespace darvelo {

namespace {

constexpr std::string_view kAccessAcl = "system.posix_acl_access";
// Access rules that other file systems keep as attributes of their own.
constexpr std::string_view kOtherAcls[] = {"system.nfs4_acl", "system.nfs4acl", "system.richacl"};
constexpr std::string_view kCapabilities = "security.capability";
constexpr std::string_view kCannotKeepAcl = "Cannot keep its access ACL: ";

enum class Keep { kNever, kWherePermitted, kAlways };

bool isAcl(std::string_view name) {
  if (name == kAccessAcl) return true;
  for (const std::string_view other : kOtherAcls) {
    if (name == other) return true;
  }
  return false;
}

Keep keepOf(std::string_view name, bool ownerAndGroupKept) {
  if (isAcl(name)) return Keep::kAlways;
  if (name == kCapabilities) return ownerAndGroupKept ? Keep::kWherePermitted : Keep::kNever;
  if (name == "security.evm" || name.starts_with("trusted.SGI_")) return Keep::kNever;
  if (name.starts_with("user.") || name.starts_with("security.") || name.starts_with("trusted.")) {
    return Keep::kWherePermitted;
  }
  return Keep::kNever;  // the rest of system.*: the host's own views of a file
}

// Whether `error` says that a file has no attributes at all here.
bool noAttributesHere(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }

// The names of `fd`'s extended attributes; false and errno when the host cannot tell.
bool namesOf(int fd, std::vector<std::string>* names) {
  names->clear();
  std::vector<char> list;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return noAttributesHere(errno);
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : ::flistxattr(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (got < 0) return false;
    list.resize(static_cast<std::size_t>(got));
    break;
  }
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = std::string_view(list.data() + at, list.size() - at).find('\0');
    const std::size_t length = end == std::string_view::npos ? list.size() - at : end;
    if (length > 0) names->emplace_back(list.data() + at, length);
    at += length + 1;
  }
  return true;
}

// The value of attribute `name` of `fd`; false and errno otherwise (ENODATA: gone meanwhile).
bool valueOf(int fd, const std::string& name, std::vector<char>* value) {
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value->resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : ::fgetxattr(fd, name.c_str(), value->data(), value->size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    value->resize(static_cast<std::size_t>(got));
    return true;
  }
}

bool refuseAcl(std::string* reason, int error) {
  *reason = std::string(kCannotKeepAcl) + std::strerror(error);
  return false;
}

// The access rules of `fd` asked by their names, for a file whose attributes
// cannot be listed (some shares answer a listing with EIO): those it has in
// `*names`; false and errno when one of them cannot be asked either, since
// the file may then have rules that a copy would lose.
bool aclsAskedByName(int fd, std::vector<std::string>* names) {
  names->clear();
  std::vector<std::string_view> acls = {kAccessAcl};
  acls.insert(acls.end(), std::begin(kOtherAcls), std::end(kOtherAcls));
  for (const std::string_view acl : acls) {
    const std::string name(acl);
    if (::fgetxattr(fd, name.c_str(), nullptr, 0) >= 0) {
      names->push_back(name);
    } else if (errno != ENODATA && !noAttributesHere(errno)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool copyAccess(int from, int to, bool ownerAndGroupKept, std::string* reason) {
  std::vector<std::string> names;
  // Attributes that cannot be listed are none, unless the file has access rules (or cannot tell).
  if (!namesOf(from, &names) && !aclsAskedByName(from, &names)) return refuseAcl(reason, errno);
  bool sourceHasAcl = false;
  std::vector<char> value;
  for (const std::string& name : names) {
    const Keep keep = keepOf(name, ownerAndGroupKept);
    if (keep == Keep::kNever) continue;
    if (!valueOf(from, name, &value)) {
      if (errno == ENODATA) continue;  // removed meanwhile
      if (keep == Keep::kAlways) return refuseAcl(reason, errno);
      continue;
    }
    sourceHasAcl = sourceHasAcl || name == kAccessAcl;
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0 && keep == Keep::kAlways) {
      return refuseAcl(reason, errno);
    }
  }
  // A new file takes its directory's default ACL: it goes unless the source has one.
  if (!sourceHasAcl && ::fremovexattr(to, std::string(kAccessAcl).c_str()) != 0 && errno != ENODATA &&
      !noAttributesHere(errno)) {
    return refuseAcl(reason, errno);
  }
  return true;
}

}  // namespace darvelo
