// The few text rules every layer shares: ASCII letter case, the only case the
// program ever folds, and the two separators of a DOS path.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace darvelo {

/// `c` with a to z made capital; every other byte as it is.
constexpr char asciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

/// `c` with A to Z made small; every other byte as it is.
constexpr char asciiLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/// `text` with a to z made capital.
inline std::string asciiUpperCased(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), asciiUpper);
  return result;
}

/// Whether `a` and `b` are equal when ASCII letters are compared ignoring case.
inline bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

/// Whether `c` separates the parts of a path: `\` or `/`.
constexpr bool isPathSeparator(char c) noexcept { return c == '\\' || c == '/'; }

}  // namespace darvelo
