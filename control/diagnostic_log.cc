#include "control/diagnostic_log.h"

namespace darvelo {

std::string diagnosticLine(std::string_view text) {
  std::string whole = "darvelo: ";
  whole += text;
  whole += '\n';
  return whole;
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
  held_ = false;
  if (kept_.empty()) return;
  write(kept_, CallPlace::current());
  kept_.clear();
  flush();
}

}  // namespace darvelo
