// The statement check, the ways a run ends, and the command interpreter call,
// with a fake keyboard and process host around the real console.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "control/command_interpreter.h"
#include "control/diagnostic_log.h"
#include "control/run_ending.h"
#include "control/statement_check.h"
#include "host/host.h"
#include "testing/failure_capture.h"
#include "testing/fake_keyboard.h"
#include "testing/fake_process_host.h"
#include "testing/grid_display.h"
#include "testing/recording_sink.h"
#include "textio/channel_table.h"

namespace darvelo {
namespace {

using testing::failureNumberOf;
using testing::FakeProcessHost;

// This helper and the two after it each set a single field and leave the others at their defaults,
// so a test shows the effect of one kind of arrival at a time.
KeyArrivals keys(std::string bytes) {
  KeyArrivals arrivals;
  arrivals.bytes = std::move(bytes);
  return arrivals;
}
KeyArrivals interrupt() {
  KeyArrivals arrivals;
  arrivals.interrupts = 1;
  return arrivals;
}
KeyArrivals terminate() {
  KeyArrivals arrivals;
  arrivals.terminate = true;
  return arrivals;
}

// The console is declared last because members are initialised in declaration order and its
// constructor is given the grid and both sinks.
struct Screen {
  explicit Screen(bool stream = false) : console(Geometry{80, 25, stream}, grid, out, printer) {}
  GridDisplay grid{80, 25};
  RecordingSink out;
  RecordingSink printer;
  Console console;
};

// A statement check over a fake keyboard and a grid screen.
struct Checked {
  Screen screen;
  FakeKeyboard keyboard;
  StatementCheck check{keyboard, screen.console};
};

TEST(StatementCheck, NothingArrivedNothingHappens) {
  Checked run;
  // The bound names refer to the members of `run` and are no copies, so what arrives at `keyboard`
  // reaches the check.
  auto& [screen, keyboard, check] = run;
  EXPECT_NO_THROW(check());
  EXPECT_FALSE(check.paused());
}

TEST(StatementCheck, PauseEndsWithAnyOtherKeyWhichIsUsedUp) {
  Checked run;
  auto& [screen, keyboard, check] = run;
  // Traced through: "a" precedes the pause and is kept, the second pause key is ignored, "x" ends
  // the pause and is dropped, and "y" behind it is kept. The two waits expected below match the
  // two arrivals that follow the one starting the pause.
  keyboard.arrive(keys("a\x13"));
  keyboard.arrive(keys("\x13"));  // the pause key does nothing while paused
  keyboard.arrive(keys("xy"));
  EXPECT_NO_THROW(check());
  EXPECT_FALSE(check.paused());
  EXPECT_EQ(keyboard.waits, 2);
  EXPECT_EQ(check.typeAhead(), "ay") << "x left the pause; a and y wait in the keyboard buffer";
}

TEST(StatementCheck, BreakWhilePausedOnlyLeavesThePause) {
  Checked run;
  auto& [screen, keyboard, check] = run;
  keyboard.arrive(keys("\x13"));
  // This interrupt is spent on leaving the pause, so the first check returns. The next one arrives
  // with no pause to leave and stops the run, and the third check finds nothing left over.
  keyboard.arrive(interrupt());
  EXPECT_NO_THROW(check());
  keyboard.arrive(interrupt());
  EXPECT_THROW(check(), BreakStop);
  EXPECT_NO_THROW(check()) << "the break was cleared by the stop";
}

TEST(StatementCheck, TerminateEndsEvenAPause) {
  Checked run;
  auto& [screen, keyboard, check] = run;
  keyboard.arrive(keys("\x13"));
  keyboard.arrive(terminate());
  EXPECT_THROW(check(), BreakStop);
  // The mark outlives the throw, so a terminated run can still be told from one stopped by the
  // break key.
  EXPECT_TRUE(check.terminated());
}

TEST(StatementCheck, PrinterEchoKeySwitchesTheEcho) {
  Checked run;
  auto& [screen, keyboard, check] = run;
  keyboard.arrive(keys("\x10"));
  check();
  EXPECT_TRUE(screen.console.printerEcho());
  // Printed without a line end, so the printer must hold exactly these two bytes; the echo key
  // itself must not show up among them.
  screen.console.printText("AB", Ending::kNone);
  EXPECT_EQ(screen.printer.bytes(), "AB");
  keyboard.arrive(keys("\x10"));
  check();
  EXPECT_FALSE(screen.console.printerEcho());
}

// The suspend key: the screen given back as at a run's end, the process
// stopped, the screen drawn again; a continue alone (a stop nobody could
// catch) only draws again. A pause stays a pause across the stop.
TEST(StatementCheck, AStopGivesTheScreenBackAndTheContinueDrawsItAgain) {
  struct Case {
    const char* name;
    StopArrivals stop;
    bool paused;
    int stopsMade;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"a stop", {true, false}, false, 1, {"stop 3,1", "drawAgain 3,1"}},
      {"a continue", {false, true}, false, 0, {"drawAgain 3,1"}},
      {"a stop while paused", {true, false}, true, 1, {"stop 3,1", "drawAgain 3,1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Checked run;
    auto& [screen, keyboard, check] = run;
    screen.console.setCursor(3, 1);
    if (c.paused) {
      keyboard.arrive(keys("\x13"));
      keyboard.arrive({});  // the pause's wait ends with the stop
      keyboard.arrive(keys("x"));
    }
    if (c.paused) keyboard.stopArrives({});  // nothing yet at the first look: the stop comes during the pause
    keyboard.stopArrives(c.stop);
    // Paused, the stop's wake-up is no key: the pause holds until the x.
    EXPECT_NO_THROW(check());
    EXPECT_FALSE(check.paused());
    EXPECT_EQ(keyboard.waits, c.paused ? 2 : 0);
    EXPECT_EQ(keyboard.stopsMade, c.stopsMade);
    EXPECT_EQ(screen.grid.log(), c.log);
    EXPECT_FALSE(check.followStops()) << "taken once";
  }
}

TEST(DiagnosticLine, ControlBytesAreShownInCaretForm) {
  struct Case {
    std::string text;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"GAMES\rDIR\\", "darvelo: GAMES^MDIR\\\n"},
      {"a\nb", "darvelo: a^Jb\n"},
      {"\x1b[2J", "darvelo: ^[[2J\n"},
      {std::string("\0\x01\x1f\x7f", 4), "darvelo: ^@^A^_^?\n"},
      {"tab\there", "darvelo: tab^Ihere\n"},
      {"\x80\xdb ~ plain", "darvelo: \x80\xdb ~ plain\n"},  // bytes above 127 and printable ones as they are
  };
  for (const Case& c : cases) EXPECT_EQ(diagnosticLine(c.text), c.line) << c.text;
}

TEST(DiagnosticLine, RowsTakenCountEachLineWrappedAtTheWidth) {
  EXPECT_EQ(rowsTaken("", 80), 0);
  EXPECT_EQ(rowsTaken("a\n", 80), 1);
  EXPECT_EQ(rowsTaken(std::string(80, 'x') + "\n", 80), 1);
  EXPECT_EQ(rowsTaken(std::string(81, 'x') + "\n\n" + std::string(160, 'y') + "\n", 80), 5);
}

// From here on the plain name Ending means this struct in the unnamed namespace and hides the
// console's Ending, which the test above still uses for kNone.
struct Ending {
  explicit Ending(bool stream) : screen(stream) {}
  Screen screen;
  TextStore store;
  std::unique_ptr<FileHost> files = makeFileHost();
  ChannelTable channels{store, *files};
  FakeKeyboard keyboard;
  StatementCheck check{keyboard, screen.console};
  RecordingSink plain;
  RecordingSink errors;
  DiagnosticLog log{plain, &errors};
  RunEnding ending{screen.console, channels, keyboard, check, plain, log};
};

// Standard output and standard error into one log, as "2>&1" gives them:
// each keeps its bytes until it is flushed, as the real sinks do.
struct SharedLog {
  class Sink final : public ByteSink {
   public:
    explicit Sink(std::string& log) : log_(log) {}
    void write(Bytes bytes, CallPlace) override { pending_ += bytes; }
    void flush() override {
      log_ += pending_;
      pending_.clear();
    }

   private:
    std::string& log_;
    std::string pending_;
  };
  // The text stands in the order of the flushes, not of the writes: a report still held in `out`
  // when the error line is flushed would land behind that line. Declared before the sinks, which
  // refer to it.
  std::string log;
  Sink out{log};
  Sink errors{log};
};

TEST(RunEnding, AFailureStopWritesOneLogLineAfterTheReport) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string line;
  };
  const Case cases[] = {
      {"with a detail", [] { raiseFailure(error::kFileNotFound, "sort.dat: No such file or directory"); },
       "darvelo: sort.dat: No such file or directory\n"},
      {"without one: the message", [] { raiseFailure(error::kSubscriptOutOfRange); },
       "darvelo: Subscript out of range\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ending run(true);
    SharedLog shared;
    DiagnosticLog log{shared.out, &shared.errors};
    // Borrows the console, channels, keyboard and check of `run`, but sends the report and the log
    // line to the shared log, so that their order can be compared.
    RunEnding ending{run.screen.console, run.channels, run.keyboard, run.check, shared.out, log};
    EXPECT_EQ(ending.run(c.raise), 1);
    // Guards the subtractions below, which would wrap round on a shorter log; being strictly
    // longer also means that something stands before the line.
    ASSERT_GT(shared.log.size(), c.line.size());
    EXPECT_EQ(shared.log.substr(shared.log.size() - c.line.size()), c.line) << shared.log;
    // The search runs from the front, so finding the prefix at the start of the last line proves
    // that there is one such line and no earlier one.
    EXPECT_EQ(shared.log.find("darvelo:"), shared.log.size() - c.line.size()) << "the report stays as it is";
    EXPECT_EQ(shared.log.rfind("\r\n", 0), 0u) << shared.log;
  }
  Ending quiet(true);
  RecordingSink plain;
  // With no sink for errors the log line has nowhere to go; the status and the report on plain
  // output must not depend on it.
  DiagnosticLog none{plain, nullptr};
  RunEnding ending{quiet.screen.console, quiet.channels, quiet.keyboard, quiet.check, plain, none};
  EXPECT_EQ(ending.run([] { raiseFailure(error::kFileNotFound, "sort.dat: gone"); }), 1);
  EXPECT_NE(plain.bytes().find("File not found in line"), std::string::npos);
}

// On the terminal that shows the screen the log's lines wait: the run's end
// writes them once the screen has been given back, and later ones go at once.
TEST(RunEnding, HeldLinesAreWrittenOnceTheScreenIsGivenBack) {
  Ending run(false);
  RecordingSink errors;
  DiagnosticLog held{run.plain, &errors, true};
  RunEnding ending{run.screen.console, run.channels, run.keyboard, run.check, run.plain, held};
  EXPECT_EQ(ending.run([&] {
    held.line("UP\\A.ZIP not moved: it is not there");
    EXPECT_EQ(errors.bytes(), "") << "not while the screen is the run's";
    raiseFailure(error::kFileNotFound, "sort.dat: gone");
  }),
            1);
  EXPECT_EQ(errors.bytes(), "darvelo: UP\\A.ZIP not moved: it is not there\ndarvelo: sort.dat: gone\n");
  // Room was made for their two rows once the screen had been given back.
  const auto& log = run.screen.grid.log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_TRUE(log[log.size() - 2].starts_with("restore ")) << log[log.size() - 2];
  EXPECT_EQ(log.back(), "room 2");
  held.line("after the end");
  EXPECT_EQ(errors.bytes().substr(errors.bytes().rfind("darvelo:")), "darvelo: after the end\n");
}

TEST(RunEnding, FailureReportPieceByPiece) {
  Ending run(true);
  int line = 0;
  const int status = run.ending.run([&] {
    // The raise must stay on the very next line: the report's address carries the line of the
    // raise, and this sum is how the test knows it.
    line = __LINE__ + 1;
    raiseFailure(error::kFileNotFound);
  });
  EXPECT_EQ(status, 1);
  // The segment comes from a place in this same file; the offset is replaced by the line of the
  // raise, cut to 16 bits.
  const Address address = addressOf(CallPlace::current());
  const std::string expected = "\r\nFile not found in line No line number in module DARVELO3 at address " +
                               formatAddress({address.segment, static_cast<std::uint16_t>(line)}) + "\r\n";
  EXPECT_EQ(run.plain.bytes(), expected);
  EXPECT_EQ(run.keyboard.keyWaits, 0) << "no key prompt when the streams are redirected";
  EXPECT_EQ(run.keyboard.restores, 1);
}

TEST(RunEnding, UnknownNumberIsUnprintable) {
  Ending run(true);
  run.ending.run([] { raiseFailure(200); });
  // The first 22 characters are the line end and the 20 characters of the text. The rest holds the
  // address, which shifts whenever lines are added above.
  EXPECT_EQ(run.plain.bytes().substr(0, 22), "\r\nUnprintable error in");
}

TEST(RunEnding, KeyPromptOnTheConsole) {
  Ending run(false);
  run.keyboard.console = true;
  run.screen.console.setCursor(5, 1);
  const int status = run.ending.run([] { raiseFailure(error::kSubscriptOutOfRange); });
  EXPECT_EQ(status, 1);
  const std::string& text = run.plain.bytes();
  const auto prompt = text.find("\r\n\r\nHit any key to return to system\r\n");
  ASSERT_NE(prompt, std::string::npos) << text;
  // 37 is the length of the text searched for: two line ends, 31 characters of prompt and a final
  // line end. Nothing may follow it.
  EXPECT_EQ(prompt + 37, text.size());
  EXPECT_EQ(run.keyboard.keyWaits, 1);
  // Report on row 6, prompt on row 8, the cursor below it.
  EXPECT_EQ(run.screen.console.cursor(), (CellPlace{9, 1}));
}

TEST(RunEnding, BreakStop) {
  Ending run(false);
  run.keyboard.console = true;
  run.keyboard.arrive(interrupt());
  const int status = run.ending.run([&] { run.check(); });
  EXPECT_EQ(status, 130);
  EXPECT_EQ(run.plain.bytes(), "*Break*\r\nHit any key to return to system\r\n");
}

TEST(RunEnding, ProgramEndAndTerminatedRunsDoNotWait) {
  Ending normal(false);
  // The keyboard counts as a console here and in the killed run below, so the absence of a key
  // wait there is not due to redirected streams.
  normal.keyboard.console = true;
  EXPECT_EQ(normal.ending.run([] {}), 0);
  EXPECT_EQ(normal.plain.bytes(), "");
  EXPECT_EQ(normal.keyboard.keyWaits, 0);

  Ending killed(false);
  killed.keyboard.console = true;
  killed.keyboard.arrive(terminate());
  EXPECT_EQ(killed.ending.run([&] { killed.check(); }), 130);
  // Without the prompt's line ends, the screen's last row is ended, so that
  // the next program starts on a row of its own; a stream keeps its bytes.
  EXPECT_EQ(killed.plain.bytes(), "*Break*\r\n");
  EXPECT_EQ(killed.keyboard.keyWaits, 0);

  Ending killedStream(true);
  killedStream.keyboard.arrive(terminate());
  EXPECT_EQ(killedStream.ending.run([&] { killedStream.check(); }), 130);
  EXPECT_EQ(killedStream.plain.bytes(), "*Break*");
}

TEST(CommandInterpreter, FindsComspecByItsExactRule) {
  struct Case {
    std::vector<std::string> env;
    bool ignoresCase;
    std::string interpreter;
  };
  // The first match wins, as /bin/rec shows. "COMSPECX=" fails because the equals sign belongs to
  // the compared prefix, and "comspe=X" has the same eight characters in length but differs in
  // content. A set but empty entry gives an empty path and not the companion.
  const Case cases[] = {
      {{"PATH=/bin", "COMSPEC=/bin/rec", "COMSPEC=/bin/other"}, false, "/bin/rec"},
      {{"comspec=/bin/lower", "ComSpec=/bin/mixed"}, false, "/opt/darvelo/bin/darvelo-cmd"},
      {{"COMSPECX=/bin/longer", "COMSPEC= /bin/blank"}, false, " /bin/blank"},
      {{"COMSPEC="}, false, ""},
      {{}, false, "/opt/darvelo/bin/darvelo-cmd"},
      // A host whose names ignore letter case: Windows keeps "ComSpec".
      {{"comspe=X", "ComSpec=C:\\WINDOWS\\CMD.EXE", "COMSPEC=other"}, true, "C:\\WINDOWS\\CMD.EXE"},
      {{"COMSPECX=longer", "cOmSpEc="}, true, ""},
      {{"PATH=C:\\"}, true, "/opt/darvelo/bin/darvelo-cmd"},
  };
  for (const auto& c : cases) {
    Screen screen;
    FakeKeyboard keyboard;
    FakeProcessHost processes;
    processes.env = c.env;
    processes.ignoresCase = c.ignoresCase;
    RecordingSink errors;
    CommandInterpreter interpreter(processes, screen.console, keyboard, errors);
    EXPECT_EQ(interpreter.interpreterPath(), c.interpreter);
  }
}

TEST(CommandInterpreter, ArgumentsAndTheLengthLimit) {
  Screen screen;
  FakeKeyboard keyboard;
  FakeProcessHost processes;
  RecordingSink errors;
  CommandInterpreter interpreter(processes, screen.console, keyboard, errors);
  processes.outcome.exitStatus = 3;
  EXPECT_EQ(interpreter.run("copy A B"), 3);
  // An empty command starts the interpreter with its path as the sole argument, without /C, as the
  // second expected start shows.
  interpreter.run("");
  EXPECT_NO_THROW(interpreter.run(std::string(124, 'x')));
  const std::string companion = "/opt/darvelo/bin/darvelo-cmd";
  const std::vector<FakeProcessHost::Start> started = {
      {companion, {companion, "/C", "copy A B"}},
      {companion, {companion}},
      {companion, {companion, "/C", std::string(124, 'x')}},
  };
  EXPECT_EQ(processes.starts, started);
  EXPECT_EQ(failureNumberOf([&] { interpreter.run(std::string(125, 'x')); }), 5) << "125 bytes must not run";
  EXPECT_EQ(processes.starts, started) << "nothing ran";
  // Three is one suspend for each command that was started; the 125-byte one is refused before the
  // keyboard is touched.
  EXPECT_EQ(keyboard.suspends, 3) << "nothing was handed over";
}

TEST(CommandInterpreter, StartFailuresAreRaisedAfterTheTakeBack) {
  struct Case {
    int startError;
    int failure;
  };
  // The two errors that mean a lack of resources become 7; the other three stand for the remaining
  // reasons, which become 5.
  for (const Case c : {Case{ENOMEM, 7}, Case{EAGAIN, 7}, Case{ENOENT, 5}, Case{EACCES, 5}, Case{ENOEXEC, 5}}) {
    Screen screen;
    FakeKeyboard keyboard;
    FakeProcessHost processes;
    processes.outcome.startError = c.startError;
    RecordingSink errors;
    CommandInterpreter interpreter(processes, screen.console, keyboard, errors);
    EXPECT_EQ(failureNumberOf([&] { interpreter.run("del X"); }), c.failure) << c.startError;
    // The failure has already left run() here, so a count of one shows that the resume came before
    // the raise.
    EXPECT_EQ(keyboard.resumes, 1) << "the keys were taken back first";
  }
}

// The break key means stop: a command that it ended, or (where the keyboard
// tells) one that it came during, whatever its exit status, is the break's.
TEST(CommandInterpreter, ACommandTheBreakEndedOrCameDuringIsTheBreaks) {
  struct Case {
    bool endedByBreak;
    bool breakDuringCommand;
    int exitStatus;
    int result;
  };
  // The first two rows show that an exit status passes through unchanged without a break. In the
  // others the break replaces it, whether the process host or the keyboard tells of it, and even
  // when the command reports 0.
  const Case cases[] = {
      {false, false, 0, 0},
      {false, false, 1, 1},
      {true, false, 130, CommandInterpreter::kEndedByBreak},
      {false, true, 0, CommandInterpreter::kEndedByBreak},
      {false, true, 1, CommandInterpreter::kEndedByBreak},
  };
  for (const Case& c : cases) {
    Screen screen;
    FakeKeyboard keyboard;
    FakeProcessHost processes;
    RecordingSink errors;
    CommandInterpreter interpreter(processes, screen.console, keyboard, errors);
    processes.outcome.endedByBreak = c.endedByBreak;
    processes.outcome.exitStatus = c.exitStatus;
    keyboard.breakDuringCommand = c.breakDuringCommand;
    EXPECT_EQ(interpreter.run("copy A B"), c.result) << c.endedByBreak << c.breakDuringCommand << c.exitStatus;
  }
}

// Stopped and continued while the command had the terminal: what the terminal
// shows is others' now, so the screen is drawn again and the cursor stays as handed over.
TEST(CommandInterpreter, AStopDuringTheCommandDrawsTheScreenAgainInsteadOfAskingForTheCursor) {
  Screen screen;
  FakeKeyboard keyboard;
  FakeProcessHost processes;
  RecordingSink errors;
  CommandInterpreter interpreter(processes, screen.console, keyboard, errors);
  screen.console.setCursor(4, 1);
  screen.grid.reportAtTakeBack(CellPlace{20, 7});
  keyboard.stoppedMeanwhile = true;
  EXPECT_EQ(interpreter.run("copy A B"), 0);
  EXPECT_EQ(screen.grid.log(), (std::vector<std::string>{"handOver 4,1", "drawAgain 4,1"}));
  EXPECT_EQ(screen.console.cursor(), (CellPlace{4, 1}));
}

TEST(CommandInterpreter, AWaitThatFailsIsReportedAndNoSuccess) {
  Screen screen;
  FakeKeyboard keyboard;
  FakeProcessHost processes;
  RecordingSink errors;
  CommandInterpreter interpreter(processes, screen.console, keyboard, errors);
  // Set to 0 on purpose: if the failed wait were ignored, run() would return this and the command
  // would pass for a success.
  processes.outcome.exitStatus = 0;
  processes.outcome.waitFailure = "No child processes";
  EXPECT_EQ(interpreter.run("copy A B"), CommandInterpreter::kNoStatus);
  EXPECT_EQ(errors.bytes(), "darvelo: the end of \"copy A B\" cannot be learnt: No child processes\n");
  // The keys are taken back after a failed wait as well, just as after a command that ended
  // normally.
  EXPECT_EQ(keyboard.resumes, 1);
}

}  // namespace
}  // namespace darvelo
