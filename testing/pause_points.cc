#include "testing/pause_points.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace darvelo::testing {

std::map<std::string, std::string> PausePoints::environment(const std::string& names) const {
  // A sanitizer's runtime asks to come first among the libraries; here the preloaded one does.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string options = sanitizer == nullptr || *sanitizer == '\0' ? "" : std::string(sanitizer) + ":";
  return {{"LD_PRELOAD", library_},
          {"DARVELO_PAUSE_NAMES", names},
          {"DARVELO_PAUSE_DIR", directory_.path().string()},
          {"ASAN_OPTIONS", options + "verify_asan_link_order=0"}};
}

bool PausePoints::reached(const ChildProcess& child, int n) const {
  const std::filesystem::path paused = directory_.path() / ("paused-" + std::to_string(n));
  while (!std::filesystem::exists(paused)) {
    if (child.ended()) return std::filesystem::exists(paused);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void PausePoints::letGo(int n) const { std::ofstream(directory_.path() / ("go-" + std::to_string(n))).put('\n'); }

void PausePoints::clear() const {
  for (const auto& entry : std::filesystem::directory_iterator(directory_.path())) {
    std::filesystem::remove(entry.path());
  }
}

}  // namespace darvelo::testing
