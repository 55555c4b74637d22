// darvelo's host on Linux: the portable POSIX parts, with what Linux does
// its own way (read leases, inotify, the running program's path).
#include <limits.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/null_display.h"
#include "console/terminal_display.h"
#include "control/diagnostic_log.h"
#include "control/run_ending.h"
#include "host/host.h"
#include "host/linux/linux_description_files.h"
#include "host/linux/linux_directory_watch.h"
#include "host/linux/linux_file_systems.h"
#include "host/linux/linux_writers.h"
#include "host/posix/posix_board_files.h"
#include "host/posix/posix_file_host.h"
#include "host/posix/posix_keyboard.h"
#include "host/posix/posix_output.h"
#include "host/posix/posix_process.h"
#include "host/posix/posix_terminal.h"

// Puts together the parts a run of the program works with and hands them over as one RunHosts.
// LinuxProgramHost keeps the arguments and serves the program outside a run; its startRun builds a
// LinuxRun, which owns the display, sinks, keyboard, files and processes. When the run ends,
// finish turns a failed write into the exit status. The functions at the end make a file host or
// board files on their own, for a given working directory.
extern char** environ;

namespace darvelo {

namespace {

// darvelo-cmd beside the running program, as the kernel tells where it is.
std::string companionBesideProgram() {
  // readlink writes no terminating zero, so the returned length cuts the buffer to the path. For
  // /opt/bin/darvelo the last slash is at 8, so the first 9 characters stay and the result is
  // /opt/bin/darvelo-cmd. If the link can't be read, the bare name is returned.
  std::string self(PATH_MAX, '\0');
  const auto length = ::readlink("/proc/self/exe", self.data(), self.size());
  if (length <= 0) return "darvelo-cmd";
  self.resize(static_cast<std::size_t>(length));
  return self.substr(0, self.rfind('/') + 1) + "darvelo-cmd";
}

// The board's files as Linux tells them: a writer by a read lease, none
// taken on a network or FUSE file system, whose facts are read fresh; an
// upload held by a read lease from its check until its del has run; a
// directory watched by inotify.
constexpr PosixBoardFiles::OwnWays kBoardWays{writersOf,    sharedFileSystemAt,   freshEntryFacts, holdByLease,
                                              inotifyWatch, syncDirectoryEntries, kLeaseRight};

class LinuxRun final : public HostedRun {
 public:
  LinuxRun()
      : geometry_(learnGeometry()),
        display_(geometry_.stream
                     ? std::unique_ptr<Display>(std::make_unique<NullDisplay>())
                     : std::make_unique<TerminalDisplay>(terminal_, geometry_.width, geometry_.height, localeIsUtf8())),
        standardError_(2),
        keyboard_(startPosixKeyboard()),
        files_(makePosixFileHost()),
        processes_(makePosixProcessHost(environ, files_->directories(), companionBesideProgram())),
        board_(kBoardWays),
        // On the terminal that shows the screen, the log's lines would write
        // over it: they wait until it is given back.
        hosts_{geometry_,
               *display_,
               standardOutput_,
               standardError_,
               printer_,
               *keyboard_,
               *files_,
               *processes_,
               board_,
               &standardError_,
               standardErrorIsTheOutputTerminal(),
               &descriptions_} {}

  const RunHosts& hosts() const override { return hosts_; }

  // Flushes first, so that an error met while writing out held text is seen by the checks below.
  // An error on standard output is reported ahead of one on the terminal. A failed write turns
  // even a successful status into kExitFailure, but kExitBreak stays as it is.
  int finish(int status) override {
    standardOutput_.flush();
    const int failure = standardOutput_.writeError() != 0 ? standardOutput_.writeError() : terminal_.writeError();
    if (failure == 0) return status;
    standardError_.write(diagnosticLine(writeErrorLine(failure)), CallPlace::current());
    standardError_.flush();
    return status == kExitBreak ? status : kExitFailure;
  }

 private:
  // Members are built in the order declared here, whatever the constructor's list says: geometry_
  // and terminal_ must precede display_, and files_ must precede processes_, which asks it for
  // directories().
  Geometry geometry_;
  PosixTerminal terminal_;
  std::unique_ptr<Display> display_;
  StandardOutputSink standardOutput_;
  StandardOutputSink standardError_;
  PrinterSink printer_;
  std::unique_ptr<KeyboardHost> keyboard_;
  std::unique_ptr<FileHost> files_;
  std::unique_ptr<ProcessHost> processes_;
  PosixBoardFiles board_;
  LinuxDescriptionFiles descriptions_;
  // Stays last, since it is filled from the members above and holds the addresses of
  // standardError_ and descriptions_.
  RunHosts hosts_;
};

class LinuxProgramHost final : public ProgramHost {
 public:
  explicit LinuxProgramHost(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

  const std::vector<std::string>& arguments() const override { return arguments_; }
  SystemWays ways() const override {
    return SystemWays{.slashOptions = false, .companionWhenUnset = true, .movesDescriptions = true, .name = "Linux"};
  }
  // Writes straight to descriptor 1, without flushing a run's standardOutput_ first.
  bool writeOutput(std::string_view text) override {
    const int failure = writeAll(1, text);
    if (failure != 0) writeAllQuietly(2, diagnosticLine(writeErrorLine(failure)));
    return failure == 0;
  }
  void writeError(std::string_view text) override { writeAllQuietly(2, text); }

  Refusal enterDirectory(const std::string& path) override { return enterWorkingDirectory(path); }

  // The string is left untouched: make_unique gives a run or throws, so null is never returned.
  std::unique_ptr<HostedRun> startRun(std::string*) override { return std::make_unique<LinuxRun>(); }

 private:
  std::vector<std::string> arguments_;
};

}  // namespace

// Leaves out the program's name: with argc 3, argv[1] and argv[2] are kept. With argc 0 the range
// is empty; skipping one there would start it past its end.
std::unique_ptr<ProgramHost> makeProgramHost(int argc, char** argv) {
  return std::make_unique<LinuxProgramHost>(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}

std::unique_ptr<FileHost> makeFileHost(const std::string& workingDirectory) {
  return makePosixFileHost(workingDirectory);
}

std::unique_ptr<BoardFiles> makeBoardFiles(const std::string& workingDirectory) {
  return std::make_unique<PosixBoardFiles>(kBoardWays,
                                           workingDirectory.empty() ? posixWorkingDirectory() : workingDirectory);
}

}  // namespace darvelo
