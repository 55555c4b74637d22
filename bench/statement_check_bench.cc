// statement_check_bench: makes N statement checks with no key waiting, for
// counting the instructions of one check under callgrind.
//
//   statement_check_bench fake|posix N
//
// "fake": a keyboard whose eventsWaiting() is false; "posix": the program's
// own keyboard (run it with standard input on /dev/null, so no key arrives).
// run.sh runs it with two values of N and divides the difference of the
// instruction totals by the difference of N.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "console/console.h"
#include "console/null_display.h"
#include "control/keyboard.h"
#include "control/statement_check.h"
#include "host/posix/posix_keyboard.h"
#include "testing/recording_sink.h"

namespace {

using namespace darvelo;

// Nothing ever arrives; every other member is never called while nothing arrives.
class QuietKeyboard final : public KeyboardHost {
 public:
  bool eventsWaiting() const noexcept override { return false; }
  KeyArrivals collect() override { return {}; }
  void waitForInput() override {}
  bool consoleBothWays() const override { return false; }
  void emptyInput() override {}
  void waitForOneKey() override {}
  void suspendForCommand() override {}
  void resumeAfterCommand() override {}
  void restore() override {}
};

// Out of line, so the checks are made as the program makes them: through
// the keyboard interface, one call per check.
[[gnu::noinline]] void checkMany(StatementCheck& check, long count) {
  for (long i = 0; i < count; ++i) {
    check();
    asm volatile("" ::: "memory");  // each check stays a check of its own
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: statement_check_bench fake|posix N\n", stderr);
    return 2;
  }
  const std::string kind = argv[1];
  const long count = std::atol(argv[2]);
  std::unique_ptr<KeyboardHost> keyboard;
  if (kind == "posix") {
    keyboard = startPosixKeyboard();
  } else {
    keyboard = std::make_unique<QuietKeyboard>();
  }
  NullDisplay display;
  RecordingSink out;
  RecordingSink printer;
  Console console{Geometry{80, 25, true}, display, out, printer};
  StatementCheck check{*keyboard, console};
  checkMany(check, count);
  return 0;
}
