// How the in-memory fakes spell the host paths they keep: POSIX paths, one
// spelling each.
#pragma once

#include <cstddef>
#include <string>

namespace darvelo::testing {

/// "/a//b/" as "/a/b", and "" as "/".
inline std::string normalPath(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? std::string("/") : out;
}

/// The directory that holds the normal path `path`; "/" for "/" itself.
inline std::string parentPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

}  // namespace darvelo::testing
