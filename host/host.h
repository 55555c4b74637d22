// What every host gives the two programs. One host is built (the CMake
// setting DARVELO_HOST names its folder under host/), and its folder defines
// what is declared here; the programs' entry points name no host.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/file_ops.h"
#include "sorter/board_files.h"
#include "sorter/run_hosts.h"
#include "textio/file_host.h"
#include "textio/refusal.h"

namespace darvelo {

// The ways of the system the programs run on, which they follow.
struct SystemWays {
  bool slashOptions = false;       // "/" begins an option and "/?" asks for help, as with the system's own programs
  bool companionWhenUnset = true;  // darvelo-cmd beside darvelo carries out the moves when COMSPEC is unset
  bool movesDescriptions = true;   // the description of a sorted upload can follow it (--move-descriptions)
  std::string_view name;           // the system's name, for what is not built on it
};

/// Why no run can start on a host of drive letters where the working
/// directory is on none, as ProgramHost::startRun gives it.
inline constexpr std::string_view kNoDriveLetter =
    "the current directory is on no drive letter (a network path): start DARVELO from a drive";

// The parts of one run, built and owned together.
class HostedRun {
 public:
  virtual ~HostedRun() = default;
  /// The parts, for the run context; they stand as long as this.
  virtual const RunHosts& hosts() const = 0;
  /// After the run that ended with `status`: the exit status, once the run's
  /// own output is all written. Output that did not reach its file or reader
  /// (a full disk, a reader gone) is told on standard error and fails a run
  /// that would otherwise look whole; a break stays a break.
  virtual int finish(int status) = 0;
};

// darvelo's process as its host sees it, before and after a run.
class ProgramHost {
 public:
  virtual ~ProgramHost() = default;
  /// The arguments after the program's name, in bytes.
  virtual const std::vector<std::string>& arguments() const = 0;
  virtual SystemWays ways() const = 0;
  /// Writes `text` (lines that end in LF) to standard output as the system's
  /// programs write lines; false, with the reason told on standard error,
  /// when it did not all get there.
  virtual bool writeOutput(std::string_view text) = 0;
  /// Writes `text` to standard error as the system's programs write lines, as well as it can.
  virtual void writeError(std::string_view text) = 0;
  /// Makes `path` the working directory (relative to the one before); none, or the host's reason.
  virtual Refusal enterDirectory(const std::string& path) = 0;
  /// Builds the parts of a run in the working directory as it is now; null
  /// and why, one line without its end, when no run can start here.
  virtual std::unique_ptr<HostedRun> startRun(std::string* problem) = 0;
};

/// darvelo's host, for the arguments main was given.
std::unique_ptr<ProgramHost> makeProgramHost(int argc, char** argv);

// darvelo-cmd's process as its host sees it.
class CompanionHost {
 public:
  virtual ~CompanionHost() = default;
  /// The words of the command text after the program's name, as the interpreter reads them.
  virtual const std::vector<std::string>& arguments() const = 0;
  /// Writes `text` to standard output; false, with the reason told on standard error, when it did not all get there.
  virtual bool writeOutput(std::string_view text) = 0;
  /// The files the commands work on.
  virtual FileOps& files() = 0;
  /// After the commands ended with `status` and wrote `errors` for standard
  /// error: writes them and gives the exit status. A break that came while a
  /// copy was being made ends the process as the break ends it, once the
  /// copy's clean-up is done, so that darvelo sees the break.
  virtual int finish(int status, const std::string& errors) = 0;
};

/// darvelo-cmd's host, for the arguments main was given.
std::unique_ptr<CompanionHost> makeCompanionHost(int argc, char** argv);

/// This host's FileHost, drive C:'s current directory at `workingDirectory`
/// (an absolute host path; the process's own when empty).
std::unique_ptr<FileHost> makeFileHost(const std::string& workingDirectory = {});

/// This host's BoardFiles, relative paths starting at `workingDirectory` (the process's own when empty).
std::unique_ptr<BoardFiles> makeBoardFiles(const std::string& workingDirectory = {});

}  // namespace darvelo
