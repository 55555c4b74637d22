// Polling for what a child process, a terminal or a console shows in its own time.
#pragma once

#include <chrono>
#include <thread>

namespace darvelo::testing {

/// Polls every `step` until `ready()` holds or `limit` has passed; whether it held.
bool waitFor(auto&& ready, std::chrono::milliseconds limit = std::chrono::seconds(5),
             std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace darvelo::testing
