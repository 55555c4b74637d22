// A stand-in interpreter for the tests of the Windows process host: it writes
// the command line it was started with (as OEM bytes) to the file named by
// DARVELO_RECORD and exits with the status in DARVELO_RECORD_STATUS (0 without it).
#include <windows.h>

#include <cstdlib>
#include <string>

#include "host/win32/win32_names.h"

int wmain() {
  wchar_t path[MAX_PATH];
  if (::GetEnvironmentVariableW(L"DARVELO_RECORD", path, MAX_PATH) == 0) return 125;
  const std::string line = darvelo::bytesOrMarks(::GetCommandLineW());
  const HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 126;
  DWORD written = 0;
  ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::CloseHandle(file);
  wchar_t status[16];
  if (::GetEnvironmentVariableW(L"DARVELO_RECORD_STATUS", status, 16) == 0) return 0;
  // Unsigned: a status such as STATUS_CONTROL_C_EXIT is above what a long holds.
  return static_cast<int>(std::wcstoul(status, nullptr, 10));
}
