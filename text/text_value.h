// Text values: byte strings of 0 to 32,767 bytes whose room is charged to the
// text store for as long as they live, and the operations on them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/run_failure.h"
#include "text/text_store.h"

namespace darvelo {

// Fixed texts of the program ("TEST", "copy ", headings) are plain
// std::string_view constants: they lie outside the store and take nothing.
using Bytes = std::string_view;

class TextValue {
 public:
  static constexpr std::size_t kMaxLength = 32767;

  /// An empty value bound to `store`; takes nothing.
  explicit TextValue(TextStore& store) noexcept : store_(&store) {}
  ~TextValue() { release(); }

  TextValue(TextValue&& other) noexcept;
  /// Takes over an intermediate result: the new value is already placed, the
  /// old one is given back afterwards.
  TextValue& operator=(TextValue&& other) noexcept;
  TextValue(const TextValue&) = delete;
  TextValue& operator=(const TextValue&) = delete;

  /// Places a copy of `value`, then gives back the old value; raises 14
  /// (the old value kept) when there is no room, 5 above 32,767 bytes.
  void assign(Bytes value, CallPlace where = CallPlace::current());
  /// Takes over an intermediate result without a second copy.
  void assign(TextValue&& intermediate) noexcept { *this = std::move(intermediate); }

  /// Gives the room back now and leaves the value empty.
  void release() noexcept;

  Bytes view() const noexcept { return bytes_; }
  operator Bytes() const noexcept { return bytes_; }  // NOLINT: a value reads as its bytes
  std::size_t length() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  TextStore& store() const noexcept { return *store_; }

  /// A new value holding `bytes`, placed in `store` (14 when there is no room,
  /// 5 above 32,767 bytes).
  static TextValue make(TextStore& store, std::string bytes, CallPlace where = CallPlace::current());

 private:
  TextValue(TextStore& store, std::string bytes) noexcept : store_(&store), bytes_(std::move(bytes)) {}

  TextStore* store_;
  std::string bytes_;
};

/// Yes exactly when both have the same length and the same bytes.
inline bool equal(Bytes a, Bytes b) noexcept { return a == b; }

/// First position (from 1) of `pattern` in `text`; 0 when absent or the text
/// is empty; 1 for an empty pattern in a non-empty text.
std::size_t find(Bytes text, Bytes pattern) noexcept;

/// The bytes of a followed by those of b; 5 above 32,767 bytes (before
/// anything is placed), 14 when there is no room.
TextValue concatenate(TextStore& store, Bytes a, Bytes b, CallPlace where = CallPlace::current());
/// The same, consuming an intermediate left operand: it is given back once the result is placed.
TextValue concatenate(TextValue&& a, Bytes b, CallPlace where = CallPlace::current());

/// The first n bytes (all of them when n is at or above the length); 5 for n below 0; 14.
TextValue leftPart(TextStore& store, Bytes text, int n, CallPlace where = CallPlace::current());
/// The last n bytes (all of them when n is at or above the length); 5 for n below 0; 14.
TextValue rightPart(TextStore& store, Bytes text, int n, CallPlace where = CallPlace::current());

/// n copies of the first byte of `text`; 5 for an empty text (tested first)
/// or n below 0; 14.
TextValue repeatCharacter(TextStore& store, int n, Bytes text, CallPlace where = CallPlace::current());

/// The letters a to z made capital, every other byte unchanged; 14.
TextValue upperCase(TextStore& store, Bytes text, CallPlace where = CallPlace::current());
/// The same, consuming an intermediate operand: it is given back once the result is placed.
TextValue upperCase(TextValue&& text, CallPlace where = CallPlace::current());

}  // namespace darvelo
