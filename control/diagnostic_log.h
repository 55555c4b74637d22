// Lines for standard error: what failed, named with the host's reason, a
// move not made, a line passed over, and warnings about a sort table that
// will not read as its writer meant. They never change the screen or the
// stream: when standard error is the terminal that shows the screen, they
// wait until the screen has been given back at the end of the run.
#pragma once

#include <string>
#include <string_view>

#include "console/display.h"

namespace darvelo {

/// One line for standard error as both programs write them: "darvelo: ",
/// `text` in caret form and a line end (LF), so that a byte a board file
/// quotes (a CR, an LF, an ESC) can neither end the line nor move the cursor.
std::string diagnosticLine(std::string_view text);

/// How many rows of a terminal `width` columns wide the lines `text` (each
/// ended by LF) take when auto-wrap is on.
int rowsTaken(std::string_view text, int width);

class DiagnosticLog final : public ByteSink {
 public:
  /// Lines go to `errorOutput`; none at all when it is null. With
  /// `heldUntilEnd` they wait for release(). `standardOutput` is sent first,
  /// so that a log that takes both keeps their order.
  DiagnosticLog(ByteSink& standardOutput, ByteSink* errorOutput, bool heldUntilEnd = false)
      : standardOutput_(standardOutput), errorOutput_(errorOutput), held_(heldUntilEnd) {}

  /// Writes "darvelo: ", `text` and a line end (LF), at once or when released.
  void line(std::string_view text);
  /// Writes "darvelo: ", `text` and a line end at once, even where lines
  /// wait for the end: for a line before the screen is first drawn.
  void lineAtOnce(std::string_view text);
  /// Writes `bytes` (whole lines) at once, or keeps them until release().
  void write(Bytes bytes, CallPlace where) override;
  void flush() override;
  /// Once the screen has been given back: writes the lines kept, and every later one at once.
  void release();
  /// The lines kept for release(), as written.
  const std::string& kept() const { return kept_; }

 private:
  ByteSink& standardOutput_;
  ByteSink* errorOutput_;
  bool held_;
  std::string kept_;
};

}  // namespace darvelo
