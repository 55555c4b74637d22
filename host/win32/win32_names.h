// Names and texts between the program's bytes and the wide-character calls of
// Windows. The program's bytes are the console's (OEM) code page: what a DOS
// board writes into its description file and what the screen shows as PC
// glyphs, so an upload's name in a description line finds the file the board
// created under it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace darvelo {

/// `bytes` in wide characters, each byte through the OEM code page; nullopt
/// when the bytes are no text of that code page or hold a NUL.
std::optional<std::wstring> wideOf(std::string_view bytes);

/// `wide` as bytes of the OEM code page; nullopt when a character has no byte there.
std::optional<std::string> bytesOf(std::wstring_view wide);

/// `wide` as bytes of the OEM code page, a character without a byte there as `?`.
std::string bytesOrMarks(std::wstring_view wide);

/// `text` with CR LF line ends, as the system's own programs write their lines.
std::string withCrLf(std::string_view text);

/// The system's words for Windows error `code`, one line without its full
/// stop, for the log; empty when it has none.
std::string win32ErrorText(unsigned long code);

}  // namespace darvelo
