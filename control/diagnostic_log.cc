#include "control/diagnostic_log.h"

#include "base/caret_form.h"

namespace darvelo {

std::string diagnosticLine(std::string_view text) {
  std::string whole = "darvelo: ";
  whole += caretForm(text);
  whole += '\n';
  return whole;
}

int rowsTaken(std::string_view text, int width) {
  if (width <= 0) return 0;
  int rows = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end;
    rows += length == 0
                ? 1
                : static_cast<int>((length + static_cast<std::size_t>(width) - 1) / static_cast<std::size_t>(width));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return rows;
}

void DiagnosticLog::line(std::string_view text) {
  write(diagnosticLine(text), CallPlace::current());
  flush();
}

void DiagnosticLog::lineAtOnce(std::string_view text) {
  if (errorOutput_ == nullptr) return;
  standardOutput_.flush();
  errorOutput_->write(diagnosticLine(text), CallPlace::current());
  errorOutput_->flush();
}

void DiagnosticLog::write(Bytes bytes, CallPlace where) {
  if (errorOutput_ == nullptr) return;
  if (held_) {
    kept_ += bytes;
    return;
  }
  standardOutput_.flush();
  errorOutput_->write(bytes, where);
}

void DiagnosticLog::flush() {
  if (errorOutput_ != nullptr && !held_) errorOutput_->flush();
}

void DiagnosticLog::release() {
  if (!held_) return;
  // Cleared before the write below, which would otherwise append kept_ to itself instead of
  // sending it.
  held_ = false;
  if (kept_.empty()) return;
  write(kept_, CallPlace::current());
  kept_.clear();
  flush();
}

}  // namespace darvelo
