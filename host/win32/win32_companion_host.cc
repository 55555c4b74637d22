// darvelo-cmd.exe's host: its command text as the system holds it, its
// files, and its end by the break.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/win32/win32_companion.h"
#include "host/win32/win32_file_ops.h"

namespace darvelo {

namespace {

class Win32CompanionHost final : public CompanionHost {
 public:
  // The command text as the system holds it, blanks and all; the C library's
  // splitting of it into words would give quotes and backslashes a meaning.
  Win32CompanionHost() : arguments_(win32InterpreterArguments(::GetCommandLineW())) {}

  const std::vector<std::string>& arguments() const override { return arguments_; }

  bool writeOutput(std::string_view text) override { return win32WriteStandardOutput(text); }

  FileOps& files() override { return files_; }

  int finish(int status, const std::string& errors) override {
    // The copy's clean-up is done; the program that started this one sees the break.
    if (win32BreakCameDuringCopy()) win32EndByBreak();
    win32WriteStandardError(errors);
    return status;
  }

 private:
  std::vector<std::string> arguments_;
  Win32FileOps files_;
};

}  // namespace

std::unique_ptr<CompanionHost> makeCompanionHost(int, char**) {
  // A drive that is not ready answers the command, not a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS);
  return std::make_unique<Win32CompanionHost>();
}

}  // namespace darvelo
