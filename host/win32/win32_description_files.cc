#include "host/win32/win32_description_files.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/win32/win32_board_files.h"
#include "host/win32/win32_file_host.h"
#include "host/win32/win32_handle.h"
#include "host/win32/win32_names.h"
#include "textio/host_path.h"

namespace darvelo {

namespace {

// The largest description file read: far more than a run's 101 lines of at most 32,767 bytes.
constexpr std::uint64_t kMaxBytes = std::uint64_t{64} << 20;
constexpr std::string_view kReparsePoint =
    "it is a reparse point (a symbolic link or a junction), which is not followed there: put the file it names in "
    "its place";
constexpr std::string_view kWriterHolds =
    "another program holds it open for writing (or without sharing it); run again when it is closed";
constexpr const char* kChanged = "it changed since the run read it";
// The class of SetFileInformationByHandle that renames with flags, and its
// flags; the headers give them to Windows 10 builds alone.
constexpr auto kRenameWithFlags = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kReplaceIfExists = 0x1;
constexpr DWORD kPosixSemantics = 0x2;
// The attributes a new file takes from the file whose place it takes.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::string reasonOf(DWORD code) {
  const std::string text = win32ErrorText(code);
  return text.empty() ? "Windows error " + std::to_string(code) : text;
}

// The start of the hidden names given beside `path`: to the new files, and
// (after "was-") to the second name the old file takes where the name cannot
// pass in one step.
std::string newNamePrefix(const std::string& path) { return "." + lastComponentOf(path) + ".darvelo-"; }
constexpr std::string_view kOldMark = "was-";

// A name beside `path` for a new file or the old one, hidden by its dot, twelve hex digits of its own.
std::string newNameBeside(const std::string& path, std::string_view mark, unsigned attempt) {
  LARGE_INTEGER counter{};
  ::QueryPerformanceCounter(&counter);
  std::uint64_t mixed = static_cast<std::uint64_t>(counter.QuadPart) ^ (std::uint64_t{::GetCurrentProcessId()} << 32) ^
                        (std::uint64_t{attempt} * 0x9e3779b97f4a7c15u);
  mixed ^= mixed >> 29;
  mixed *= 0xbf58476d1ce4e5b9u;
  mixed ^= mixed >> 32;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = newNamePrefix(path) + std::string(mark);
  for (int digit = 0; digit < 12; ++digit) name += kHex[(mixed >> (4 * digit)) & 15];
  return joinHostPath(parentOfHostPath(path), name);
}

// Opens `wide` as it is, never through a last reparse point; a directory opens too, to be told.
HANDLE openAsIs(const std::wstring& wide, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
  return ::CreateFileW(wide.c_str(), access, share, nullptr, disposition,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Why `code`, of a refused open, keeps the file from being used, for `doing` ("read", "opened for writing").
std::string refusedOpen(DWORD code, std::string_view doing) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return std::string(kWriterHolds);
  return "it cannot be " + std::string(doing) + ": " + reasonOf(code);
}

// The facts of the regular file open as `handle` at `wide`, or why it is none.
std::optional<FileFacts> regularFacts(const std::wstring& wide, HANDLE handle, std::string* why) {
  const std::optional<FileFacts> facts = win32FactsOfHandle(handle);
  if (!facts) {
    *why = "it is not a file on a disk, where a regular file belongs: put one in its place";
    return std::nullopt;
  }
  if (facts->kind == EntryKind::kOther || win32ReachedThroughLink(wide, handle)) {
    *why = std::string(kReparsePoint);
    return std::nullopt;
  }
  if (facts->kind == EntryKind::kDirectory) {
    *why = "it is a directory, where a regular file belongs: put one in its place";
    return std::nullopt;
  }
  return facts;
}

bool writeAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 20));
    if (!::WriteFile(handle, bytes.data(), part, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// Marks the file open as `handle` (with DELETE access) for removal when its last handle closes.
bool removeWhenClosed(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Gives the file open as `handle` (with DELETE access) the name `target`, a
// full path, taking it from the file that has it only with `flags`
// (kReplaceIfExists, kPosixSemantics); `flags` 0 takes no name that is in
// use. The Windows error, or 0.
DWORD renameTo(HANDLE handle, const std::wstring& target, DWORD flags) {
  // FILE_RENAME_INFO with its name after it; the flags share the place of ReplaceIfExists.
  struct RenameHead {
    DWORD flags;
    HANDLE root;
    DWORD nameBytes;
  };
  std::vector<char> info(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t), '\0');
  RenameHead head{flags, nullptr, static_cast<DWORD>(target.size() * sizeof(wchar_t))};
  std::memcpy(info.data(), &head, sizeof head);
  std::memcpy(info.data() + offsetof(FILE_RENAME_INFO, FileName), target.c_str(), target.size() * sizeof(wchar_t));
  const FILE_INFO_BY_HANDLE_CLASS kind = (flags & kPosixSemantics) != 0 ? kRenameWithFlags : FileRenameInfo;
  if (::SetFileInformationByHandle(handle, kind, info.data(), static_cast<DWORD>(info.size()))) return 0;
  return ::GetLastError();
}

// Whether the entry `wide` is now the file of `facts`.
bool names(const std::wstring& wide, const FileFacts& facts) {
  const OwnedHandle now(openAsIs(wide, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  if (!now.valid()) return false;
  const std::optional<FileFacts> found = win32FactsOfHandle(now.get());
  return found && found->sameFileAs(facts);
}

// A new file beside a description file, removed when it goes unless it was given its name.
class NewFile {
 public:
  explicit NewFile(const std::string& beside) {
    for (unsigned attempt = 0; attempt < 16 && !valid(); ++attempt) {
      path_ = newNameBeside(beside, {}, attempt);
      const std::optional<std::wstring> wide = wideOf(path_);
      if (!wide) break;
      handle_ = std::make_unique<OwnedHandle>(
          ::CreateFileW(wide->c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      error_ = handle_->valid() ? 0 : ::GetLastError();
      if (error_ != ERROR_FILE_EXISTS && error_ != ERROR_ALREADY_EXISTS) break;
    }
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    if (valid() && !named_) removeWhenClosed(handle_->get());
  }
  bool valid() const { return handle_->valid(); }
  HANDLE get() const { return handle_->get(); }
  /// Lets it go once it has its name: programs that write the file may open it.
  void close() { handle_ = std::make_unique<OwnedHandle>(INVALID_HANDLE_VALUE); }
  DWORD error() const { return error_; }
  void named() { named_ = true; }

 private:
  std::string path_;
  std::unique_ptr<OwnedHandle> handle_ = std::make_unique<OwnedHandle>(INVALID_HANDLE_VALUE);
  DWORD error_ = ERROR_INVALID_NAME;
  bool named_ = false;
};

// The entries beside `path` of the hidden names its replacements give, with their full paths.
std::vector<std::wstring> hiddenNamesBeside(const std::string& path) {
  std::vector<std::wstring> found;
  const std::optional<std::wstring> pattern = wideOf(joinHostPath(parentOfHostPath(path), newNamePrefix(path)) + "*");
  if (!pattern) return found;
  WIN32_FIND_DATAW entry{};
  const HANDLE search = ::FindFirstFileW(pattern->c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  const FindHandle listing(search);
  const std::wstring directory = pattern->substr(0, pattern->find_last_of(L"\\/") + 1);
  do {
    found.push_back(directory + entry.cFileName);
  } while (::FindNextFileW(search, &entry));
  return found;
}

// `full` with its last component as its directory lists it, in that letter
// case: the name a new file in its place is to have. Empty when it is not there.
std::wstring listedPathOf(const std::wstring& full) {
  WIN32_FIND_DATAW entry{};
  const std::size_t at = full.find_last_of(L"\\/");
  if (at == std::wstring::npos || full.find_first_of(L"*?") != std::wstring::npos) return {};
  const HANDLE search = ::FindFirstFileW(full.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return {};
  ::FindClose(search);
  return full.substr(0, at + 1) + entry.cFileName;
}

bool isOldName(const std::wstring& wide, const std::string& path) {
  const std::optional<std::wstring> prefix = wideOf(newNamePrefix(path) + std::string(kOldMark));
  const std::wstring name = wide.substr(wide.find_last_of(L"\\/") + 1);
  return prefix && name.size() > prefix->size() &&
         ::CompareStringOrdinal(name.data(), static_cast<int>(prefix->size()), prefix->data(),
                                static_cast<int>(prefix->size()), TRUE) == CSTR_EQUAL;
}

class Win32DescriptionFiles final : public DescriptionFiles {
 public:
  explicit Win32DescriptionFiles(std::function<void(std::string_view)> atStep) : atStep_(std::move(atStep)) {}

  FileText read(const std::string& path) const override;
  Refusal append(const std::string& path, std::string_view bytes, bool create, std::uint32_t permissions) override;
  Refusal replace(const std::string& path, const FileFacts& expected, std::string_view bytes) override;
  Refusal replaceWouldRefuse(const std::string& path) const override;
  LinkFacts symbolicLink(const std::string&) const override { return {}; }
  void removeLeftovers(const std::string& path) override;
  void recoverName(const std::string& path) override;

 private:
  std::function<void(std::string_view)> atStep_;
};

FileText Win32DescriptionFiles::read(const std::string& path) const {
  FileText text;
  const std::optional<std::wstring> wide = wideOf(path);
  if (!wide) {
    text.problem = "its name has characters that the console's code page has not";
    return text;
  }
  const OwnedHandle file(openAsIs(*wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  if (!file.valid()) {
    text.problem = refusedOpen(::GetLastError(), "opened");
    return text;
  }
  const std::optional<FileFacts> before = regularFacts(*wide, file.get(), &text.problem);
  if (!before) return text;
  if (before->size > kMaxBytes) {
    text.problem = "it is larger than " + std::to_string(kMaxBytes >> 20) +
                   " MiB, the most that is read of a description file: move some of its lines to another file";
    return text;
  }
  text.bytes.resize(static_cast<std::size_t>(before->size));
  std::size_t got = 0;
  while (got < text.bytes.size()) {
    DWORD part = 0;
    if (!::ReadFile(file.get(), text.bytes.data() + got, static_cast<DWORD>(text.bytes.size() - got), &part, nullptr)) {
      text.problem = "it cannot be read: " + reasonOf(::GetLastError());
      return text;
    }
    if (part == 0) break;
    got += part;
  }
  char more = 0;
  DWORD extra = 0;
  const bool readMore = ::ReadFile(file.get(), &more, 1, &extra, nullptr) && extra != 0;
  const std::optional<FileFacts> after = win32FactsOfHandle(file.get());
  if (got != text.bytes.size() || readMore || !after || after->size != before->size) {
    text.problem = "it changed while it was read";
    return text;
  }
  text.facts = *after;
  return text;
}

Refusal Win32DescriptionFiles::append(const std::string& path, std::string_view bytes, bool create, std::uint32_t) {
  const std::optional<std::wstring> wide = wideOf(path);
  if (!wide) return "its name has characters that the console's code page has not";
  // Shared for reading only: no other program writes it while the lines go in.
  const OwnedHandle file(openAsIs(*wide, GENERIC_READ | GENERIC_WRITE | (create ? DELETE : 0), FILE_SHARE_READ,
                                  create ? CREATE_NEW : OPEN_EXISTING));
  if (!file.valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return "a file of that name came meanwhile";
    return refusedOpen(code, create ? "made" : "opened for writing");
  }
  std::string why;
  const std::optional<FileFacts> facts = regularFacts(*wide, file.get(), &why);
  if (!facts) return why;
  LARGE_INTEGER end{};
  const bool written = ::SetFilePointerEx(file.get(), LARGE_INTEGER{}, &end, FILE_END) && writeAll(file.get(), bytes) &&
                       ::FlushFileBuffers(file.get());
  if (written) return {};
  const DWORD failure = ::GetLastError();
  // None of the lines may stay half written, nor be taken for a whole one by
  // the next run: the file is cut back (or the new one removed).
  if (create) {
    removeWhenClosed(file.get());
  } else if (::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file.get())) {
    ::FlushFileBuffers(file.get());
  }
  return "it cannot take the lines: " + reasonOf(failure);
}

Refusal Win32DescriptionFiles::replace(const std::string& path, const FileFacts& expected, std::string_view bytes) {
  const std::optional<std::wstring> wide = wideOf(path);
  if (!wide) return "its name has characters that the console's code page has not";
  // Held from the check until the new file has the name: it shares no
  // writing, so that no program writes the old file meanwhile (an open for
  // writing fails), and shares its rename, which the name's passing needs.
  const OwnedHandle old(openAsIs(*wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE));
  if (!old.valid()) return refusedOpen(::GetLastError(), "opened");
  std::string why;
  const std::optional<FileFacts> held = regularFacts(*wide, old.get(), &why);
  if (!held) return why;
  if (!sameFileUnchanged(expected, *held)) return kChanged;
  if (held->links != 1) {
    return "it has " + std::to_string(held->links) +
           " names (hard links), and a new file in its place would leave its old lines under the other: leave it one";
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(old.get(), &info)) return "it cannot be looked at: " + reasonOf(::GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return "it is read-only, and a new file cannot take its place: clear its read-only attribute";
  }
  NewFile next(path);
  if (!next.valid()) return "no new file can be made beside it: " + reasonOf(next.error());
  FILE_BASIC_INFO basic{};
  basic.FileAttributes =
      (info.dwFileAttributes & kKeptAttributes) != 0 ? info.dwFileAttributes & kKeptAttributes : FILE_ATTRIBUTE_NORMAL;
  if (!writeAll(next.get(), bytes) || !::FlushFileBuffers(next.get())) {
    return "its new file cannot be written: " + reasonOf(::GetLastError());
  }
  if (!::SetFileInformationByHandle(next.get(), FileBasicInfo, &basic, sizeof basic)) {
    return "its new file cannot take its attributes: " + reasonOf(::GetLastError());
  }
  if (atStep_) atStep_("naming");
  // Still the file checked, unchanged, under its name.
  const std::optional<FileFacts> now = win32FactsOfHandle(old.get());
  if (!now || !sameFileUnchanged(expected, *now) || !names(*wide, *now)) return kChanged;
  const std::wstring full = listedPathOf(win32FullPath(*wide));
  if (full.empty()) return "its full name cannot be learnt";
  DWORD failure = renameTo(next.get(), full, kReplaceIfExists | kPosixSemantics);
  if (failure != 0) {
    // Where no name passes from a file that is open: the old file takes a
    // second name first (by a handle that shares what the hold shares), then
    // the new one the free name. A run ended between the two leaves the old
    // file under its second name, whole, and recoverName gives its name back.
    const OwnedHandle mover(openAsIs(*wide, DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_DELETE));
    if (!mover.valid()) return refusedOpen(::GetLastError(), "renamed");
    const std::optional<FileFacts> moving = win32FactsOfHandle(mover.get());
    if (!moving || !moving->sameFileAs(*held)) return kChanged;
    std::optional<std::wstring> kept;
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
      kept = wideOf(newNameBeside(path, kOldMark, attempt));
      if (!kept) return "its second name cannot be made";
      *kept = win32FullPath(*kept);
      failure = renameTo(mover.get(), *kept, 0);
      if (failure != ERROR_ALREADY_EXISTS && failure != ERROR_FILE_EXISTS) break;
    }
    if (failure != 0) return "it cannot take a second name while its new file takes its own: " + reasonOf(failure);
    if (atStep_) atStep_("second name");
    failure = renameTo(next.get(), full, 0);
    if (failure != 0) {
      // Another file took the free name meanwhile, or the system refused it: the old file takes it back.
      if (renameTo(mover.get(), full, 0) == 0) return "its new file cannot take its name: " + reasonOf(failure);
      return "another file took its name while it was being replaced: its old lines are in " + bytesOrMarks(*kept);
    }
    next.named();
    removeWhenClosed(mover.get());
  } else {
    next.named();
  }
  // The name's change is written through with the new file's metadata.
  const bool flushed = ::FlushFileBuffers(next.get());
  const DWORD flushFailure = flushed ? 0 : ::GetLastError();
  next.close();
  if (atStep_) atStep_("named");
  if (!flushed) return "its new file cannot be written through to the disk: " + reasonOf(flushFailure);
  return {};
}

void Win32DescriptionFiles::removeLeftovers(const std::string& path) {
  const std::optional<std::wstring> wide = wideOf(path);
  if (!wide) return;
  // An old file under its second name beside a file of the name stays: a
  // new file that a caller's board made in the name's absence would have
  // taken the name, and the old lines would be in it alone.
  for (const std::wstring& left : hiddenNamesBeside(path)) {
    if (isOldName(left, path)) continue;
    // Shared with no one: held open by no program (a run at the same time).
    const OwnedHandle file(openAsIs(left, GENERIC_READ | DELETE, 0));
    if (!file.valid()) continue;
    std::string why;
    if (regularFacts(left, file.get(), &why) && win32FactsOfHandle(file.get())->links == 1) {
      removeWhenClosed(file.get());
    }
  }
}

void Win32DescriptionFiles::recoverName(const std::string& path) {
  const std::optional<std::wstring> wide = wideOf(path);
  if (!wide || ::GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES ||
      ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return;
  }
  const std::wstring full = win32FullPath(*wide);
  if (full.empty()) return;
  for (const std::wstring& left : hiddenNamesBeside(path)) {
    if (!isOldName(left, path)) continue;
    const OwnedHandle file(openAsIs(left, DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_DELETE));
    std::string why;
    if (!file.valid() || !regularFacts(left, file.get(), &why)) continue;
    if (renameTo(file.get(), full, 0) == 0) return;
  }
}

Refusal Win32DescriptionFiles::replaceWouldRefuse(const std::string& path) const {
  const std::optional<std::wstring> wide = wideOf(path);
  if (!wide) return "its name has characters that the console's code page has not";
  const OwnedHandle old(openAsIs(*wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE));
  if (!old.valid()) return refusedOpen(::GetLastError(), "opened");
  std::string why;
  if (!regularFacts(*wide, old.get(), &why)) return why;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(old.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return "it is read-only, and a new file cannot take its place: clear its read-only attribute";
  }
  return {};
}

}  // namespace

std::unique_ptr<DescriptionFiles> makeWin32DescriptionFiles(std::function<void(std::string_view)> atStep) {
  return std::make_unique<Win32DescriptionFiles>(std::move(atStep));
}

}  // namespace darvelo
