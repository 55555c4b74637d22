// The PC's character set, code page 437: the glyph every byte shows on the
// display, bytes 1 to 31 and 127 included.
#pragma once

#include <string_view>

namespace darvelo {

/// The Unicode code point of the glyph that `byte` shows; byte 0 shows a blank (U+0020).
char32_t cp437CodePoint(unsigned char byte) noexcept;

/// The glyph of `byte` encoded as UTF-8 (one to three bytes).
std::string_view cp437Utf8(unsigned char byte) noexcept;

}  // namespace darvelo
