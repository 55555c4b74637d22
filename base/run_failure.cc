/*
 * Turns failure numbers and call places into the texts a report shows, and throws the failures
 * themselves. Each raising function ends in a throw of RunFailure, which carries the number, the
 * place and perhaps a detail. Message and address are not stored in it: they are worked out when
 * asked for, from one constant table and from the place's file name and line.
 */
#include "base/run_failure.h"

#include <array>
#include <cstdio>

namespace darvelo {

namespace {

// Each failure number by its name, with its fixed message.
struct MessageRow {
  int errorNumber;
  std::string_view text;
};

// Searched from the top by number, so the order of rows carries no meaning. The texts are
// literals, so a view of one stays valid after the failure is gone.
constexpr std::array kMessages{
    MessageRow{error::kIllegalFunctionCall, "Illegal function call"},
    MessageRow{error::kOverflow, "Overflow"},
    MessageRow{error::kOutOfMemory, "Out of memory"},
    MessageRow{error::kSubscriptOutOfRange, "Subscript out of range"},
    MessageRow{error::kDivisionByZero, "Division by zero"},
    MessageRow{error::kOutOfStringSpace, "Out of string space"},
    MessageRow{error::kDeviceTimeout, "Device timeout"},
    MessageRow{error::kDeviceFault, "Device fault"},
    MessageRow{error::kOutOfPaper, "Out of paper"},
    MessageRow{error::kBadFileNameOrNumber, "Bad file name or number"},
    MessageRow{error::kFileNotFound, "File not found"},
    MessageRow{error::kBadFileMode, "Bad file mode"},
    MessageRow{error::kFileAlreadyOpen, "File already open"},
    MessageRow{error::kDeviceIoError, "Device I/O error"},
    MessageRow{error::kInputPastEndOfFile, "Input past end of file"},
    MessageRow{error::kBadFileName, "Bad file name"},
    MessageRow{error::kDeviceUnavailable, "Device unavailable"},
    MessageRow{error::kPermissionDenied, "Permission denied"},
    MessageRow{error::kDiskNotReady, "Disk not ready"},
    MessageRow{error::kDiskMediaError, "Disk-media error"},
    MessageRow{error::kPathFileAccessError, "Path/File access error"},
    MessageRow{error::kPathNotFound, "Path not found"},
};

// A compiler on Windows may name the source file with `\` separators.
std::string_view baseName(std::string_view path) {
  // Both separators count, so "base\run_failure.cc" and "base/run_failure.cc" give the same name
  // and hence the same segment.
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Address addressOf(const CallPlace& where) {
  // FNV-1a over the base name, folded to 16 bits: the same file gives the
  // same segment whatever directory it was built from.
  std::uint32_t hash = 2166136261u;
  for (const char c : baseName(where.file_name())) {
    // Without the cast, a byte above 127 would be sign-extended where char is signed, and the hash
    // would differ between platforms.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  // For example, 0x12345678 folds to 0x1234 ^ 0x5678 = 0x444C.
  const auto segment = static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFFu));
  return Address{segment, static_cast<std::uint16_t>(where.line() & 0xFFFFu)};
}

std::string formatAddress(Address address) {
  // Four digits, a colon, four digits and the closing NUL fill exactly ten.
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(address.segment),
                static_cast<unsigned>(address.offset));
  return text;
}

std::string_view messageFor(int errorNumber) {
  for (const auto& row : kMessages) {
    if (row.errorNumber == errorNumber) return row.text;
  }
  return "Unprintable error";
}

void raiseFailure(int errorNumber, CallPlace where) { throw RunFailure(errorNumber, where); }

void raiseFailure(int errorNumber, std::string detail, CallPlace where) {
  throw RunFailure(errorNumber, std::move(detail), where);
}

void raiseNamedFailure(int errorNumber, std::string_view what, std::string_view reason, CallPlace where) {
  std::string detail(what);
  detail += ": ";
  // Number 53 with "sort.dat" and an empty reason gives "sort.dat: File not found".
  detail += reason.empty() ? messageFor(errorNumber) : reason;
  throw RunFailure(errorNumber, std::move(detail), where);
}

}  // namespace darvelo
