// The calls that a library preloaded into a program under test pauses
// (tests/pause_shim.cc): those that take a name away (unlinkat, renameat2) of
// the names given, each until the test lets it go, so that a test acts in the
// moment between the program's last check and the call.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "testing/child_process.h"
#include "testing/temp_tree.h"

namespace darvelo::testing {

class PausePoints {
 public:
  /// Pauses in a directory of their own, for the preloaded library `library`.
  explicit PausePoints(std::string library) : library_(std::move(library)) {}

  /// The environment that preloads the library into a program, with each call
  /// that takes a name of `names` away paused: names separated by '/', each
  /// exact or, ending in '*', a prefix.
  std::map<std::string, std::string> environment(const std::string& names) const;
  /// Whether `child` has come to its paused call number `n` (from 1); false when it ended first.
  bool reached(const ChildProcess& child, int n) const;
  /// Lets paused call number `n` go on.
  void letGo(int n) const;
  /// Forgets the pauses so far, for another program.
  void clear() const;

 private:
  std::string library_;
  TempDir directory_;
};

}  // namespace darvelo::testing
