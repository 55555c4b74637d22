/*
 * Turns 64 random bits into a hidden name and recognises that shape again, both from the same
 * prefix and suffix.
 */
#include "cmd/hidden_name.h"

namespace darvelo {

namespace {

constexpr std::string_view kPrefix = ".darvelo-cmd.";
constexpr std::string_view kSuffix = "~";
constexpr std::size_t kDigitCount = 16;
constexpr char kDigits[] = "0123456789abcdef";

bool isLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string hiddenNewFileName(std::uint64_t random) {
  std::string name(kPrefix);
  // Highest four bits first, from shift 60 down to 0, so there are kDigitCount digits and leading
  // zeros stay.
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(random >> shift) & 15];
  name += kSuffix;
  return name;
}

bool isHiddenNewFileName(std::string_view name) {
  // The exact length leaves precisely sixteen characters between prefix and suffix.
  if (name.size() != kPrefix.size() + kDigitCount + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix)) {
    return false;
  }
  const std::string_view digits = name.substr(kPrefix.size(), kDigitCount);
  for (const char c : digits) {
    if (!isLowerHexDigit(c)) return false;
  }
  return true;
}

}  // namespace darvelo
