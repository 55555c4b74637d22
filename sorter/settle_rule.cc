#include "sorter/settle_rule.h"

#include <algorithm>

namespace darvelo {

namespace {

constexpr std::int64_t kNanoseconds = 1'000'000'000;

std::int64_t nanosecondsOf(Timestamp time) { return time.seconds * kNanoseconds + time.nanoseconds; }

}  // namespace

std::string secondsText(std::int64_t seconds) {
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::string sharedFileSystemText(const std::string& name) {
  return (name == "fuse" ? "a FUSE file system (" : "a network file system (") + name + ")";
}

Refusal notSettled(const FileFacts& facts, Timestamp now, int settleSeconds, const std::string& fileSystem,
                   const std::string& done) {
  return notSettledWhere(facts, now, settleSeconds, "it is on " + sharedFileSystemText(fileSystem), done);
}

Refusal notSettledWhere(const FileFacts& facts, Timestamp now, int settleSeconds, const std::string& where,
                        const std::string& done) {
  const std::int64_t latest = std::max(nanosecondsOf(facts.modified), nanosecondsOf(facts.changed));
  const std::int64_t age = nanosecondsOf(now) - latest;
  const std::string rule = "; it is " + done + " once unchanged for " + secondsText(settleSeconds) + " (--settle)";
  if (age < 0) {
    // Rounded up: a time even a moment ahead is told as ahead.
    return where + " and its last change is timed " + secondsText((-age + kNanoseconds - 1) / kNanoseconds) +
           " after this machine's clock (set both clocks right)" + rule;
  }
  if (age >= settleSeconds * kNanoseconds) return {};
  return where + " and changed " + secondsText(age / kNanoseconds) + " ago" + rule;
}

}  // namespace darvelo
