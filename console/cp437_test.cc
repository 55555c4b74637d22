/*
 * Checks the character table through both of its lookups, comparing selected bytes with literal
 * glyphs and then decoding each nonzero byte's UTF-8 form to compare it with the code point. The
 * decoder is local to the test, so the two lookups are checked against each other.
 */
#include "console/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace darvelo {
namespace {

// Decodes one UTF-8 sequence of one to three bytes; U+FFFD when malformed.
char32_t decodeUtf8(std::string_view s) {
  // The string must not be empty. The cast keeps bytes above 0x7F positive where char is signed.
  const auto lead = static_cast<unsigned char>(s[0]);
  auto tail = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F); };
  if (s.size() == 1 && lead < 0x80) return lead;
  if (s.size() == 2 && (lead & 0xE0) == 0xC0) return (char32_t{lead} & 0x1F) << 6 | tail(1);
  // For ☺ the bytes E2 98 BA give 0x2000, 0x600 and 0x3A, together U+263A.
  if (s.size() == 3 && (lead & 0xF0) == 0xE0) return (char32_t{lead} & 0x0F) << 12 | tail(1) << 6 | tail(2);
  return 0xFFFD;
}

TEST(Cp437, GlyphsOfTheControlBytesDeleteAndUpperHalf) {
  struct Case {
    unsigned char byte;
    std::string glyph;
  };
  const Case cases[] = {{0x00, " "}, {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x07, "•"}, {0x08, "◘"},     {0x0A, "◙"},
                        {0x0D, "♪"}, {0x10, "►"}, {0x13, "‼"}, {0x14, "¶"}, {0x15, "§"}, {0x1A, "→"},     {0x1B, "←"},
                        {0x1C, "∟"}, {0x1F, "▼"}, {0x20, " "}, {0x41, "A"}, {0x7E, "~"}, {0x7F, "⌂"},     {0x80, "Ç"},
                        {0x9E, "₧"}, {0x9F, "ƒ"}, {0xA9, "⌐"}, {0xB0, "░"}, {0xB3, "│"}, {0xC9, "╔"},     {0xDB, "█"},
                        {0xE1, "ß"}, {0xE6, "µ"}, {0xF9, "∙"}, {0xFA, "·"}, {0xFE, "■"}, {0xFF, "\u00A0"}};
  for (const Case& c : cases) EXPECT_EQ(cp437Utf8(c.byte), c.glyph) << int{c.byte};
}

TEST(Cp437, EveryByteButZeroHasItsOwnWellFormedGlyph) {
  std::set<char32_t> seen;
  // Byte 0 is left out because it shows the same blank as byte 0x20 and would break the count of
  // 255 distinct glyphs.
  for (int b = 1; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    EXPECT_EQ(decodeUtf8(cp437Utf8(byte)), cp437CodePoint(byte)) << b;
    seen.insert(cp437CodePoint(byte));
  }
  EXPECT_EQ(seen.size(), 255u);
}

}  // namespace
}  // namespace darvelo
