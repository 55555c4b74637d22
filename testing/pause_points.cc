#include "testing/pause_points.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "testing/child_process.h"

namespace darvelo::testing {

std::map<std::string, std::string> PausePoints::environment(const std::string& names) const {
  std::map<std::string, std::string> environment = preloading(library_);
  environment["DARVELO_PAUSE_NAMES"] = names;
  environment["DARVELO_PAUSE_DIR"] = directory_.path().string();
  return environment;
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
