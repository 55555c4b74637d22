// A process host for tests that starts nothing: it records how each program
// was to be started and hands back the outcome the test chose.
#pragma once

#include <string>
#include <vector>

#include "control/process_host.h"

namespace darvelo::testing {

class FakeProcessHost final : public ProcessHost {
 public:
  // One start asked for: the program's host path and its arguments (argument 0 included).
  struct Start {
    std::string path;
    std::vector<std::string> arguments;
    friend bool operator==(const Start&, const Start&) = default;
  };

  const std::vector<std::string>& environment() const override { return env; }
  bool environmentIgnoresCase() const override { return ignoresCase; }
  std::string companionInterpreter() const override { return companion; }
  std::string hostPathOf(const std::string& interpreter) const override { return interpreter; }
  /// Records the start and returns `outcome`.
  ProcessOutcome startAndWait(const std::string& path, const std::vector<std::string>& arguments) override {
    starts.push_back({path, arguments});
    return outcome;
  }

  std::vector<std::string> env;
  bool ignoresCase = false;
  std::string companion = "/opt/darvelo/bin/darvelo-cmd";
  std::vector<Start> starts;  // every start asked for, in order
  ProcessOutcome outcome;     // what every start gives back
};

}  // namespace darvelo::testing
