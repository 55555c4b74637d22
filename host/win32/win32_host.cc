// darvelo.exe's host: the console, the system's files and its command
// interpreter, each move carried out by the one ComSpec names.
#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control/diagnostic_log.h"
#include "control/run_ending.h"
#include "host/host.h"
#include "host/win32/win32_board_files.h"
#include "host/win32/win32_console.h"
#include "host/win32/win32_console_output.h"
#include "host/win32/win32_description_files.h"
#include "host/win32/win32_file_host.h"
#include "host/win32/win32_keyboard.h"
#include "host/win32/win32_names.h"
#include "host/win32/win32_process.h"

// The C runtime's own split of the command line into wide words, as a
// program that starts at wmain is given them.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandWildcards, int* startup);

namespace darvelo {

namespace {

// Writes `text` to `handle` with CR LF line ends; 0, or the Windows error of the write that failed.
unsigned long writeTo(ConsoleHandle handle, std::string_view text) { return writeAll(handle, withCrLf(text)); }

// The arguments after the program's name as the system holds them, in wide
// characters, each in the bytes of the console's code page (or marks).
std::vector<std::string> programArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** words = nullptr;
  wchar_t** environment = nullptr;
  int startup = 0;
  if (__wgetmainargs(&count, &words, &environment, 0, &startup) != 0 || words == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(bytesOrMarks(words[i]));
  return arguments;
}

class Win32Run final : public HostedRun {
 public:
  explicit Win32Run(std::unique_ptr<FileHost> files)
      : files_(std::move(files)),
        board_(makeWin32BoardFiles()),
        geometry_(learnConsoleGeometry()),
        display_(makeWin32Display(geometry_)),
        standardError_(standardErrorHandle()),
        keyboard_(startWin32Keyboard()),
        processes_(makeWin32ProcessHost()),
        // On the console that shows the screen, the log's lines would write
        // over it: they wait until it is given back.
        hosts_{geometry_,
               *display_,
               standardOutput_,
               standardError_,
               printer_,
               *keyboard_,
               *files_,
               *processes_,
               *board_,
               &standardError_,
               standardErrorIsTheOutputConsole(),
               descriptions_.get()} {}

  const RunHosts& hosts() const override { return hosts_; }

  // A failed write to standard output is told on standard error; one to
  // standard error (a line of a move not made among them) has nowhere to be
  // told. Either fails a run that would otherwise look whole.
  int finish(int status) override {
    standardOutput_.flush();
    standardError_.flush();
    const unsigned long failure = standardOutput_.writeError();
    if (failure != 0) writeAllQuietly(standardErrorHandle(), withCrLf(diagnosticLine(win32WriteErrorLine(failure))));
    if (failure == 0 && standardError_.writeError() == 0) return status;
    return status == kExitBreak ? status : kExitFailure;
  }

 private:
  std::unique_ptr<FileHost> files_;
  std::unique_ptr<BoardFiles> board_;
  Geometry geometry_;
  std::unique_ptr<Display> display_;
  Win32StandardOutputSink standardOutput_;
  Win32StandardOutputSink standardError_;
  Win32PrinterSink printer_;
  std::unique_ptr<KeyboardHost> keyboard_;
  std::unique_ptr<ProcessHost> processes_;
  std::unique_ptr<DescriptionFiles> descriptions_ = makeWin32DescriptionFiles();
  RunHosts hosts_;
};

class Win32ProgramHost final : public ProgramHost {
 public:
  Win32ProgramHost() : arguments_(programArguments()) {}

  const std::vector<std::string>& arguments() const override { return arguments_; }
  // Without ComSpec darvelo-cmd.exe beside darvelo.exe carries out the moves.
  SystemWays ways() const override {
    return SystemWays{.slashOptions = true, .companionWhenUnset = true, .movesDescriptions = true, .name = "Windows"};
  }

  bool writeOutput(std::string_view text) override {
    const unsigned long failure = writeTo(standardOutputHandle(), text);
    if (failure != 0) writeTo(standardErrorHandle(), diagnosticLine(win32WriteErrorLine(failure)));
    return failure == 0;
  }
  void writeError(std::string_view text) override { writeTo(standardErrorHandle(), text); }

  Refusal enterDirectory(const std::string& path) override { return enterWin32WorkingDirectory(path); }

  std::unique_ptr<HostedRun> startRun(std::string* problem) override {
    // Taken once: every relative name of the run starts here.
    auto files = makeWin32FileHost();
    if (files->currentDrive() == '\0') {
      *problem = kNoDriveLetter;
      return nullptr;
    }
    return std::make_unique<Win32Run>(std::move(files));
  }

 private:
  std::vector<std::string> arguments_;
};

}  // namespace

std::unique_ptr<ProgramHost> makeProgramHost(int, char**) {
  // A drive that is not ready answers the program, not a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS);
  return std::make_unique<Win32ProgramHost>();
}

std::unique_ptr<FileHost> makeFileHost(const std::string& workingDirectory) {
  return makeWin32FileHost(workingDirectory);
}

std::unique_ptr<BoardFiles> makeBoardFiles(const std::string& workingDirectory) {
  return makeWin32BoardFiles(workingDirectory);
}

}  // namespace darvelo
