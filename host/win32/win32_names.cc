/*
 * Converts names and messages between the bytes of the OEM code page and the wide characters of
 * the system. wideOf and bytesOf are strict and answer nullopt rather than a name that would mean
 * another file; bytesOrMarks accepts loss and suits text that is only shown, such as the system's
 * messages. Both narrowing functions share one helper.
 */
#include "host/win32/win32_names.h"

#include <windows.h>

#include <climits>

namespace darvelo {

namespace {

// The conversion calls take an int length and read -1 as "ends at a NUL", so callers must turn a
// negative result away.
int lengthOf(std::size_t size) { return size > INT_MAX ? -1 : static_cast<int>(size); }

// Without best fit, a character the code page lacks becomes `?` and sets `lossy`.
std::string narrowed(std::wstring_view wide, BOOL* lossy) {
  if (wide.empty()) return std::string();
  const int length = lengthOf(wide.size());
  if (length < 0) return std::string();
  constexpr DWORD kFlags = WC_NO_BEST_FIT_CHARS;
  // The first call only measures; a size of 0 means failure and leaves the result empty.
  const int size = ::WideCharToMultiByte(CP_OEMCP, kFlags, wide.data(), length, nullptr, 0, nullptr, lossy);
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) ::WideCharToMultiByte(CP_OEMCP, kFlags, wide.data(), length, bytes.data(), size, nullptr, lossy);
  return bytes;
}

}  // namespace

std::optional<std::wstring> wideOf(std::string_view bytes) {
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  if (bytes.empty()) return std::wstring();
  const int length = lengthOf(bytes.size());
  if (length < 0) return std::nullopt;
  // Bytes that are invalid in the code page make the call fail instead of being replaced.
  const int size = ::MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(), size);
  return wide;
}

std::optional<std::string> bytesOf(std::wstring_view wide) {
  BOOL lossy = FALSE;
  std::string bytes = narrowed(wide, &lossy);
  // Empty bytes from a name that is not empty mean that the conversion failed.
  if (lossy || (bytes.empty() && !wide.empty())) return std::nullopt;
  // A best-fit byte (an accented letter shown as its plain one) names another file.
  if (wideOf(bytes) != std::wstring(wide)) return std::nullopt;
  return bytes;
}

std::string bytesOrMarks(std::wstring_view wide) {
  BOOL lossy = FALSE;
  return narrowed(wide, &lossy);
}

std::string win32ErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in text, hence the cast and the
  // LocalFree.
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return std::string();
  std::string reason = bytesOrMarks(std::wstring_view(text, length));
  ::LocalFree(text);
  // One line without its end or full stop.
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  for (char& c : reason) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return reason;
}

// Expects bare line feeds: "a\r\n" would come out with two carriage returns.
std::string withCrLf(std::string_view text) {
  std::string lines;
  for (const char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  return lines;
}

}  // namespace darvelo
