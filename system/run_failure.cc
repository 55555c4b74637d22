/*
 * Ties a failure number and the source place that raised it to what can be shown for them.
 * raiseFailure throws both together as a RunFailure; messageFor finds the text for the number, and
 * addressOf and formatAddress turn the place into a segment:offset text made from file name and
 * line.
 */
#include "system/run_failure.h"

#include <array>
#include <cstdio>

namespace darvelo {

namespace {

struct MessageRow {
  int errorNumber;
  std::string_view text;
};

constexpr std::array kMessages{
    MessageRow{5, "Illegal function call"},
    MessageRow{6, "Overflow"},
    MessageRow{7, "Out of memory"},
    MessageRow{9, "Subscript out of range"},
    MessageRow{11, "Division by zero"},
    MessageRow{14, "Out of string space"},
    MessageRow{24, "Device timeout"},
    MessageRow{25, "Device fault"},
    MessageRow{27, "Out of paper"},
    MessageRow{52, "Bad file name or number"},
    MessageRow{53, "File not found"},
    MessageRow{54, "Bad file mode"},
    MessageRow{55, "File already open"},
    MessageRow{57, "Device I/O error"},
    MessageRow{62, "Input past end of file"},
    MessageRow{64, "Bad file name"},
    MessageRow{68, "Device unavailable"},
    MessageRow{70, "Permission denied"},
    MessageRow{71, "Disk not ready"},
    MessageRow{72, "Disk-media error"},
    MessageRow{75, "Path/File access error"},
    MessageRow{76, "Path not found"},
};

// A compiler on Windows may name the source file with `\` separators.
std::string_view baseName(std::string_view path) {
  // The last separator of either kind counts, so "system/a.cc" and "system\a.cc" both give "a.cc".
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Address addressOf(const CallPlace& where) {
  // FNV-1a over the base name, folded to 16 bits: the same file gives the
  // same segment whatever directory it was built from.
  std::uint32_t hash = 2166136261u;
  for (const char c : baseName(where.file_name())) {
    // Without the cast, a byte above 0x7F would be sign-extended where char is signed, and change
    // the segment.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  const auto segment = static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFFu));
  return Address{segment, static_cast<std::uint16_t>(where.line() & 0xFFFFu)};
}

std::string formatAddress(Address address) {
  // Four digits, a colon, four digits and the closing zero fill the ten bytes exactly; wider
  // fields would be cut.
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(address.segment),
                static_cast<unsigned>(address.offset));
  return text;
}

std::string_view messageFor(int errorNumber) {
  for (const auto& row : kMessages) {
    if (row.errorNumber == errorNumber) return row.text;
  }
  // Reached for a number with no row, such as 8.
  return "Unprintable error";
}

void raiseFailure(int errorNumber, CallPlace where) { throw RunFailure(errorNumber, where); }

}  // namespace darvelo
