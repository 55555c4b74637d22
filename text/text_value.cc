/*
 * Builds text values and keeps the store's count in step with the bytes they hold. New results go
 * through make, which tests the length and charges the store before it creates the value. Room for
 * a new text is taken before an old text or consumed operand is given back, so both must fit for a
 * moment, and a refused placement leaves the old one intact.
 */
#include "text/text_value.h"

#include <utility>

#include "base/ascii.h"

namespace darvelo {

// A moved-from std::string may still hold bytes, so the source is emptied explicitly; otherwise
// both destructors could give back the same room.
TextValue::TextValue(TextValue&& other) noexcept
    : store_(other.store_), bytes_(std::exchange(other.bytes_, std::string())) {}

TextValue& TextValue::operator=(TextValue&& other) noexcept {
  if (this != &other) {
    std::string old = std::exchange(bytes_, std::exchange(other.bytes_, std::string()));
    // The two values may belong to different stores, and each charge must return to the store that
    // took it.
    TextStore* oldStore = std::exchange(store_, other.store_);
    if (!old.empty()) oldStore->giveBack(old.size());
  }
  return *this;
}

void TextValue::assign(Bytes value, CallPlace where) {
  if (value.size() > kMaxLength) raiseFailure(error::kIllegalFunctionCall, where);
  store_->place(value.size(), where);
  // The argument may be a view of this object's own bytes, so it is copied before they are
  // replaced.
  std::string copy(value);
  const std::size_t oldLength = bytes_.size();
  bytes_ = std::move(copy);
  store_->giveBack(oldLength);
}

void TextValue::release() noexcept {
  if (!bytes_.empty()) {
    store_->giveBack(bytes_.size());
    bytes_.clear();
  }
}

TextValue TextValue::make(TextStore& store, std::string bytes, CallPlace where) {
  if (bytes.size() > kMaxLength) raiseFailure(error::kIllegalFunctionCall, where);
  store.place(bytes.size(), where);
  return TextValue(store, std::move(bytes));
}

std::size_t find(Bytes text, Bytes pattern) noexcept {
  // Tested before the pattern, so an empty pattern in an empty text gives 0, not 1.
  if (text.empty()) return 0;
  if (pattern.empty()) return 1;
  const auto at = text.find(pattern);
  return at == Bytes::npos ? 0 : at + 1;
}

TextValue concatenate(TextStore& store, Bytes a, Bytes b, CallPlace where) {
  if (a.size() + b.size() > TextValue::kMaxLength) raiseFailure(error::kIllegalFunctionCall, where);
  std::string joined;
  joined.reserve(a.size() + b.size());
  joined.append(a).append(b);
  return TextValue::make(store, std::move(joined), where);
}

TextValue concatenate(TextValue&& a, Bytes b, CallPlace where) {
  TextValue result = concatenate(a.store(), a.view(), b, where);
  a.release();
  return result;
}

TextValue leftPart(TextStore& store, Bytes text, int n, CallPlace where) {
  if (n < 0) raiseFailure(error::kIllegalFunctionCall, where);
  return TextValue::make(store, std::string(text.substr(0, static_cast<std::size_t>(n))), where);
}

TextValue rightPart(TextStore& store, Bytes text, int n, CallPlace where) {
  if (n < 0) raiseFailure(error::kIllegalFunctionCall, where);
  const auto count = static_cast<std::size_t>(n);
  // Without this branch, text.size() - count would wrap around for a count above the length.
  if (count >= text.size()) return TextValue::make(store, std::string(text), where);
  return TextValue::make(store, std::string(text.substr(text.size() - count)), where);
}

TextValue repeatCharacter(TextStore& store, int n, Bytes text, CallPlace where) {
  // front() needs a byte to read, so an empty text is refused even for zero copies.
  if (text.empty()) raiseFailure(error::kIllegalFunctionCall, where);
  if (n < 0) raiseFailure(error::kIllegalFunctionCall, where);
  return TextValue::make(store, std::string(static_cast<std::size_t>(n), text.front()), where);
}

TextValue upperCase(TextStore& store, Bytes text, CallPlace where) {
  return TextValue::make(store, asciiUpperCased(text), where);
}

TextValue upperCase(TextValue&& text, CallPlace where) {
  TextValue result = upperCase(text.store(), text.view(), where);
  text.release();
  return result;
}

}  // namespace darvelo
