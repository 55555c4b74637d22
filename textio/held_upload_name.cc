#include "textio/held_upload_name.h"

namespace darvelo {

namespace {

constexpr std::string_view kHeldPrefix = ".darvelo-cmd-held.";
constexpr std::string_view kSuffix = "~";
constexpr std::size_t kDigitCount = 16;
constexpr char kDigits[] = "0123456789abcdef";

bool isLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string hiddenNameOf(std::string_view prefix, std::uint64_t random) {
  std::string name(prefix);
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(random >> shift) & 15];
  name += kSuffix;
  return name;
}

bool isHiddenNameOf(std::string_view prefix, std::string_view name) {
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

std::string heldUploadName(std::uint64_t random) { return hiddenNameOf(kHeldPrefix, random); }

bool isHeldUploadName(std::string_view name) { return isHiddenNameOf(kHeldPrefix, name); }

}  // namespace darvelo
