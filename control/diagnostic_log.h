// Lines for a log: what failed, named with the host's reason, and warnings
// about a sort table that will not read as its writer meant. They go to
// standard error, and only when standard error is not the terminal that
// shows the screen, where they would write over it.
#pragma once

#include <string>
#include <string_view>

#include "console/display.h"

namespace darvelo {

class DiagnosticLog {
 public:
  /// Lines go to `errorOutput`; none at all when it is null. `standardOutput`
  /// is sent first, so that a log that takes both keeps their order.
  DiagnosticLog(ByteSink& standardOutput, ByteSink* errorOutput)
      : standardOutput_(standardOutput), errorOutput_(errorOutput) {}

  /// Writes "darvelo: ", `text` and a line end (LF), at once.
  void line(std::string_view text);

 private:
  ByteSink& standardOutput_;
  ByteSink* errorOutput_;
};

}  // namespace darvelo
