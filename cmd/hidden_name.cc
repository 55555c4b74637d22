#include "cmd/hidden_name.h"

namespace darvelo {

namespace {

constexpr std::string_view kPrefix = ".darvelo-cmd.";
constexpr std::string_view kHeldPrefix = ".darvelo-cmd-held.";
constexpr std::string_view kSuffix = "~";
constexpr std::size_t kDigitCount = 16;
constexpr char kDigits[] = "0123456789abcdef";

bool isLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::string nameOf(std::string_view prefix, std::uint64_t random) {
  std::string name(prefix);
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(random >> shift) & 15];
  name += kSuffix;
  return name;
}

bool isNameOf(std::string_view prefix, std::string_view name) {
  if (name.size() != prefix.size() + kDigitCount + kSuffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(kSuffix)) {
    return false;
  }
  const std::string_view digits = name.substr(prefix.size(), kDigitCount);
  for (const char c : digits) {
    if (!isLowerHexDigit(c)) return false;
  }
  return true;
}

}  // namespace

std::string hiddenNewFileName(std::uint64_t random) { return nameOf(kPrefix, random); }

bool isHiddenNewFileName(std::string_view name) { return isNameOf(kPrefix, name); }

std::string heldUploadName(std::uint64_t random) { return nameOf(kHeldPrefix, random); }

bool isHeldUploadName(std::string_view name) { return isNameOf(kHeldPrefix, name); }

}  // namespace darvelo
