// Text tables with fixed slot ranges, and the counters the program keeps.
#pragma once

#include <cstdint>
#include <vector>

#include "base/run_failure.h"
#include "text/text_value.h"

namespace darvelo {

// A fixed row of text values, slots 0 to kLast; every slot starts empty.
template <int Last>
class TextTable {
 public:
  static constexpr int kLast = Last;

  explicit TextTable(TextStore& store) {
    slots_.reserve(static_cast<std::size_t>(Last) + 1);
    for (int i = 0; i <= Last; ++i) slots_.emplace_back(store);
  }

  /// The slot `number`; raises 9 for a number below 0 or above kLast.
  TextValue& slot(int number, CallPlace where = CallPlace::current()) { return slots_[checked(number, where)]; }
  const TextValue& slot(int number, CallPlace where = CallPlace::current()) const {
    return slots_[checked(number, where)];
  }

 private:
  static std::size_t checked(int number, const CallPlace& where) {
    if (number < 0 || number > Last) raiseFailure(error::kSubscriptOutOfRange, where);
    return static_cast<std::size_t>(number);
  }

  std::vector<TextValue> slots_;
};

/// A counter made a signed 16-bit whole number; raises 6 outside -32,768 to 32,767.
inline std::int16_t wholeNumber(long counter, CallPlace where = CallPlace::current()) {
  if (counter < -32768 || counter > 32767) raiseFailure(error::kOverflow, where);
  return static_cast<std::int16_t>(counter);
}

}  // namespace darvelo
