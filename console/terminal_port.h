// What the terminal display needs of the host's terminal.
#pragma once

#include <optional>

#include "console/display.h"
#include "text/text_value.h"

namespace darvelo {

class TerminalPort {
 public:
  virtual ~TerminalPort() = default;

  /// Sends all of `bytes` to the terminal; a terminal that has gone away takes them silently.
  virtual void write(Bytes bytes) = 0;
  /// Sends whatever the port itself holds buffered.
  virtual void flush() = 0;
  /// Asks the terminal where its cursor is; std::nullopt when no answer
  /// comes within `timeoutMs` milliseconds or there is no terminal to ask.
  virtual std::optional<CellPlace> queryCursor(int timeoutMs) = 0;
};

}  // namespace darvelo
