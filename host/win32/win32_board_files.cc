#include "host/win32/win32_board_files.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "host/win32/win32_file_host.h"
#include "host/win32/win32_handle.h"
#include "host/win32/win32_names.h"
#include "host/win32/win32_resolver.h"
#include "textio/shape_path.h"

namespace darvelo {

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// `path` without a trailing separator, unless it is a root (D:\ or \\SERVER\SHARE\).
std::wstring withoutTrailingSeparator(std::wstring path) {
  const bool unc = path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
  while (path.size() > 3 && isSeparator(path.back())) {
    if (unc && std::count_if(path.begin() + 2, path.end() - 1, isSeparator) < 2) break;
    path.pop_back();
  }
  return path;
}

EntryKind kindOfAttributes(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::kOther;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kDirectory : EntryKind::kRegularFile;
}

// Opens `path` for `access` without following a last reparse point when
// `follow` is false; a directory opens too.
HANDLE openEntry(const std::wstring& path, DWORD access, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// The facts of a device or pipe: its kind alone.
FileFacts otherFacts() {
  FileFacts facts;
  facts.kind = EntryKind::kOther;
  return facts;
}

// A FILETIME's 100-nanosecond ticks as a Timestamp (since 1601, as the host counts).
Timestamp timestampOf(std::int64_t ticks) { return {ticks / 10'000'000, (ticks % 10'000'000) * 100}; }

FileFacts factsOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileFacts facts;
  facts.kind = kindOfAttributes(info.dwFileAttributes);
  const FileIdentity identity = win32Identity(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
  facts.device = identity.device;
  facts.inode = identity.inode;
  facts.links = info.nNumberOfLinks;
  facts.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  facts.modified = timestampOf(static_cast<std::int64_t>(
      static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime));
  return facts;
}

// The facts of the open `handle`, its change time among them.
std::optional<FileFacts> factsOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  FileFacts facts = factsOf(info);
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    facts.changed = timestampOf(basic.ChangeTime.QuadPart);
  }
  return facts;
}

// The full path the system gives the file open as `handle` (\\?\ and all),
// without a trailing separator, a root's too; empty when it gives none.
std::wstring finalPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (int tries = 0; tries < 2; ++tries) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      while (!path.empty() && isSeparator(path.back())) path.pop_back();
      return path;
    }
    path.assign(length + 1, L'\0');
  }
  return {};
}

bool equalIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Whether the entry `path`, open as `handle` without following a last
// reparse point, is a file or directory reached through a link all the same:
// its open file is not the entry its directory lists under that name. Wine
// follows a POSIX symbolic link of its drives as the open, and shows it as a
// reparse point only when it names a directory; the file the handle reached
// has the path of the link's target.
bool reachedThroughLink(const std::wstring& path, HANDLE handle) {
  const std::size_t at = path.find_last_of(L"\\/");
  if (at == std::wstring::npos || at + 1 == path.size() || path.find_first_of(L"*?") != std::wstring::npos)
    return false;
  WIN32_FIND_DATAW listed{};
  const HANDLE search = ::FindFirstFileW(path.c_str(), &listed);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  if ((listed.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
  const OwnedHandle parent(openEntry(path.substr(0, at + 1), FILE_READ_ATTRIBUTES, true));
  if (!parent.valid()) return false;
  const std::wstring reached = finalPathOf(handle);
  const std::wstring directory = finalPathOf(parent.get());
  if (reached.empty() || directory.empty()) return false;
  return !equalIgnoringCase(reached, directory + L"\\" + listed.cFileName);
}

FileFacts factsOfPath(const std::string& path, bool follow) {
  if (win32NamesDevice(path)) return otherFacts();
  const std::optional<std::wstring> wide = wideOf(path);
  if (!wide || wide->empty()) return {};
  const OwnedHandle handle(openEntry(*wide, FILE_READ_ATTRIBUTES, follow));
  if (handle.valid()) {
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) return otherFacts();
    if (std::optional<FileFacts> facts = factsOfHandle(handle.get())) {
      // A link is an entry of its own, as a reparse point is.
      if (!follow && facts->kind != EntryKind::kOther && reachedThroughLink(*wide, handle.get())) {
        facts->kind = EntryKind::kOther;
      }
      return *facts;
    }
  }
  // An entry that cannot be opened (another program holds it) still has its
  // kind and size, though not which file it is.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) return {};
  FileFacts facts;
  facts.kind = follow && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                   ? EntryKind::kOther  // a link that cannot be followed here
                   : kindOfAttributes(data.dwFileAttributes);
  facts.size = static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  return facts;
}

// Reads up to `buffer.size()` bytes, again after short reads; the count, or nullopt.
std::optional<std::size_t> readFull(HANDLE file, std::vector<char>& buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    DWORD n = 0;
    if (!::ReadFile(file, buffer.data() + got, static_cast<DWORD>(buffer.size() - got), &n, nullptr)) {
      return std::nullopt;
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

// An upload opened for reading with no sharing of write or delete: while it
// is open no program can open the file for writing, rename it or remove it.
// For the del it is opened once more sharing its removal too, and the first
// open goes: the del then removes it (it goes when this hold ends, the
// system's last handle of it), and still no writer gets in.
class Win32FileHold final : public FileHold {
 public:
  Win32FileHold(std::wstring path, HANDLE handle)
      : path_(std::move(path)), handle_(std::make_unique<OwnedHandle>(handle)) {}

  bool letRemovalIn() override {
    // Opened while the first open keeps every rename and removal out, so it is the same file.
    auto shared =
        std::make_unique<OwnedHandle>(::CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!shared->valid()) return false;
    const std::optional<FileFacts> first = factsOfHandle(handle_->get());
    const std::optional<FileFacts> second = factsOfHandle(shared->get());
    if (!first || !second || !first->sameFileAs(*second)) return false;
    handle_ = std::move(shared);
    return true;
  }

 private:
  std::wstring path_;
  std::unique_ptr<OwnedHandle> handle_;
};

// The byte a run locks, far past the end of any table: the same one as on a
// POSIX host (host/posix/posix_board_lock.h), since a lock keeps other
// handles from reading its range here, and the table must stay readable.
constexpr DWORD kBoardLockOffsetHigh = 0x7fffffff;
constexpr int kLockPollMilliseconds = 200;

// The bytes cmd.exe reads in a command as a switch, a separator of words or
// commands, a redirection, an escape or an expansion, not as part of a path.
constexpr std::string_view kReadOtherwise = "/+,;= \t^&|<>()%!\"";

class Win32BoardFiles final : public BoardFiles {
 public:
  explicit Win32BoardFiles(const std::string& workingDirectory) {
    std::wstring directory;
    if (workingDirectory.empty()) {
      directory = win32CurrentDirectory();
    } else if (const std::optional<std::wstring> wide = wideOf(workingDirectory)) {
      directory = win32FullPath(*wide);
    }
    if (directory.empty()) return;
    directory_ = withoutTrailingSeparator(directory);
    // A directory whose name has no bytes of the code page cannot be named in a command.
    workingDirectory_ = bytesOf(directory_).value_or(std::string());
    if (workingDirectory_.empty()) directory_.clear();
  }

  EntryKind kindOf(const std::string& path) const override {
    return win32NamesDevice(path) ? EntryKind::kOther : directories_.kindOf(path);
  }
  std::vector<std::string> namesIn(const std::string& path) const override { return directories_.namesIn(path); }
  std::string workingDirectory() const override { return workingDirectory_; }

  // As darvelo-cmd.exe finds it, so that the file checked is the one its commands act on.
  HostPath resolve(std::string_view commandPath) const override { return resolveWin32Path(commandPath, directory_); }

  FileFacts entryFacts(const std::string& path) const override { return factsOfPath(path, false); }
  FileFacts targetFacts(const std::string& path) const override { return factsOfPath(path, true); }

  bool sameBytes(const std::string& a, const FileFacts& aFacts, const std::string& b,
                 const FileFacts& bFacts) const override {
    if (win32NamesDevice(a) || win32NamesDevice(b) || aFacts.size != bFacts.size) return false;
    const std::optional<std::wstring> wideA = wideOf(a);
    const std::optional<std::wstring> wideB = wideOf(b);
    if (!wideA || !wideB) return false;
    const OwnedHandle first(openEntry(*wideA, GENERIC_READ, false));
    const OwnedHandle second(openEntry(*wideB, GENERIC_READ, false));
    if (!first.valid() || !second.valid()) return false;
    const std::optional<FileFacts> factsA = factsOfHandle(first.get());
    const std::optional<FileFacts> factsB = factsOfHandle(second.get());
    if (!factsA || !factsB || factsA->kind != EntryKind::kRegularFile || factsB->kind != EntryKind::kRegularFile ||
        !sameFileUnchanged(aFacts, *factsA) || !sameFileUnchanged(bFacts, *factsB)) {
      return false;
    }
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    std::vector<char> bytesA(kChunk), bytesB(kChunk);
    for (;;) {
      const std::optional<std::size_t> gotA = readFull(first.get(), bytesA);
      const std::optional<std::size_t> gotB = readFull(second.get(), bytesB);
      if (!gotA || !gotB || *gotA != *gotB) return false;
      if (*gotA == 0) return true;
      if (!std::equal(bytesA.begin(), bytesA.begin() + static_cast<std::ptrdiff_t>(*gotA), bytesB.begin())) {
        return false;
      }
    }
  }

  // Windows keeps no owners as numbers here: every file counts as the running user's.
  std::uint32_t runningUser() const override { return 0; }

  Writers writersOf(const std::string& path) const override {
    const std::optional<std::wstring> wide = wideOf(path);
    if (win32NamesDevice(path) || !wide) return Writers::kUnknown;
    // An open that lets no one else write fails while another program has it open for writing.
    const OwnedHandle handle(::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle.valid()) return Writers::kNone;
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? Writers::kSome : Writers::kUnknown;
  }

  HoldOutcome holdAgainstWriters(const std::string& path, const FileFacts& facts) const override {
    const std::optional<std::wstring> wide = wideOf(path);
    if (win32NamesDevice(path) || !wide) return {nullptr, "it cannot be opened to keep writers out"};
    // Sharing read only: the open fails while any program has the file open
    // for writing or to remove it, and no such open succeeds while it lasts.
    HANDLE handle = ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_SHARING_VIOLATION) {
        return {nullptr,
                "it is still being written (another program holds it open for writing, or without sharing it)"};
      }
      return {nullptr, "it cannot be opened to keep writers out: " + win32ErrorText(code)};
    }
    auto hold = std::make_unique<Win32FileHold>(*wide, handle);
    const std::optional<FileFacts> held = factsOfHandle(handle);
    if (!held || held->kind != EntryKind::kRegularFile || !sameFileUnchanged(facts, *held)) {
      return {nullptr, "it changed before its copy"};
    }
    return {std::move(hold), {}};
  }

  // One run at a time per board: an exclusive LockFileEx lock on sort.dat,
  // which a share carries to every machine; the lock goes with its handle.
  BoardLock lockBoard(const std::string& path, const LockWait& wait) const override {
    const std::optional<std::wstring> wide = wideOf(path);
    if (win32NamesDevice(path) || !wide) return {};
    HANDLE handle = ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A table that cannot be opened is the load's to report.
    if (handle == INVALID_HANDLE_VALUE) return {};
    auto hold = std::make_unique<Win32FileHold>(*wide, handle);
    if (::GetFileType(handle) != FILE_TYPE_DISK) return {};
    bool told = false;
    for (;;) {
      OVERLAPPED place{};
      place.OffsetHigh = kBoardLockOffsetHigh;
      if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place)) break;
      const DWORD code = ::GetLastError();
      if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) return {nullptr, win32ErrorText(code)};
      if (!told && wait.waiting) wait.waiting();
      told = true;
      // The break key and the console's close come as events that the statement check collects.
      ::Sleep(kLockPollMilliseconds);
      if (wait.interrupted) wait.interrupted();
    }
    return {std::move(hold), {}};
  }

  std::string listedNameOf(const std::string& path) const override {
    const std::optional<std::wstring> wide = wideOf(path);
    if (win32NamesDevice(path) || !wide || wide->find_first_of(L"*?") != std::wstring::npos) {
      return BoardFiles::listedNameOf(path);
    }
    // The directory's entry as listed: its long name, whether the path spells that or its short alias.
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(wide->c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return BoardFiles::listedNameOf(path);
    ::FindClose(search);
    return bytesOf(found.cFileName).value_or(BoardFiles::listedNameOf(path));
  }

  std::string_view bytesReadOtherwise() const override { return kReadOtherwise; }

  bool syncFileAndDirectory(const std::string& path) const override {
    const std::optional<std::wstring> wide = wideOf(path);
    if (win32NamesDevice(path) || !wide) return false;
    const OwnedHandle file(::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // The directory's entry is written with the file's metadata on NTFS.
    return file.valid() && ::FlushFileBuffers(file.get());
  }

 private:
  std::wstring directory_;        // the working directory, a full path
  std::string workingDirectory_;  // the same in OEM bytes
  Win32DirectoryHost directories_;
};

}  // namespace

std::optional<FileFacts> win32FactsOfHandle(void* handle) { return factsOfHandle(handle); }

bool win32ReachedThroughLink(const std::wstring& path, void* handle) { return reachedThroughLink(path, handle); }

bool win32DeviceName(std::string_view name) {
  name = name.substr(0, std::min(name.find('.'), name.find(':')));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return isDosDeviceName(name);
}

std::unique_ptr<BoardFiles> makeWin32BoardFiles(const std::string& workingDirectory) {
  return std::make_unique<Win32BoardFiles>(workingDirectory);
}

}  // namespace darvelo
