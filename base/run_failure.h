// How a run fails: an error number and the call place that raised it.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace darvelo {

// The place of a call in the program's logic. Every operation that can fail
// takes one as its last argument, defaulted to the caller's own place, so a
// failure report names the statement that failed, not the library's inside.
using CallPlace = std::source_location;

// A call place as the report prints it: SSSS:OOOO.
struct Address {
  std::uint16_t segment = 0;  // fixed per source file
  std::uint16_t offset = 0;   // the line of the call
};

/// The address of a call place: a number derived from the source file's base
/// name (the same in every build) and the line of the call.
Address addressOf(const CallPlace& where);

/// "0F6A:00E7": four and four upper-case hexadecimal digits around a colon.
std::string formatAddress(Address address);

/// The fixed text for an error number; "Unprintable error" for one without a row.
std::string_view messageFor(int errorNumber);

// A numbered run failure. Raised by every operation that fails and caught in
// exactly one place, the failure stop at the top of the run. A layer may
// raise a kind of its own (the stop at a run's limit, sorter/run_limits.h)
// for the run's end to tell apart.
class RunFailure {
 public:
  RunFailure(int errorNumber, CallPlace where) : errorNumber_(errorNumber), where_(where) {}
  RunFailure(int errorNumber, std::string detail, CallPlace where)
      : errorNumber_(errorNumber), where_(where), detail_(std::move(detail)) {}
  RunFailure(const RunFailure&) = default;
  RunFailure& operator=(const RunFailure&) = default;
  virtual ~RunFailure() = default;

  int errorNumber() const { return errorNumber_; }
  const CallPlace& where() const { return where_; }
  Address address() const { return addressOf(where_); }
  std::string_view message() const { return messageFor(errorNumber_); }
  /// For the log, never the report: the file, device or setting concerned and
  /// the host's reason ("sort.dat: No such file or directory"); empty when
  /// the raiser had none to give.
  const std::string& detail() const { return detail_; }

 private:
  int errorNumber_;
  CallPlace where_;
  std::string detail_;
};

/// Raises run failure `errorNumber` for the call place `where`; never returns.
[[noreturn]] void raiseFailure(int errorNumber, CallPlace where = CallPlace::current());
/// The same, with the failure's `detail` for the log.
[[noreturn]] void raiseFailure(int errorNumber, std::string detail, CallPlace where = CallPlace::current());
/// The same, with the detail "`what`: `reason`": `what` names the file,
/// device or setting concerned, `reason` is the host's (the failure's message
/// when it is empty).
[[noreturn]] void raiseNamedFailure(int errorNumber, std::string_view what, std::string_view reason,
                                    CallPlace where = CallPlace::current());

// The error numbers the program raises, by name.
namespace error {
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOverflow = 6;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kSubscriptOutOfRange = 9;
inline constexpr int kDivisionByZero = 11;
inline constexpr int kOutOfStringSpace = 14;
inline constexpr int kDeviceTimeout = 24;
inline constexpr int kDeviceFault = 25;
inline constexpr int kOutOfPaper = 27;
inline constexpr int kBadFileNameOrNumber = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kBadFileMode = 54;
inline constexpr int kFileAlreadyOpen = 55;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kInputPastEndOfFile = 62;
inline constexpr int kBadFileName = 64;
inline constexpr int kDeviceUnavailable = 68;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kDiskNotReady = 71;
inline constexpr int kDiskMediaError = 72;
inline constexpr int kPathFileAccessError = 75;
inline constexpr int kPathNotFound = 76;
}  // namespace error

}  // namespace darvelo
