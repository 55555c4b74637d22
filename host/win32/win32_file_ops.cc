// rand_s, the system's random numbers through msvcrt, is declared only when this comes first.
#define _CRT_RAND_S
#include "host/win32/win32_file_ops.h"

#include <windows.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <utility>

#include "cmd/hidden_name.h"
#include "host/win32/win32_board_files.h"
#include "host/win32/win32_handle.h"
#include "host/win32/win32_names.h"
#include "host/win32/win32_resolver.h"

namespace darvelo {

namespace {

// Bytes moved by one read and write of a copy, and held of each side when two files are compared.
constexpr DWORD kChunkBytes = DWORD{1} << 20;
// The most of a record that is read; a real one is about a hundred bytes and its paths.
constexpr DWORD kMaxRecordBytes = DWORD{64} << 10;
// FILETIME counts 100-nanosecond steps from 1601; Timestamp seconds from 1970.
constexpr std::int64_t kStepsPerSecond = 10'000'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

// Refusals that the host layer finds itself, in the manner of the Linux companion's.
constexpr std::string_view kIsLink = "Is a link (a reparse point)";
constexpr std::string_view kIsDirectory = "Is a directory";
constexpr std::string_view kNotRegular = "Not a regular file";
constexpr std::string_view kInterrupted = "interrupted";
constexpr std::string_view kStillNamed =
    "Marked for removal, but another process holds it open: its name stays until that process closes it";
constexpr std::string_view kNoRecordsPlace = "LOCALAPPDATA names no directory to keep the records of copies in";
constexpr std::string_view kNotPlainDirectory = "Not a directory (or a link)";
constexpr std::string_view kNoCopySource = "Not a file that this program opened for copying";

// ---------------------------------------------------------------------------
// The break while a new file is being written.
//
// The system calls a console control handler on a thread of its own with
// nothing but the event's kind, so this is the one piece of process-wide
// state: whether a new file is being written, and whether a break came
// meanwhile. The copy looks at it between its steps; the lock keeps a break
// from coming between the moment the new file stops being marked for
// deletion and the moment it has its final name.
struct BreakWatch {
  SRWLOCK lock = SRWLOCK_INIT;
  bool writing = false;  // under the lock
  std::atomic<bool> came{false};
  std::atomic<bool> handlerInstalled{false};
};
BreakWatch gBreak;

BOOL WINAPI onBreak(DWORD kind) {
  switch (kind) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  ::AcquireSRWLockExclusive(&gBreak.lock);
  const bool writing = gBreak.writing;
  if (writing) gBreak.came.store(true);
  ::ReleaseSRWLockExclusive(&gBreak.lock);
  // No new file: the system's own handler ends the process with STATUS_CONTROL_C_EXIT.
  if (!writing) return FALSE;
  // The copy sees the break at its next step, removes its new file and ends
  // the process, this thread with it.
  for (;;) ::Sleep(INFINITE);
}

// A new file is being written while this lives.
class WritingNewFile {
 public:
  WritingNewFile() {
    // Once for the process; a break the process was started ignoring stays
    // ignored, as the system never calls a handler for it.
    if (!gBreak.handlerInstalled.exchange(true)) ::SetConsoleCtrlHandler(onBreak, TRUE);
    setWriting(true);
  }
  ~WritingNewFile() { setWriting(false); }
  WritingNewFile(const WritingNewFile&) = delete;
  WritingNewFile& operator=(const WritingNewFile&) = delete;

 private:
  static void setWriting(bool writing) {
    ::AcquireSRWLockExclusive(&gBreak.lock);
    gBreak.writing = writing;
    ::ReleaseSRWLockExclusive(&gBreak.lock);
  }
};

// No break comes while this lives: a break's handler waits until it is gone.
class BreakHeldOff {
 public:
  BreakHeldOff() { ::AcquireSRWLockExclusive(&gBreak.lock); }
  ~BreakHeldOff() { ::ReleaseSRWLockExclusive(&gBreak.lock); }
  BreakHeldOff(const BreakHeldOff&) = delete;
  BreakHeldOff& operator=(const BreakHeldOff&) = delete;
};

// ---------------------------------------------------------------------------

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
// A handle that moves with its owner; null when none.
using HandleOwner = std::unique_ptr<void, HandleCloser>;

HandleOwner owned(HANDLE handle) { return HandleOwner(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

std::string systemReason(DWORD code) {
  std::string text = win32ErrorText(code);
  return text.empty() ? "Windows error " + std::to_string(code) : text;
}

bool refuse(std::string* reason, DWORD code) {
  *reason = systemReason(code);
  return false;
}

bool refuse(std::string* reason, std::string_view text) {
  *reason = text;
  return false;
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

Timestamp timestampOf(const LARGE_INTEGER& time) {
  const std::int64_t steps = time.QuadPart;
  std::int64_t seconds = steps / kStepsPerSecond;
  std::int64_t rest = steps % kStepsPerSecond;
  if (rest < 0) {
    rest += kStepsPerSecond;
    --seconds;
  }
  return {seconds - kSecondsFrom1601To1970, rest * 100};
}

LARGE_INTEGER fileTimeOf(const Timestamp& time) {
  LARGE_INTEGER steps{};
  steps.QuadPart = (time.seconds + kSecondsFrom1601To1970) * kStepsPerSecond + time.nanoseconds / 100;
  return steps;
}

// What the system says about the open file `file`; false and the error code otherwise.
bool factsOfHandle(HANDLE file, FileFacts* facts, DWORD* error) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandle(file, &info) ||
      !::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    *error = ::GetLastError();
    return false;
  }
  *facts = FileFacts{};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    facts->kind = EntryKind::kOther;
  } else {
    facts->kind =
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kDirectory : EntryKind::kRegularFile;
  }
  const FileIdentity identity = win32Identity(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
  facts->device = identity.device;
  facts->inode = identity.inode;
  facts->permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  facts->size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  facts->modified = timestampOf(basic.LastWriteTime);
  facts->changed = timestampOf(basic.ChangeTime);
  return true;
}

bool readOnly(const FileFacts& facts) { return (facts.permissions & 0222) == 0; }

// Opens the regular file `path` itself (a link is not followed) with
// `access` and `share`; its facts in `*facts`; null and the reason otherwise.
HandleOwner openRegular(const std::string& path, DWORD access, DWORD share, FileFacts* facts, std::string* reason) {
  if (win32NamesDevice(path)) {
    refuse(reason, kNotRegular);
    return nullptr;
  }
  const std::optional<std::wstring> wide = wideOf(path);
  if (!wide || wide->empty()) {
    refuse(reason, ERROR_INVALID_NAME);
    return nullptr;
  }
  HandleOwner file =
      owned(::CreateFileW(wide->c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    const DWORD code = ::GetLastError();
    // A directory opens only with backup semantics, which may pass by its access list: say what it is instead.
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      refuse(reason, kIsDirectory);
    } else {
      refuse(reason, code);
    }
    return nullptr;
  }
  DWORD error = 0;
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    refuse(reason, kNotRegular);
    return nullptr;
  }
  if (!factsOfHandle(file.get(), facts, &error)) {
    refuse(reason, error);
    return nullptr;
  }
  if (facts->kind != EntryKind::kRegularFile) {
    refuse(reason, facts->kind == EntryKind::kDirectory ? kIsDirectory : kIsLink);
    return nullptr;
  }
  return file;
}

// Reads up to `size` bytes at `offset` of `file`, fewer only at its end; the count, or false and the error code.
bool readAt(HANDLE file, std::uint64_t offset, char* data, DWORD size, DWORD* got, DWORD* error) {
  *got = 0;
  while (*got < size) {
    OVERLAPPED at{};
    const std::uint64_t position = offset + *got;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD part = 0;
    if (!::ReadFile(file, data + *got, size - *got, &part, &at)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      *error = code;
      return false;
    }
    if (part == 0) break;
    *got += part;
  }
  return true;
}

bool writeAll(HANDLE file, const char* data, DWORD size, DWORD* error) {
  while (size > 0) {
    DWORD written = 0;
    if (!::WriteFile(file, data, size, &written, nullptr)) {
      *error = ::GetLastError();
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// Marks the open file `file` for deletion when its last handle closes, or takes the mark back.
bool markForDeletion(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Gives the open file `file` the attributes `attributes` (and, when not
// null, the last-write time `written`), leaving its other times as they are.
bool setBasics(HANDLE file, DWORD attributes, const LARGE_INTEGER* written) {
  FILE_BASIC_INFO basic{};  // a time of zero is left as it is
  basic.FileAttributes = attributes;
  if (written != nullptr) basic.LastWriteTime = *written;
  return ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Gives the open file `file` the name `path` (a full path) unless an entry
// has it: the system never replaces one here.
bool renameWithoutReplacing(HANDLE file, const std::wstring& path) {
  const std::size_t bytes = path.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes + sizeof(wchar_t), 0);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(rename->FileName, path.data(), bytes);
  return ::SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != 0;
}

// Errors of a directory's flush that mean the file system does not do it, not a failure.
bool flushNotDoneHere(DWORD code) {
  return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_PARAMETER ||
         code == ERROR_ACCESS_DENIED;
}

// Flushes directory `directory` so that its entries last, where the file
// system allows it (NTFS does; a handle with write access to a directory may
// be refused, and FAT does nothing of the kind); false and the reason when it fails.
bool flushDirectory(const std::wstring& directory, std::string* reason) {
  const HandleOwner handle =
      owned(::CreateFileW(directory.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) {
    const DWORD code = ::GetLastError();
    return flushNotDoneHere(code) || refuse(reason, code);
  }
  if (!::FlushFileBuffers(handle.get())) {
    const DWORD code = ::GetLastError();
    return flushNotDoneHere(code) || refuse(reason, code);
  }
  return true;
}

// Sixty-four random bits for a hidden name, from the system's generator;
// where it gives none, from the clock, the process and a count, which serve
// as well: the name is only ever created new, never opened as found.
std::uint64_t randomBits() {
  static std::atomic<std::uint64_t> count{0};
  unsigned int high = 0;
  unsigned int low = 0;
  if (::rand_s(&high) == 0 && ::rand_s(&low) == 0) return static_cast<std::uint64_t>(high) << 32 | low;
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  std::uint64_t mixed = static_cast<std::uint64_t>(now.QuadPart) ^ (std::uint64_t{::GetCurrentProcessId()} << 40) ^
                        (count.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
  mixed ^= mixed >> 31;
  mixed *= 0xBF58476D1CE4E5B9ULL;
  return mixed ^ (mixed >> 29);
}

// Removes the hidden new files that copies ended by a crash or a power cut
// left in `directory`: entries of exactly darvelo-cmd's name pattern that
// are regular files, not links, and that no process holds open (the open
// shares nothing, so it fails while any other handle is open, such as that
// of a copy still writing one). Anything else stays.
void removeLeftovers(const std::wstring& directory) {
  WIN32_FIND_DATAW entry{};
  const FindHandle find(::FindFirstFileExW(win32JoinedPath(directory, L".darvelo-cmd.*").c_str(), FindExInfoBasic,
                                           &entry, FindExSearchNameMatch, nullptr, 0));
  if (!find.valid()) return;
  do {
    const std::optional<std::string> name = bytesOf(entry.cFileName);
    if (!name || !isHiddenNewFileName(*name) ||
        (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
    const HandleOwner file = owned(::CreateFileW(win32JoinedPath(directory, entry.cFileName).c_str(),
                                                 DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FileFacts facts;
    DWORD error = 0;
    if (!file || ::GetFileType(file.get()) != FILE_TYPE_DISK || !factsOfHandle(file.get(), &facts, &error) ||
        facts.kind != EntryKind::kRegularFile) {
      continue;
    }
    // A read-only file cannot be marked for deletion.
    if (readOnly(facts)) setBasics(file.get(), FILE_ATTRIBUTE_HIDDEN, nullptr);
    markForDeletion(file.get(), true);
  } while (::FindNextFileW(find.get(), &entry));
}

// ---------------------------------------------------------------------------

class Win32SourceFile final : public SourceFile {
 public:
  Win32SourceFile(HandleOwner file, const FileFacts& facts) : file_(std::move(file)), facts_(facts) {}

  const FileFacts& facts() const override { return facts_; }

  bool factsNow(FileFacts* facts, std::string* reason) const override {
    DWORD error = 0;
    return factsOfHandle(file_.get(), facts, &error) || refuse(reason, error);
  }

  // No writer can have it open: the sharing mode it was opened with keeps them out.
  bool unopenedForWriting() const override { return true; }

  HANDLE handle() const { return file_.get(); }

 private:
  HandleOwner file_;
  FileFacts facts_;
};

HANDLE sourceHandle(const SourceFile& source) {
  const auto* win32Source = dynamic_cast<const Win32SourceFile*>(&source);
  return win32Source == nullptr ? nullptr : win32Source->handle();
}

class Win32NewFile final : public NewFile {
 public:
  explicit Win32NewFile(std::wstring directory) : directory_(std::move(directory)) {}

  ~Win32NewFile() override {
    if (file_ && !published_) {
      // Read-only (its final attributes, given just before a rename that
      // failed) it could not be marked; marked, it goes with its handle.
      setBasics(file_.get(), FILE_ATTRIBUTE_HIDDEN, nullptr);
      markForDeletion(file_.get(), true);
    }
    file_.reset();
  }

  Win32NewFile(const Win32NewFile&) = delete;
  Win32NewFile& operator=(const Win32NewFile&) = delete;

  /// Creates the file under a hidden name that no entry has, after removing
  /// those that copies ended by a crash or a power cut left; false and the reason otherwise.
  bool create(std::string* reason) {
    writing_.emplace();
    removeLeftovers(directory_);
    std::wstring path;
    DWORD code = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 8 && !file_; ++attempt) {
      const std::optional<std::wstring> name = wideOf(hiddenNewFileName(randomBits()));
      path = win32JoinedPath(directory_, *name);
      // Shared with no one; hidden while it is written.
      file_ = owned(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN, nullptr));
      if (!file_) code = ::GetLastError();
      if (!file_ && code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
    }
    if (!file_) return refuse(reason, code);
    // From here a kill, a crash of the program or a failure leaves nothing:
    // the system removes the file with its last handle.
    if (!markForDeletion(file_.get(), true)) {
      code = ::GetLastError();
      file_.reset();
      ::DeleteFileW(path.c_str());
      return refuse(reason, code);
    }
    return !gBreak.came.load() || refuse(reason, kInterrupted);
  }

  bool fillFrom(const SourceFile& source, std::string* reason) override {
    const HANDLE in = sourceHandle(source);
    if (in == nullptr) return refuse(reason, kNoCopySource);
    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunkBytes);
    DWORD error = 0;
    for (std::uint64_t offset = 0;;) {
      if (gBreak.came.load()) return refuse(reason, kInterrupted);
      DWORD got = 0;
      if (!readAt(in, offset, buffer.get(), kChunkBytes, &got, &error)) return refuse(reason, error);
      if (got == 0) return true;
      if (!writeAll(file_.get(), buffer.get(), got, &error)) return refuse(reason, error);
      offset += got;
    }
  }

  bool seal(const SourceFile& source, std::string* reason) override {
    readOnly_ = readOnly(source.facts());
    const LARGE_INTEGER written = fileTimeOf(source.facts().modified);
    if (!setBasics(file_.get(), 0, &written) || !::FlushFileBuffers(file_.get())) {
      return refuse(reason, ::GetLastError());
    }
    return !gBreak.came.load() || refuse(reason, kInterrupted);
  }

  bool factsNow(FileFacts* facts, std::string* reason) const override {
    DWORD error = 0;
    return factsOfHandle(file_.get(), facts, &error) || refuse(reason, error);
  }

  bool publish(const std::string& finalName, std::string* reason) override {
    const std::optional<std::wstring> name = wideOf(finalName);
    if (!name) return refuse(reason, ERROR_INVALID_NAME);
    {
      // Unmarked, it would stay under its hidden name if a break ended the
      // process now: the break waits until the file has its final name.
      const BreakHeldOff heldOff;
      if (gBreak.came.load()) return refuse(reason, kInterrupted);
      const DWORD attributes = readOnly_ ? FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_ARCHIVE;
      if (!markForDeletion(file_.get(), false) || !setBasics(file_.get(), attributes, nullptr) ||
          !::FlushFileBuffers(file_.get()) ||
          !renameWithoutReplacing(file_.get(), win32JoinedPath(directory_, *name))) {
        return refuse(reason, ::GetLastError());
      }
      published_ = true;
    }
    file_.reset();
    return flushDirectory(directory_, reason);
  }

 private:
  std::wstring directory_;
  std::optional<WritingNewFile> writing_;
  HandleOwner file_;
  bool readOnly_ = false;
  bool published_ = false;
};

class Win32RemovableFile final : public RemovableFile {
 public:
  Win32RemovableFile(std::wstring directory, std::wstring path, HandleOwner file, const FileFacts& facts)
      : directory_(std::move(directory)), path_(std::move(path)), file_(std::move(file)), facts_(facts) {}

  const FileFacts& facts() const override { return facts_; }

  // The very file that was opened and checked goes: no other can take its place meanwhile.
  bool remove(std::string* reason) override {
    if (!markForDeletion(file_.get(), true)) return refuse(reason, ::GetLastError());
    file_.reset();
    // A reader that shares deletion may still hold it; until it closes, the name stays.
    if (::GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES || ::GetLastError() == ERROR_ACCESS_DENIED) {
      return refuse(reason, kStillNamed);
    }
    return flushDirectory(directory_, reason);
  }

 private:
  std::wstring directory_;
  std::wstring path_;
  HandleOwner file_;
  FileFacts facts_;
};

class Win32CopyRecords final : public CopyRecords {
 public:
  explicit Win32CopyRecords(std::wstring directory) : directory_(std::move(directory)) {}

  bool write(const std::string& name, const std::string& bytes, std::string* reason) override {
    // A process number makes the name of the record being written unique
    // among the processes that run.
    const std::wstring final = pathOf(name);
    const std::wstring draft = final + L"." + std::to_wstring(::GetCurrentProcessId()) + L".new";
    DWORD code = 0;
    bool written = false;
    {
      const HandleOwner file =
          owned(::CreateFileW(draft.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file) return refuse(reason, ::GetLastError());
      // Flushed, so that after a power cut a copy made before is still known as this program's.
      written = writeAll(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &code);
      if (written && !::FlushFileBuffers(file.get())) {
        code = ::GetLastError();
        written = false;
      }
    }
    if (written && !::MoveFileExW(draft.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      code = ::GetLastError();
      written = false;
    }
    if (written) return true;
    ::DeleteFileW(draft.c_str());
    return refuse(reason, code);
  }

  bool read(const std::string& name, std::optional<std::string>* bytes, std::string* reason) const override {
    const HandleOwner file =
        owned(::CreateFileW(pathOf(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_FILE_NOT_FOUND) return refuse(reason, code);
      bytes->reset();
      return true;
    }
    FileFacts facts;
    DWORD error = 0;
    if (!factsOfHandle(file.get(), &facts, &error)) return refuse(reason, error);
    if (facts.kind != EntryKind::kRegularFile || ::GetFileType(file.get()) != FILE_TYPE_DISK) {
      return refuse(reason, kNotRegular);
    }
    // Records are replaced whole, never written in place: the size tells how much to read.
    std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(facts.size, kMaxRecordBytes)), '\0');
    DWORD got = 0;
    if (!readAt(file.get(), 0, text.data(), static_cast<DWORD>(text.size()), &got, &error)) {
      return refuse(reason, error);
    }
    text.resize(got);
    *bytes = std::move(text);
    return true;
  }

  void forget(const std::string& name) override { ::DeleteFileW(pathOf(name).c_str()); }

 private:
  // Record names are hexadecimal digits, always text of the code page.
  std::wstring pathOf(const std::string& name) const { return win32JoinedPath(directory_, wideOf(name).value_or(L"")); }

  std::wstring directory_;
};

}  // namespace

EntryKind Win32FileOps::kindOf(const std::string& path) const {
  return win32NamesDevice(path) ? EntryKind::kOther : directories_.kindOf(path);
}

std::vector<std::string> Win32FileOps::namesIn(const std::string& path) const { return directories_.namesIn(path); }

std::string Win32FileOps::workingDirectory() const { return bytesOf(win32CurrentDirectory()).value_or(std::string()); }

HostPath Win32FileOps::resolve(std::string_view path) const { return resolveWin32Path(path, win32CurrentDirectory()); }

bool Win32FileOps::entryFacts(const std::string& path, FileFacts* facts, std::string* reason) const {
  if (win32NamesDevice(path)) {
    *facts = FileFacts{};
    facts->kind = EntryKind::kOther;
    return true;
  }
  const std::optional<std::wstring> wide = wideOf(path);
  if (!wide || wide->empty()) return refuse(reason, ERROR_INVALID_NAME);
  const HandleOwner handle =
      owned(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) {
    const DWORD code = ::GetLastError();
    // An entry that cannot be opened still has its kind and size, though not which file it is.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) return refuse(reason, code);
    *facts = FileFacts{};
    facts->kind = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::kOther
                  : (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::kDirectory
                                                                              : EntryKind::kRegularFile;
    facts->size = static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    return true;
  }
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
    *facts = FileFacts{};
    facts->kind = EntryKind::kOther;
    return true;
  }
  DWORD error = 0;
  return factsOfHandle(handle.get(), facts, &error) || refuse(reason, error);
}

std::unique_ptr<SourceFile> Win32FileOps::openSource(const std::string& path, std::string* reason) {
  FileFacts facts;
  HandleOwner file = openRegular(path, GENERIC_READ, FILE_SHARE_READ, &facts, reason);
  if (!file) return nullptr;
  return std::make_unique<Win32SourceFile>(std::move(file), facts);
}

bool Win32FileOps::holdsSameBytes(const std::string& path, const SourceFile& source, bool* same, std::string* reason) {
  *same = false;
  const HANDLE in = sourceHandle(source);
  if (in == nullptr) return refuse(reason, kNoCopySource);
  FileFacts facts;
  std::string refusal;
  const HandleOwner file =
      openRegular(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &facts, &refusal);
  if (!file) {
    // A link, a directory or a device holds no bytes of a file; anything else is not known.
    FileFacts entry;
    std::string ignored;
    if (entryFacts(path, &entry, &ignored) && entry.kind != EntryKind::kRegularFile) return true;
    return refuse(reason, refusal);
  }
  if (facts.size != source.facts().size) return true;
  const auto ours = std::make_unique_for_overwrite<char[]>(kChunkBytes);
  const auto theirs = std::make_unique_for_overwrite<char[]>(kChunkBytes);
  DWORD error = 0;
  for (std::uint64_t offset = 0;; offset += kChunkBytes) {
    DWORD a = 0;
    DWORD b = 0;
    if (!readAt(in, offset, ours.get(), kChunkBytes, &a, &error) ||
        !readAt(file.get(), offset, theirs.get(), kChunkBytes, &b, &error)) {
      return refuse(reason, error);
    }
    if (a != b || std::memcmp(ours.get(), theirs.get(), a) != 0) return true;
    if (a == 0) break;
  }
  *same = true;
  return true;
}

bool Win32FileOps::syncFile(const std::string& path, std::string* reason) {
  const std::optional<std::wstring> wide = wideOf(path);
  if (!wide || wide->empty() || win32NamesDevice(path)) return refuse(reason, ERROR_INVALID_NAME);
  const HandleOwner file =
      owned(::CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    const DWORD code = ::GetLastError();
    // A read-only file cannot be opened to be flushed; none can have written
    // it since it was made read-only, and a copy of this program's own was
    // flushed before it got its name and its attribute.
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY) {
      return true;
    }
    return refuse(reason, code);
  }
  return ::FlushFileBuffers(file.get()) || refuse(reason, ::GetLastError());
}

std::unique_ptr<NewFile> Win32FileOps::createNewFile(const std::string& directory, std::string* reason) {
  const std::optional<std::wstring> wide = wideOf(directory);
  if (!wide || wide->empty()) {
    refuse(reason, ERROR_INVALID_NAME);
    return nullptr;
  }
  auto file = std::make_unique<Win32NewFile>(*wide);
  if (!file->create(reason)) return nullptr;
  return file;
}

std::unique_ptr<RemovableFile> Win32FileOps::openForRemoval(const std::string& directory, const std::string& name,
                                                            std::string* reason) {
  const std::string path = joinHostPath(directory, name);
  const std::optional<std::wstring> wideDirectory = wideOf(directory);
  const std::optional<std::wstring> widePath = wideOf(path);
  if (!wideDirectory || !widePath) {
    refuse(reason, ERROR_INVALID_NAME);
    return nullptr;
  }
  FileFacts facts;
  // Shared with no one: the open fails while another program holds the file
  // open, so that no removal is left waiting for it (a writer among them
  // would lose what it writes, a reader would keep the name in place).
  HandleOwner file = openRegular(path, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, &facts, reason);
  if (!file) return nullptr;
  return std::make_unique<Win32RemovableFile>(*wideDirectory, *widePath, std::move(file), facts);
}

bool Win32FileOps::syncDirectory(const std::string& directory, std::string* reason) {
  const std::optional<std::wstring> wide = wideOf(directory);
  if (!wide || wide->empty()) return refuse(reason, ERROR_INVALID_NAME);
  return flushDirectory(*wide, reason);
}

namespace {

// %LOCALAPPDATA%\darvelo-cmd as a full path; nullopt when LOCALAPPDATA
// names none (a relative one would put the records wherever a command runs).
std::optional<std::wstring> recordsDirectory() {
  wchar_t value[MAX_PATH + 1];
  const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", value, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  const std::wstring base(value, length);
  if (win32RootLength(base) == 0 || !bytesOf(base)) return std::nullopt;
  return win32FullPath(win32JoinedPath(base, L"darvelo-cmd"));
}

}  // namespace

std::string Win32FileOps::recordsLocation() const {
  const std::optional<std::wstring> directory = recordsDirectory();
  return directory ? bytesOf(*directory).value_or(std::string()) : std::string("%LOCALAPPDATA%\\darvelo-cmd");
}

std::unique_ptr<CopyRecords> Win32FileOps::openRecords(std::string* reason) {
  const std::optional<std::wstring> place = recordsDirectory();
  if (!place || place->empty()) {
    refuse(reason, kNoRecordsPlace);
    return nullptr;
  }
  const std::wstring& full = *place;
  // Missing directories on the way are made; existing ones are left as they are.
  for (std::size_t at = win32RootLength(full); at < full.size(); ++at) {
    if (isSeparator(full[at])) ::CreateDirectoryW(full.substr(0, at).c_str(), nullptr);
  }
  if (!::CreateDirectoryW(full.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    refuse(reason, ::GetLastError());
    return nullptr;
  }
  const HandleOwner directory =
      owned(::CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  FileFacts facts;
  DWORD error = 0;
  if (!directory) {
    refuse(reason, ::GetLastError());
    return nullptr;
  }
  if (!factsOfHandle(directory.get(), &facts, &error) || facts.kind != EntryKind::kDirectory) {
    refuse(reason, kNotPlainDirectory);
    return nullptr;
  }
  return std::make_unique<Win32CopyRecords>(full);
}

bool win32BreakCameDuringCopy() { return gBreak.came.load(); }

}  // namespace darvelo
