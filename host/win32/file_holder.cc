// A program that holds a file open, for the end-to-end tests of darvelo.exe
// with a writer or a reader on an upload:
//   file_holder.exe PATH MODE RELEASE
// opens PATH (MODE: "append-rwd" for writing, sharing read, write and delete;
// "append-rw" for writing, sharing read and write; "read-r" for reading,
// sharing read only), writes "held" on standard output, waits until the file
// RELEASE exists, then (when writing) appends " and its tail" and ends.
// Exit status 0, or 2 when PATH cannot be opened.
// With MODE "after-copy" the third argument is the upload's copy: once that
// exists (darvelo.exe holds the upload by then), it opens PATH for writing,
// sharing read, write and delete, again and again until an open succeeds,
// appends " and a record written after the copy", closes it and writes
// "wrote"; exit status 0 then, 3 ("never got in") when PATH went first.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int writeAfterCopy(const wchar_t* path, const wchar_t* copy) {
  while (::GetFileAttributesW(copy) == INVALID_FILE_ATTRIBUTES) {
  }
  for (;;) {
    const HANDLE file = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      constexpr char kRecord[] = " and a record written after the copy";
      DWORD written = 0;
      ::WriteFile(file, kRecord, sizeof kRecord - 1, &written, nullptr);
      ::CloseHandle(file);
      std::fputs("wrote\n", stdout);
      return 0;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      std::fputs("never got in\n", stdout);
      return 3;
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 125;
  const std::wstring mode = argv[2];
  if (mode == L"after-copy") return writeAfterCopy(argv[1], argv[3]);
  const bool writes = mode != L"read-r";
  const DWORD sharing = mode == L"append-rwd"  ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                        : mode == L"append-rw" ? FILE_SHARE_READ | FILE_SHARE_WRITE
                                               : FILE_SHARE_READ;
  const HANDLE file = ::CreateFileW(argv[1], writes ? FILE_APPEND_DATA : GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  while (::GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES) ::Sleep(20);
  if (writes) {
    constexpr char kTail[] = " and its tail";
    DWORD written = 0;
    ::WriteFile(file, kTail, sizeof kTail - 1, &written, nullptr);
  }
  ::CloseHandle(file);
  return 0;
}
