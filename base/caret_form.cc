#include "base/caret_form.h"

namespace darvelo {

namespace {
constexpr char kDelete = 127;
constexpr char kCaret = '^';
constexpr int kCaretOffset = 64;  // ^@ is byte 0, ^M byte 13, ^[ byte 27
}  // namespace

std::string caretForm(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == kDelete) {
      shown += "^?";
    } else if (byte < 32) {
      shown += kCaret;
      shown += static_cast<char>(byte + kCaretOffset);
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace darvelo
