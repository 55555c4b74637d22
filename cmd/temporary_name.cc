#include "cmd/temporary_name.h"

#include <charconv>

namespace darvelo {

namespace {

constexpr std::string_view kPrefix = ".darvelo-cmd.";

// How long before its process started a temporary must have last changed to be
// taken for a leftover; it covers the coarse clock of process start times.
constexpr std::int64_t kReuseMarginSeconds = 60;

// The positive decimal number that is all of `digits`, without leading zeros.
std::optional<int> wholeNumber(std::string_view digits) {
  if (digits.empty() || digits.front() < '1' || digits.front() > '9') return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool before(const Timestamp& a, const Timestamp& b) {
  return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanoseconds < b.nanoseconds);
}

}  // namespace

std::string temporaryName(int pid, int serial) {
  return std::string(kPrefix) + std::to_string(pid) + "." + std::to_string(serial);
}

std::optional<int> temporaryOwner(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || !wholeNumber(name.substr(dot + 1))) return std::nullopt;
  return wholeNumber(name.substr(0, dot));
}

bool isAbandoned(int owner, const FileFacts& facts, int ownPid, const ProcessFacts& ownerProcess) {
  if (facts.kind != EntryKind::kRegularFile) return false;
  if (owner == ownPid || !ownerProcess.exists) return true;
  if (!ownerProcess.started) return false;
  const Timestamp latestChange{facts.changed.seconds + kReuseMarginSeconds, facts.changed.nanoseconds};
  return before(latestChange, *ownerProcess.started);
}

}  // namespace darvelo
