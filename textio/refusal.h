// Why a step may not go on, or none: what each of darvelo's checks around a
// move, and each of darvelo-cmd's own, answers.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace darvelo {

class [[nodiscard]] Refusal {
 public:
  /// None: the move may go on.
  Refusal() = default;
  /// A refusal for the reason `why`, one line without its end ("it is not
  /// there"); a refusal without a stated reason still refuses.
  Refusal(std::string why) : why_(why.empty() ? "refused for no stated reason" : std::move(why)), refuses_(true) {}
  Refusal(const char* why) : Refusal(std::string(why)) {}

  /// Whether it refuses.
  explicit operator bool() const { return refuses_; }
  /// The reason; empty for none.
  const std::string& why() const { return why_; }

  /// A check's answer against the reason expected of it, "" for none.
  friend bool operator==(const Refusal& refusal, std::string_view why) { return refusal.why_ == why; }
  friend std::ostream& operator<<(std::ostream& out, const Refusal& refusal) {
    return out << (refusal.refuses_ ? refusal.why_ : std::string("(none)"));
  }

 private:
  std::string why_;
  bool refuses_ = false;
};

}  // namespace darvelo
