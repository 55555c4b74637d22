// A program started as a real child process for tests: its arguments, the
// changes to its environment, its working directory and its standard input
// chosen; its standard output and error kept in files of its own; its exit
// status.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/temp_tree.h"

namespace darvelo::testing {

/// The directory of the built programs (DARVELO_BIN_DIR); throws std::runtime_error when it is not set.
std::filesystem::path binaryDirectory();
/// The built darvelo in binaryDirectory, as a path for argv.
std::string darvelo();

// What a program run with its output redirected did.
struct ProgramResult {
  int exitStatus = -1;  // as a shell gives it: 128 + the signal that ended it
  std::string output;   // all it wrote to standard output
  std::string errors;   // all it wrote to standard error
};

// How a program is started.
struct Launch {
  std::vector<std::string> argv;                   // argv[0] the program: a path, or a name found in PATH
  std::map<std::string, std::string> environment;  // added to the test's own, or with an empty value removed from it
  std::filesystem::path directory;                 // its working directory; empty: the test's
  std::filesystem::path input = "/dev/null";       // its standard input
  /// Run in the child just before the exec, so only calls that are safe
  /// between fork and exec; false ends the child with status 126.
  std::function<bool()> beforeExec;
};

class ChildProcess {
 public:
  /// Starts `launch`; throws std::runtime_error when no process can be made.
  /// A child that cannot set up its input, output or directory, or cannot be
  /// executed, ends with status 126 or 127.
  explicit ChildProcess(const Launch& launch);
  /// A child still running is sent SIGKILL and waited for.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  /// The process numbers of its children now (its running interpreter).
  std::vector<pid_t> children() const;
  /// Whether it has ended; never blocks. It is left to be waited for, so its
  /// number names no other process until then.
  bool ended() const;
  /// SIGKILL to the child; true when it was still running to receive it.
  bool kill() const;
  /// Waits for it to end (once; later calls give the same); what it did.
  const ProgramResult& wait();
  /// What it has written to standard output and error so far.
  std::string output() const;
  std::string errors() const;

 private:
  TempTree scratch_;
  pid_t pid_ = -1;
  std::optional<ProgramResult> result_;
};

/// The process numbers of the children of process `pid` now; none when it has ended.
std::vector<pid_t> childrenOf(pid_t pid);

/// The environment that preloads the library `library` into a program, and
/// lets a sanitizer's runtime, which asks to come first, come after it.
std::map<std::string, std::string> preloading(const std::string& library);
/// The name the kernel gives process `pid` (its program's, cut to 15 bytes); empty when it has ended.
std::string processName(pid_t pid);

/// Starts `launch` and waits for it.
ProgramResult runProgram(const Launch& launch);

/// Runs `argv` in `directory` with standard input from `input`, `environment`
/// added to (or, with an empty value, removed from) the test's own; waits for it.
ProgramResult runRedirected(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                            const std::map<std::string, std::string>& environment = {},
                            const std::string& input = "/dev/null");

}  // namespace darvelo::testing
