// A writer for the tests of darvelo-cmd.exe: opens the file named by its
// argument for writing, sharing reads and writes as an editor or an upload
// still arriving would, says "open" on standard output, and holds it until
// the process is ended.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  const HANDLE file = ::CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "open\n", 5, &written, nullptr);
  for (;;) ::Sleep(INFINITE);
}
