// For tests: which run failure an action raises.
#pragma once

#include "base/run_failure.h"

namespace darvelo {

/// The error number of the run failure that `action` raises; 0 when it raises none.
int failureNumberOf(auto&& action) {
  try {
    action();
  } catch (const RunFailure& failure) {
    return failure.errorNumber();
  }
  return 0;
}

}  // namespace darvelo
