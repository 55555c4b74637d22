// Starting a program and waiting for it, as the command interpreter call needs.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace darvelo {

struct ProcessOutcome {
  ProcessOutcome(int startErrorGiven = 0, int exitStatusGiven = 0, std::string startReasonGiven = {})
      : startError(startErrorGiven), exitStatus(exitStatusGiven), startReason(std::move(startReasonGiven)) {}

  int startError = 0;         // errno of a start that failed (a host without errno maps to one); 0 when the program ran
  int exitStatus = 0;         // its exit status; 128 + the signal number when a signal ended it
  std::string startReason;    // the host's words for startError, for the log
  std::string waitFailure;    // the host's reason when the program ran but its end could not be learnt
  bool endedByBreak = false;  // it ended because of the break key (SIGINT; STATUS_CONTROL_C_EXIT)
};

class ProcessHost {
 public:
  virtual ~ProcessHost() = default;
  /// The program's own environment, "NAME=value" entries in their order.
  virtual const std::vector<std::string>& environment() const = 0;
  /// Whether the host's environment names ignore letter case (Windows keeps "ComSpec").
  virtual bool environmentIgnoresCase() const = 0;
  /// The host path of the companion interpreter beside the running executable;
  /// empty when the host has none.
  virtual std::string companionInterpreter() const = 0;
  /// Whether an interpreter other than the companion reads long names, as
  /// the system's own does on Windows; where it may be a DOS one, darvelo
  /// warns of names that are not DOS 8.3 names. Here false.
  virtual bool otherInterpretersReadLongNames() const { return false; }
  /// The host path of an interpreter named in the environment, which may be a
  /// DOS path; the name unchanged when it finds no file.
  virtual std::string hostPathOf(const std::string& interpreter) const = 0;
  /// Starts `path` with `arguments` (argument 0 included), the program's
  /// environment, terminal and open files, with the break and quit keys at
  /// their defaults, and waits until it ends; a wait that fails gives its reason in `waitFailure`.
  virtual ProcessOutcome startAndWait(const std::string& path, const std::vector<std::string>& arguments) = 0;
};

}  // namespace darvelo
