#include "control/diagnostic_log.h"

namespace darvelo {

void DiagnosticLog::line(std::string_view text) {
  if (errorOutput_ == nullptr) return;
  standardOutput_.flush();
  std::string whole = "darvelo: ";
  whole += text;
  whole += '\n';
  errorOutput_->write(whole, CallPlace::current());
  errorOutput_->flush();
}

}  // namespace darvelo
