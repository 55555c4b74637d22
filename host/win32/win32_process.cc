#include "host/win32/win32_process.h"

#include <windows.h>

#include <cerrno>
#include <csignal>

#include "host/win32/win32_handle.h"
#include "host/win32/win32_names.h"

namespace darvelo {

namespace {

// The process's environment block, an entry a string.
std::vector<std::string> environmentOfProcess() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    entries.push_back(bytesOrMarks(text));
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

// darvelo-cmd.exe in the directory of the running program, as the system
// tells where that is; "darvelo-cmd.exe" alone when it cannot.
std::string companionBesideProgram() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0) return "darvelo-cmd.exe";
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  const std::size_t at = self.find_last_of(L"\\/");
  return bytesOf(self.substr(0, at == std::wstring::npos ? 0 : at + 1) + L"darvelo-cmd.exe")
      .value_or("darvelo-cmd.exe");
}

class Win32ProcessHost final : public ProcessHost {
 public:
  Win32ProcessHost() : environment_(environmentOfProcess()), companion_(companionBesideProgram()) {}

  const std::vector<std::string>& environment() const override { return environment_; }

  bool environmentIgnoresCase() const override { return true; }

  // Without ComSpec the moves go to darvelo-cmd.exe beside darvelo.exe; with
  // it, the interpreter it names is the companion when it is that very file.
  std::string companionInterpreter() const override { return companion_; }

  // cmd.exe, or any other interpreter of this system, reads long names.
  bool otherInterpretersReadLongNames() const override { return true; }

  // The system finds a Windows path itself.
  std::string hostPathOf(const std::string& interpreter) const override { return interpreter; }

  ProcessOutcome startAndWait(const std::string& path, const std::vector<std::string>& arguments) override {
    ProcessOutcome outcome;
    const std::optional<std::wstring> program = wideOf(path);
    std::optional<std::wstring> line = wideOf(win32CommandLine(arguments));
    if (path.empty() || !program || !line) {
      outcome.startError = ENOENT;
      outcome.startReason = path.empty() ? "no program named" : "the name is no text of the console's code page";
      return outcome;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // The program named is the one started: no search of the current
    // directory or PATH, where a caller's upload could stand.
    if (!::CreateProcessW(program->c_str(), line->data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &started)) {
      const DWORD code = ::GetLastError();
      outcome.startError = win32StartError(code);
      outcome.startReason = win32ErrorText(code);
      return outcome;
    }
    const OwnedHandle process(started.hProcess);
    const OwnedHandle thread(started.hThread);
    DWORD status = 0;
    if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process.get(), &status)) {
      outcome.waitFailure = win32ErrorText(::GetLastError());
      if (outcome.waitFailure.empty()) outcome.waitFailure = "the wait for it failed";
      return outcome;
    }
    // A console program that the break ended (Ctrl+C, Ctrl+Break, darvelo-cmd.exe
    // after its clean-up) ends with STATUS_CONTROL_C_EXIT: the Windows form of
    // a command ended by SIGINT, 128 + 2 as the process interface gives it.
    outcome.endedByBreak = status == static_cast<DWORD>(STATUS_CONTROL_C_EXIT);
    outcome.exitStatus = outcome.endedByBreak ? 128 + SIGINT : static_cast<int>(status);
    return outcome;
  }

 private:
  std::vector<std::string> environment_;
  std::string companion_;  // darvelo-cmd.exe beside the program
};

}  // namespace

std::string win32CommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::string();
  std::string line = "\"" + arguments[0] + "\"";
  for (std::size_t i = 1; i < arguments.size(); ++i) line += " " + arguments[i];
  return line;
}

int win32StartError(unsigned long errorCode) {
  switch (errorCode) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_NO_SYSTEM_RESOURCES:
      return ENOMEM;
    default:
      return ENOENT;
  }
}

std::unique_ptr<ProcessHost> makeWin32ProcessHost() { return std::make_unique<Win32ProcessHost>(); }

}  // namespace darvelo
