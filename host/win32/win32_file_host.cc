#include "host/win32/win32_file_host.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>

#include "base/ascii.h"
#include "host/win32/win32_handle.h"
#include "host/win32/win32_names.h"

namespace darvelo {

namespace {

// Whether `drive` (a letter in any case) is a drive of the system now.
bool driveExists(char drive) {
  drive = asciiUpper(drive);
  if (drive < 'A' || drive > 'Z') return false;
  return (::GetLogicalDrives() >> (drive - 'A') & 1u) != 0;
}

// The current directory of drive `drive` as the system keeps it, e.g. L"D:\\BBS".
std::wstring fullPathOfDrive(char drive) {
  const wchar_t name[] = {static_cast<wchar_t>(drive), L':', L'\0'};
  return win32FullPath(name);
}

// The directory part of the full path `full` (D:\BBS) in DOS form, \BBS;
// nullopt when it is no path on a drive.
std::optional<std::string> dosFormOf(const std::wstring& full) {
  if (full.size() < 3 || full[1] != L':' || (full[2] != L'\\' && full[2] != L'/')) return std::nullopt;
  // A character without a byte stays a `?`, which no open then finds.
  std::string directory = bytesOrMarks(std::wstring_view(full).substr(2));
  for (char& c : directory) c = c == '/' ? '\\' : asciiUpper(c);
  while (directory.size() > 1 && directory.back() == '\\') directory.pop_back();
  return directory;
}

struct OpenFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::optional<DWORD> consoleMode;  // a console input's mode to put back at close
};

// The refusal of an open of `path` that has just failed, with the system's reason.
OpenResult refused(std::string_view path) {
  const DWORD code = ::GetLastError();
  return {-1, win32OpenRefusal(code), std::string(path), win32ErrorText(code)};
}

class Win32FileHost final : public FileHost {
 public:
  /// Drive and directory of `workingDirectory` (a Windows path with a drive
  /// letter, OEM bytes) are the current ones; the process's when it is empty.
  explicit Win32FileHost(std::string workingDirectory) {
    std::wstring directory;
    if (workingDirectory.empty()) {
      directory = win32CurrentDirectory();
    } else if (const std::optional<std::wstring> wide = wideOf(workingDirectory)) {
      directory = *wide;
    }
    if (directory.size() >= 2 && directory[1] == L':' && directory[0] < 0x80 &&
        driveExists(static_cast<char>(directory[0]))) {
      drive_ = asciiUpper(static_cast<char>(directory[0]));
      directory_ = dosFormOf(directory).value_or("\\");
    }
  }

  ~Win32FileHost() override {
    for (const auto& [number, file] : open_) release(file);
  }

  const DirectoryHost& directories() const override { return directories_; }

  char currentDrive() const override { return drive_; }

  std::optional<std::string> currentDirectory(char drive) const override {
    if (drive == drive_ && drive_ != '\0') return directory_;
    if (!driveExists(drive)) return std::nullopt;
    return dosFormOf(fullPathOfDrive(drive));
  }

  OpenResult openFile(std::string_view shapedPath) override {
    if (shapedPath.size() < 2 || shapedPath[1] != ':' || !driveExists(shapedPath[0])) {
      return {-1, error::kDeviceUnavailable};
    }
    const std::optional<std::wstring> path = wideOf(shapedPath);
    if (!path) return {-1, error::kBadFileName};
    const HANDLE handle = ::CreateFileW(path->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return refused(shapedPath);
    // Which file it is, so that a run can tell its own files among the uploads.
    FileIdentity identity;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info)) {
      identity = win32Identity(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
    }
    return {keep(OpenFile{handle, std::nullopt}), 0, identity};
  }

  OpenResult openKeyboard() override {
    // Read and write access, so that the console's modes may be changed.
    const HANDLE handle = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {-1, error::kDeviceUnavailable};  // no console
    OpenFile file{handle, std::nullopt};
    // Each key arrives as typed, Enter as CR; the break key stays as found.
    // (A console echoes only whole lines, so the echo goes with line input.)
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
      file.consoleMode = mode;
      ::SetConsoleMode(handle, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    }
    return {keep(file), 0};
  }

  OpenResult openSerialPort(int port) override {
    const wchar_t* path = port == 1 ? L"\\\\.\\COM1" : L"\\\\.\\COM2";
    const HANDLE handle = ::CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return refused(port == 1 ? "COM1" : "COM2");
    // A read waits for the first byte, however long, and then takes what has come.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = MAXDWORD - 1;
    if (!::SetCommTimeouts(handle, &timeouts)) {
      const OpenResult refusal = refused(port == 1 ? "COM1" : "COM2");
      ::CloseHandle(handle);
      return refusal;
    }
    return {keep(OpenFile{handle, std::nullopt}), 0};
  }

  ReadResult read(FileHandle handle, std::span<char> buffer) override {
    const auto it = open_.find(handle);
    if (it == open_.end()) return {0, error::kDeviceIoError};
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(it->second.handle, buffer.data(), wanted, &got, nullptr)) {
      const DWORD code = ::GetLastError();
      // A pipe whose writer has gone has simply ended.
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return {0, 0};
      return {0, win32TransferFailure(code), win32ErrorText(code)};
    }
    return {got, 0};
  }

  bool isCharacterDevice(FileHandle handle) override {
    const auto it = open_.find(handle);
    return it != open_.end() && ::GetFileType(it->second.handle) == FILE_TYPE_CHAR;
  }

  bool makeRaw(FileHandle handle) override {
    const auto it = open_.find(handle);
    if (it == open_.end()) return false;
    OpenFile& file = it->second;
    DWORD mode = 0;
    if (::GetConsoleMode(file.handle, &mode)) {
      if (!file.consoleMode) file.consoleMode = mode;
      // Every key as it comes, the break key and Enter included.
      return ::SetConsoleMode(file.handle, 0) != 0;
    }
    DCB state{};
    state.DCBlength = sizeof state;
    if (!::GetCommState(file.handle, &state)) return true;  // raw transfer means nothing off a terminal
    state.fBinary = TRUE;
    state.fParity = FALSE;
    state.fOutxCtsFlow = FALSE;
    state.fOutxDsrFlow = FALSE;
    state.fDsrSensitivity = FALSE;
    state.fOutX = FALSE;
    state.fInX = FALSE;
    state.fErrorChar = FALSE;
    state.fNull = FALSE;
    state.fAbortOnError = FALSE;
    return ::SetCommState(file.handle, &state) != 0;
  }

  int close(FileHandle handle) override {
    const auto it = open_.find(handle);
    if (it == open_.end()) return error::kDeviceIoError;
    const OpenFile file = it->second;
    open_.erase(it);
    return release(file);
  }

 private:
  FileHandle keep(const OpenFile& file) {
    const FileHandle number = next_++;
    open_.emplace(number, file);
    return number;
  }

  static int release(const OpenFile& file) {
    if (file.consoleMode) ::SetConsoleMode(file.handle, *file.consoleMode);
    if (!::CloseHandle(file.handle)) return win32TransferFailure(::GetLastError());
    return 0;
  }

  char drive_ = '\0';             // the current drive; none when the directory is on no drive letter
  std::string directory_ = "\\";  // its current directory, DOS form
  Win32DirectoryHost directories_;
  std::map<FileHandle, OpenFile> open_;
  FileHandle next_ = 3;  // numbers of the program's own, never a system handle
};

}  // namespace

int win32OpenRefusal(unsigned long errorCode) {
  switch (errorCode) {
    case ERROR_FILE_NOT_FOUND:
      return error::kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return error::kPathNotFound;
    case ERROR_ACCESS_DENIED:
      return error::kPathFileAccessError;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return error::kPermissionDenied;
    case ERROR_INVALID_NAME:
      return error::kBadFileName;
    case ERROR_NOT_READY:
      return error::kDiskNotReady;
    default:
      return error::kFileNotFound;
  }
}

int win32TransferFailure(unsigned long errorCode) {
  switch (errorCode) {
    case ERROR_ACCESS_DENIED:
      return error::kPathFileAccessError;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return error::kPermissionDenied;
    case ERROR_NOT_READY:
      return error::kDiskNotReady;
    default:
      return error::kDeviceIoError;
  }
}

EntryKind Win32DirectoryHost::kindOf(const std::string& path) const {
  const std::optional<std::wstring> wide = wideOf(path);
  if (!wide || wide->empty()) return EntryKind::kNone;
  // Opened without access, following a link to what it names.
  const OwnedHandle handle(::CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return EntryKind::kNone;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(handle.get(), &info) != 0;
  const DWORD type = ::GetFileType(handle.get());
  if (!known || type != FILE_TYPE_DISK) return EntryKind::kOther;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kDirectory : EntryKind::kRegularFile;
}

std::vector<std::string> Win32DirectoryHost::namesIn(const std::string& path) const {
  std::vector<std::string> names;
  std::optional<std::wstring> pattern = wideOf(path);
  if (!pattern || pattern->empty()) return names;
  if (pattern->back() != L'\\' && pattern->back() != L'/') *pattern += L'\\';
  *pattern += L'*';
  WIN32_FIND_DATAW entry{};
  const FindHandle find(
      ::FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
  if (!find.valid()) return names;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if (std::optional<std::string> bytes = bytesOf(name)) names.push_back(std::move(*bytes));
  } while (::FindNextFileW(find.get(), &entry));
  std::sort(names.begin(), names.end());
  return names;
}

std::wstring win32CurrentDirectory() {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return std::wstring();
  std::wstring directory(size, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(size, directory.data());
  if (length == 0 || length >= size) return std::wstring();
  directory.resize(length);
  return directory;
}

Refusal enterWin32WorkingDirectory(const std::string& path) {
  const std::optional<std::wstring> wide = wideOf(path);
  if (!wide) return "not a name of the console's code page";
  if (::SetCurrentDirectoryW(wide->c_str())) return {};
  const std::string reason = win32ErrorText(::GetLastError());
  return reason.empty() ? "cannot be entered" : reason;
}

std::wstring win32FullPath(const std::wstring& path) {
  const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::wstring();
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return std::wstring();
  full.resize(length);
  return full;
}

FileIdentity win32Identity(unsigned long volumeSerial, unsigned long indexHigh, unsigned long indexLow) {
  return {volumeSerial, static_cast<std::uint64_t>(indexHigh) << 32 | indexLow};
}

std::unique_ptr<FileHost> makeWin32FileHost(std::string workingDirectory) {
  return std::make_unique<Win32FileHost>(std::move(workingDirectory));
}

}  // namespace darvelo
