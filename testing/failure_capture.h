// Which run failure an action raises, for tests that check a failure's
// number, place or detail.
#pragma once

#include <optional>

#include "base/run_failure.h"

namespace darvelo::testing {

/// The run failure that `action` raises; nullopt when it raises none.
std::optional<RunFailure> failureOf(auto&& action) {
  try {
    action();
  } catch (const RunFailure& failure) {
    return failure;
  }
  return std::nullopt;
}

/// The error number of the run failure that `action` raises; 0 when it raises none.
int failureNumberOf(auto&& action) {
  const std::optional<RunFailure> failure = failureOf(action);
  return failure ? failure->errorNumber() : 0;
}

}  // namespace darvelo::testing
