#include "host/win32/win32_companion.h"

#include <windows.h>

#include "cmd/commands.h"
#include "host/win32/win32_names.h"

namespace darvelo {

namespace {

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Writes `text` to the standard handle `which`, each line ended by CR LF; 0,
// or the Windows error of the write that failed (none without a handle).
unsigned long writeStandard(DWORD which, std::string_view text) {
  const std::string lines = withCrLf(text);
  const HANDLE handle = ::GetStdHandle(which);
  for (std::size_t done = 0; done < lines.size() && handle != nullptr && handle != INVALID_HANDLE_VALUE;) {
    DWORD written = 0;
    if (!::WriteFile(handle, lines.data() + done, static_cast<DWORD>(lines.size() - done), &written, nullptr)) {
      return ::GetLastError();
    }
    if (written == 0) return ERROR_WRITE_FAULT;
    done += written;
  }
  return 0;
}

}  // namespace

std::vector<std::string> win32InterpreterArguments(std::wstring_view commandLine) {
  std::size_t at = 0;
  if (!commandLine.empty() && commandLine[0] == L'"') {
    const std::size_t close = commandLine.find(L'"', 1);
    at = close == std::wstring_view::npos ? commandLine.size() : close + 1;
  }
  while (at < commandLine.size() && !isBlank(commandLine[at])) ++at;
  while (at < commandLine.size() && isBlank(commandLine[at])) ++at;
  if (at == commandLine.size()) return {};
  std::size_t end = at;
  while (end < commandLine.size() && !isBlank(commandLine[end])) ++end;
  std::vector<std::string> arguments{bytesOrMarks(commandLine.substr(at, end - at))};
  while (end < commandLine.size() && isBlank(commandLine[end])) ++end;
  std::wstring_view text = commandLine.substr(end);
  // A text given as one quoted word loses its first and its last quote, as
  // cmd.exe takes it (no Windows name holds a quote).
  if (!text.empty() && text.front() == L'"') {
    const std::size_t last = text.rfind(L'"');
    arguments.push_back(bytesOrMarks(
        last == 0 ? text.substr(1) : std::wstring(text.substr(1, last - 1)) + std::wstring(text.substr(last + 1))));
  } else if (!text.empty()) {
    arguments.push_back(bytesOrMarks(text));
  }
  return arguments;
}

void win32WriteStandardError(std::string_view text) { writeStandard(STD_ERROR_HANDLE, text); }

bool win32WriteStandardOutput(std::string_view text) {
  const unsigned long failure = writeStandard(STD_OUTPUT_HANDLE, text);
  if (failure != 0) win32WriteStandardError(companionLine("write error: " + win32ErrorText(failure)));
  return failure == 0;
}

void win32EndByBreak() {
  win32WriteStandardError(companionLine("copy: interrupted"));
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace darvelo
