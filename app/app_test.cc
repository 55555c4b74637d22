#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_options.h"
#include "app/program_texts.h"
#include "app/programs.h"
#include "app/run_context.h"
#include "app/run_driver.h"
#include "console/null_display.h"
#include "control/diagnostic_log.h"
#include "host/host.h"
#include "testing/fake_board_files.h"
#include "testing/fake_file_host.h"
#include "testing/fake_file_ops.h"
#include "testing/fake_keyboard.h"
#include "testing/fake_process_host.h"
#include "testing/fake_program_host.h"
#include "testing/recording_sink.h"

namespace darvelo {
namespace {

using testing::FakeCompanionHost;
using testing::FakeProgramHost;

// Brackets keep empty words and blanks visible in a failure message: {"-C", ""} gives "[-C][]" and
// {" TEST"} gives "[ TEST]".
std::string traceOf(const std::vector<std::string>& arguments) {
  std::string trace;
  for (const auto& argument : arguments) trace += "[" + argument + "]";
  return trace.empty() ? "(no argument)" : trace;
}

TEST(CommandOptions, OptionsCombineAndTheOtherWordsStay) {
  struct Case {
    std::vector<std::string> arguments;
    Invocation invocation;
    bool dryRun;
    std::vector<std::string> directories;
    std::vector<std::string> words;
  };
  // An option's value is taken before it could be read as an option or a word. In {"-nC", "bbs",
  // "TEST"} the "n" sets the dry run, "C" ends its argument and so takes "bbs", and "TEST" is left
  // as the one word.
  const Case cases[] = {
      {{}, Invocation::kRun, false, {}, {}},
      {{"TEST"}, Invocation::kRun, false, {}, {"TEST"}},
      {{"TEST", "X"}, Invocation::kRun, false, {}, {"TEST", "X"}},
      {{" TEST"}, Invocation::kRun, false, {}, {" TEST"}},
      {{"-n"}, Invocation::kRun, true, {}, {}},
      {{"--dry-run"}, Invocation::kRun, true, {}, {}},
      {{"--dry-run", "TEST"}, Invocation::kRun, true, {}, {"TEST"}},
      {{"TEST", "-n"}, Invocation::kRun, true, {}, {"TEST"}},
      {{"-n", "-n"}, Invocation::kRun, true, {}, {}},
      // The board's directory, in every form.
      {{"-C", "/srv/bbs"}, Invocation::kRun, false, {"/srv/bbs"}, {}},
      {{"-C/srv/bbs"}, Invocation::kRun, false, {"/srv/bbs"}, {}},
      {{"--directory=/srv/bbs"}, Invocation::kRun, false, {"/srv/bbs"}, {}},
      {{"--directory", "/srv/bbs"}, Invocation::kRun, false, {"/srv/bbs"}, {}},
      {{"-n", "-C", "bbs"}, Invocation::kRun, true, {"bbs"}, {}},
      {{"-nC", "bbs", "TEST"}, Invocation::kRun, true, {"bbs"}, {"TEST"}},
      {{"-nCbbs"}, Invocation::kRun, true, {"bbs"}, {}},
      {{"-C", "a", "-C", "b"}, Invocation::kRun, false, {"a", "b"}, {}},
      // A directory that begins with "-" is still the option's value.
      {{"-C", "-n"}, Invocation::kRun, false, {"-n"}, {}},
      {{"--directory=TEST"}, Invocation::kRun, false, {"TEST"}, {}},
      {{"-C", "TEST"}, Invocation::kRun, false, {"TEST"}, {}},
      // --help and --version decide, whatever else is there.
      {{"--help"}, Invocation::kHelp, false, {}, {}},
      {{"-h"}, Invocation::kHelp, false, {}, {}},
      {{"--help", "me"}, Invocation::kHelp, false, {}, {}},
      {{"me", "--help"}, Invocation::kHelp, false, {}, {}},
      {{"-nh"}, Invocation::kHelp, false, {}, {}},
      {{"-C", "/nowhere", "--help"}, Invocation::kHelp, false, {}, {}},
      {{"--version"}, Invocation::kVersion, false, {}, {}},
      {{"--version", "-h"}, Invocation::kVersion, false, {}, {}},
      {{"-h", "--version"}, Invocation::kHelp, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(traceOf(c.arguments));
    const CommandOptions options = readCommandOptions(c.arguments);
    // The problem is printed on a mismatch, since a row that wrongly ends as a usage error is
    // explained by that text.
    EXPECT_EQ(options.invocation, c.invocation) << options.problem;
    EXPECT_EQ(options.problem, "");
    // Help and the version read no further: what follows them is never used.
    if (c.invocation != Invocation::kRun) continue;
    // Rows for help and the version leave these columns at their defaults, though an option read
    // earlier may have set the field: "-nh" ends as help with dryRun already true, and {"-C",
    // "/nowhere", "--help"} has a directory stored. So the comparison is limited to runs.
    EXPECT_EQ(options.dryRun, c.dryRun);
    EXPECT_EQ(options.directories, c.directories);
    EXPECT_EQ(options.words, c.words);
  }
}

// --move-descriptions combines with a dry run, a directory and the words.
TEST(CommandOptions, MovingDescriptionsCombinesWithTheOtherOptions) {
  struct Case {
    std::vector<std::string> arguments;
    bool moveDescriptions;
    bool dryRun;
    std::vector<std::string> directories;
    std::vector<std::string> words;
  };
  // In {"-C", "--move-descriptions"} the long option is the value of -C, so the flag stays false
  // and the text lands in directories.
  const Case cases[] = {
      {{"--move-descriptions"}, true, false, {}, {}},
      {{"--move-descriptions", "--dry-run"}, true, true, {}, {}},
      {{"-n", "--move-descriptions", "-C", "bbs", "TEST"}, true, true, {"bbs"}, {"TEST"}},
      {{"TEST", "--move-descriptions", "X"}, true, false, {}, {"TEST", "X"}},
      {{"-C", "--move-descriptions"}, false, false, {"--move-descriptions"}, {}},
      {{"-n"}, false, true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(traceOf(c.arguments));
    const CommandOptions options = readCommandOptions(c.arguments);
    EXPECT_EQ(options.invocation, Invocation::kRun) << options.problem;
    EXPECT_EQ(options.moveDescriptions, c.moveDescriptions);
    EXPECT_EQ(options.dryRun, c.dryRun);
    EXPECT_EQ(options.directories, c.directories);
    EXPECT_EQ(options.words, c.words);
  }
}

// --settle takes a whole number of seconds, after its "=" or as the next word.
TEST(CommandOptions, TheSettleTimeIsAWholeNumberOfSeconds) {
  struct Case {
    std::vector<std::string> arguments;
    int settleSeconds;    // for a run
    std::string problem;  // for a usage error
  };
  const Case cases[] = {
      {{}, kDefaultSettleSeconds, ""},
      {{"--settle=0"}, 0, ""},
      {{"--settle=3600"}, 3600, ""},
      {{"--settle", "90", "TEST"}, 90, ""},
      {{"--settle=007"}, 7, ""},
      {{"--settle=604800"}, 604800, ""},
      {{"--settle=30", "--settle=5"}, 5, ""},
      {{"--settle"}, 0, "option \"--settle\" needs a number of seconds"},
      {{"-n", "--settle="}, 0, "option \"--settle\" takes a whole number of seconds (0 to 604800), not \"\""},
      {{"--settle=-5"}, 0, "option \"--settle\" takes a whole number of seconds (0 to 604800), not \"-5\""},
      {{"--settle", "-5"}, 0, "option \"--settle\" takes a whole number of seconds (0 to 604800), not \"-5\""},
      {{"--settle=+5"}, 0, "option \"--settle\" takes a whole number of seconds (0 to 604800), not \"+5\""},
      {{"--settle=10s"}, 0, "option \"--settle\" takes a whole number of seconds (0 to 604800), not \"10s\""},
      {{"--settle=1.5"}, 0, "option \"--settle\" takes a whole number of seconds (0 to 604800), not \"1.5\""},
      {{"--settle= 5"}, 0, "option \"--settle\" takes a whole number of seconds (0 to 604800), not \" 5\""},
      {{"--settle=soon"}, 0, "option \"--settle\" takes a whole number of seconds (0 to 604800), not \"soon\""},
      {{"--settle=604801"}, 0, "option \"--settle\" takes at most 604800 seconds, not \"604801\""},
      {{"--settle=99999999999999999999"},
       0,
       "option \"--settle\" takes a whole number of seconds (0 to 604800), not \"99999999999999999999\""},
      {{"--Settle=5"}, 0, "unknown option \"--Settle=5\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(traceOf(c.arguments));
    const CommandOptions options = readCommandOptions(c.arguments);
    EXPECT_EQ(options.invocation, c.problem.empty() ? Invocation::kRun : Invocation::kUsageError);
    EXPECT_EQ(options.problem, c.problem);
    if (c.problem.empty()) {
      EXPECT_EQ(options.settleSeconds, c.settleSeconds);
    }
  }
}

TEST(CommandOptions, AWrongOptionIsAUsageErrorThatNamesIt) {
  struct Case {
    std::vector<std::string> arguments;
    std::string problem;
  };
  // Long names match in full, so the shortened "--dry" is unknown. "-dry-run" has a single dash
  // and is read letter by letter: it stops at "d", and the message names both that letter and the
  // whole argument. "--version=" counts as having a value, although nothing follows the "=".
  const Case cases[] = {
      {{"--dryrun"}, "unknown option \"--dryrun\""},
      {{"--dry_run"}, "unknown option \"--dry_run\""},
      {{"--HELP"}, "unknown option \"--HELP\""},
      {{"--Version"}, "unknown option \"--Version\""},
      {{"--dry"}, "unknown option \"--dry\""},
      {{"-dry-run"}, "unknown option \"-d\" in \"-dry-run\""},
      {{"-H"}, "unknown option \"-H\""},
      {{"-N"}, "unknown option \"-N\""},
      {{"-v"}, "unknown option \"-v\""},
      {{"-c", "bbs"}, "unknown option \"-c\""},
      {{"-"}, "unknown option \"-\""},
      {{"--"}, "unknown option \"--\""},
      {{"--move-descriptions=yes"}, "option \"--move-descriptions\" takes no value"},
      {{"--move-description"}, "unknown option \"--move-description\""},
      {{"TEST", "--bogus"}, "unknown option \"--bogus\""},
      // The first that is wrong decides, before a later --help.
      {{"--bogus", "--help"}, "unknown option \"--bogus\""},
      // A directory missing, or empty.
      {{"-C"}, "option \"-C\" needs a directory"},
      {{"-n", "--directory"}, "option \"--directory\" needs a directory"},
      {{"-C", ""}, "option \"-C\" needs a directory, not an empty word"},
      {{"--directory="}, "option \"--directory\" needs a directory, not an empty word"},
      // A value given to an option that takes none.
      {{"--dry-run=yes"}, "option \"--dry-run\" takes no value"},
      {{"--help=x"}, "option \"--help\" takes no value"},
      {{"--version="}, "option \"--version\" takes no value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(traceOf(c.arguments));
    const CommandOptions options = readCommandOptions(c.arguments);
    EXPECT_EQ(options.invocation, Invocation::kUsageError);
    // The whole text is compared, so a change of wording in the reader has to be made in this
    // table too.
    EXPECT_EQ(options.problem, c.problem);
  }
}

TEST(CommandOptions, OnWindowsASlashBeginsAnOptionAndOnlyTheHelpIsOne) {
  struct Case {
    std::vector<std::string> arguments;
    Invocation invocation;
    std::string problem;  // for a usage error
    // The default lets the rows for help and usage errors leave the words out; they are compared
    // for runs alone.
    std::vector<std::string> words = {};
  };
  // The first wrong switch ends the reading, so {"/C", "C:\\BBS"} fails at "/C" and the path after
  // it is not looked at.
  const Case cases[] = {
      {{"/?"}, Invocation::kHelp, ""},
      {{"/h"}, Invocation::kHelp, ""},
      {{"/H"}, Invocation::kHelp, ""},
      {{"TEST", "/?"}, Invocation::kHelp, ""},
      // A switch given out of habit reads and moves nothing: "/TEST" is no test mode.
      {{"/TEST"}, Invocation::kUsageError, "unknown option \"/TEST\""},
      {{"/test"}, Invocation::kUsageError, "unknown option \"/test\""},
      {{"/C", "C:\\BBS"}, Invocation::kUsageError, "unknown option \"/C\""},
      {{"/N"}, Invocation::kUsageError, "unknown option \"/N\""},
      {{"/"}, Invocation::kUsageError, "unknown option \"/\""},
      {{"/??"}, Invocation::kUsageError, "unknown option \"/??\""},
      {{"/bogus", "/?"}, Invocation::kUsageError, "unknown option \"/bogus\""},
      // The Linux options stay, and a directory's value may begin with "/".
      {{"-n", "TEST"}, Invocation::kRun, "", {"TEST"}},
      {{"-C", "/BBS", "TEST"}, Invocation::kRun, "", {"TEST"}},
      {{"--directory=/BBS"}, Invocation::kRun, ""},
      {{"TEST"}, Invocation::kRun, "", {"TEST"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(traceOf(c.arguments));
    const CommandOptions options = readCommandOptions(c.arguments, Habits::kWindows);
    EXPECT_EQ(options.invocation, c.invocation) << options.problem;
    EXPECT_EQ(options.problem, c.problem);
    // Words read before the deciding option stay in the result: {"TEST", "/?"} is help with "TEST"
    // still in words, while its row lists none.
    if (c.invocation == Invocation::kRun) {
      EXPECT_EQ(options.words, c.words);
    }
  }
  // On Linux a "/" begins a word: "/TEST" is part of the command line.
  EXPECT_EQ(readCommandOptions({"/TEST"}).words, std::vector<std::string>{"/TEST"});
  // Without a second argument the habits are kPosix, under which "/?" is a plain word and the
  // invocation stays a run.
  EXPECT_EQ(readCommandOptions({"/?"}).invocation, Invocation::kRun);
}

TEST(CommandLineText, TheWordsMakeTheTextByTheRunDriversRule) {
  struct Case {
    std::vector<std::string> words;
    std::string text;
  };
  // The words are joined by one space, leading spaces are dropped, ASCII letters become capitals
  // and a CR cuts off the rest. So {"", "test"} joins to " test" and ends as "TEST", while
  // {"test", ""} keeps its trailing space. A leading tab is kept, and the two bytes after "caf"
  // pass unchanged.
  const Case cases[] = {
      {{}, ""},
      {{"test"}, "TEST"},
      {{"TeSt"}, "TEST"},
      {{"  test"}, "TEST"},
      {{"", "test"}, "TEST"},
      {{"TEST "}, "TEST "},
      {{"test", "x"}, "TEST X"},
      {{"test", ""}, "TEST "},
      {{"\ttest"}, "\tTEST"},
      {{"te\rst"}, "TE"},
      {{"caf\xc3\xa9"}, "CAF\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(traceOf(c.words));
    EXPECT_EQ(commandLineText(c.words), c.text);
  }
  // A NUL ends the text as a CR does.
  EXPECT_EQ(commandLineText({std::string("te\0st", 5)}), "TE");
}

TEST(CommandOptions, OptionsLeaveTheWordsThatSelectTestMode) {
  // Test mode is the words alone making exactly "TEST"; an option among them changes nothing of that.
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"-n", "test"}, {"test", "-C", "bbs"}, {"--directory=bbs", " TEST"}, {"-nCbbs", "TeSt"}}) {
    SCOPED_TRACE(traceOf(arguments));
    // Chains the two functions as a run needs them: the options are taken out first, then the
    // remaining words make the text. For {"--directory=bbs", " TEST"} the word left is " TEST",
    // whose leading space is dropped.
    EXPECT_EQ(commandLineText(readCommandOptions(arguments).words), "TEST");
  }
}

// The counts of a stop: at the last row or the last line, the moves tried and not made, a dry run or not.
LimitCounts countsOf(bool lastRow, int tried, int notMade, bool dryRun, int sortedLines = 0, bool linesTakenOut = false,
                     std::vector<UnnamedCode> unnamed = {}) {
  LimitCounts counts;
  counts.lastRow = lastRow;
  counts.movesTried = tried;
  counts.movesNotMade = notMade;
  counts.dryRun = dryRun;
  counts.sortedLines = sortedLines;
  counts.linesTakenOut = linesTakenOut;
  counts.unnamed = std::move(unnamed);
  return counts;
}

TEST(LimitStop, TheStatusTellsWhetherARunAgainMakesProgress) {
  struct Case {
    LimitCounts counts;
    int exitStatus;
    std::string line;
  };
  const std::string lines = "UP\\FILES.BBS: a run reads only its first 101 lines (";
  const std::string leave = "; take the lines of sorted uploads out of it for the rest";
  const std::string pic =
      "; 60 of them are for PIC, which sort.dat does not name: add an entry for PIC or take those "
      "lines out";
  const Case cases[] = {
      {countsOf(true, 25, 0, false), 3, "25 moves made; run again for the rest"},
      {countsOf(true, 42, 0, false), 3, "42 moves made; run again for the rest"},
      // One move not made does not stop the runs that follow while the others are made.
      {countsOf(true, 25, 1, false), 3, "25 moves tried, 24 made; run again for the rest"},
      {countsOf(true, 25, 25, false), 2,
       "25 moves tried, none made; a run tries no more, so the uploads listed after them wait until these are moved"},
      {countsOf(true, 25, 25, false, 3, true), 3, "25 moves tried, none made; run again for the rest"},
      {countsOf(true, 25, 0, true), 3,
       "25 moves shown, as many as one run makes; the uploads after them wait for another run"},
      {countsOf(true, 25, 2, true), 3,
       "25 moves shown, 2 of them would not be made, as many as one run makes; the uploads after them wait for "
       "another run"},
      {countsOf(false, 1, 0, false), 3, lines + "1 move made)" + leave},
      {countsOf(false, 0, 0, false), 1, lines + "0 moves made)" + leave},
      {countsOf(false, 3, 1, false), 3, lines + "3 moves tried, 2 made)" + leave},
      {countsOf(false, 1, 1, false), 2, lines + "1 move tried, none made)" + leave},
      {countsOf(false, 4, 0, true), 3, lines + "4 moves shown)" + leave},
      {countsOf(false, 3, 3, true), 2, lines + "3 moves shown, 3 of them would not be made)" + leave},
      // Lines taken out of the description file are progress, though no move was made.
      {countsOf(false, 0, 0, false, 40, true), 3,
       lines + "0 moves made); the lines of sorted uploads have left it: run again for the rest"},
      {countsOf(false, 2, 2, false, 40, true), 3,
       lines + "2 moves tried, none made); the lines of sorted uploads have left it: run again for the rest"},
      // A dry run takes nothing out.
      {countsOf(false, 0, 0, true, 40, true), 1, lines + "0 moves shown)" + leave},
      // The lines in the way are named when the table routes none of them.
      {countsOf(false, 0, 0, false, 0, false, {{"PIC", 60}}), 1, lines + "0 moves made)" + pic},
      {countsOf(false, 0, 0, false, 41, false, {{"PIC", 60}}), 1, lines + "0 moves made)" + pic + leave},
      {countsOf(false, 2, 1, false, 0, false, {{"PIC", 52}, {"ZZZ", 8}, {"XY", 1}}), 3,
       lines +
           "2 moves tried, 1 made); 61 of them are for PIC (52), ZZZ (8) and XY (1), which sort.dat does not "
           "name: add entries for them or take those lines out" +
           leave},
  };
  // A line passed over for good is told as a move not made is.
  LimitCounts refused = countsOf(false, 0, 0, false);
  refused.linesRefused = 1;
  EXPECT_EQ(limitStop(refused, "UP\\FILES.BBS").exitStatus, 2);
  refused.movesTried = 1;
  EXPECT_EQ(limitStop(refused, "UP\\FILES.BBS").exitStatus, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const LimitStop stop = limitStop(c.counts, "UP\\FILES.BBS");
    EXPECT_EQ(stop.exitStatus, c.exitStatus);
    EXPECT_EQ(stop.line, c.line);
  }
}

// A run on in-memory files whose description file lists no upload.
struct EmptyNight {
  EmptyNight() {
    files.files["C:\\UPLOADS\\SORT.DAT"].bytes = "C:\\UP\\\r\nC:\\UP\\FILES.BBS\r\nC:\\GAMES\\,GAM\r\n";
    files.files["C:\\UP\\FILES.BBS"].bytes = "";
    board.currentDirectory = "/uploads";
    board.file("/uploads/SORT.DAT", "the table");
  }
  NullDisplay display;
  RecordingSink output;
  RecordingSink errors;
  RecordingSink printer;
  FakeKeyboard keyboard;
  testing::FakeFileHost files;
  testing::FakeProcessHost processes;
  testing::FakeBoardFiles board;
  RunHosts hosts{Geometry{80, 25, true}, display, output, errors, printer, keyboard, files, processes, board, &errors};
};

// A sort holds the board from before it reads the table to its end, and
// waits while another run holds it; a dry run and TEST take no lock.
TEST(BoardLock, ASortHoldsTheBoardAndWaitsForAnotherRun) {
  struct Case {
    const char* name;
    bool dryRun;
    std::string commandLine;
    int otherRunLooks;
    bool breakWhileWaiting;
    bool locked;
    int status;
  };
  const Case cases[] = {
      {"a sort", false, "", 0, false, true, 0},
      {"a sort after another run", false, "", 3, false, true, 0},
      {"a break while it waits", false, "", 3, true, true, 130},
      {"a dry run", true, "", 3, false, false, 0},
      {"TEST", false, "TEST", 3, false, false, 0},
      {"a dry run of TEST", true, "TEST", 3, false, false, 0},
  };
  const std::string waiting = diagnosticLine("another run holds sort.dat (/uploads/SORT.DAT); waiting for it to end");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyNight night;
    night.board.otherRunLooks = c.otherRunLooks;
    int looks = 0;
    night.board.atEachLook = [&] {
      ++looks;
      if (c.breakWhileWaiting && looks == 2) night.keyboard.arrive(KeyArrivals{"", 1, false});
    };
    RunContext run(night.hosts, c.dryRun);
    EXPECT_EQ(run.runProgram(c.commandLine), c.status);
    EXPECT_EQ(night.board.lockedPaths,
              c.locked ? std::vector<std::string>{"/uploads/SORT.DAT"} : std::vector<std::string>{});
    EXPECT_EQ(night.board.liveLocks, 0) << "the lock goes with the run";
    // Told once, however long the wait; the break ends it at the look after it came.
    EXPECT_EQ(night.errors.bytes(), c.locked && c.otherRunLooks > 0 ? waiting : "");
    EXPECT_EQ(looks, c.locked ? (c.breakWhileWaiting ? 2 : c.otherRunLooks) : 0);
  }
}

// A sort whose commands go to the companion first has it tidy its records,
// once the board is held, so that what earlier runs left goes also where no
// command of this run goes; a dry run, TEST and another interpreter start
// nothing for it.
TEST(BoardLock, ASortWithTheCompanionHasItTidyItsRecordsFirst) {
  const struct {
    const char* name;
    bool dryRun;
    std::string commandLine;
    std::vector<std::string> environment;
    bool tidied;
  } cases[] = {
      {"a sort", false, "", {}, true},
      {"a sort through COMSPEC naming the companion", false, "", {"COMSPEC=/opt/darvelo/bin/darvelo-cmd"}, true},
      {"a sort through another interpreter", false, "", {"COMSPEC=/bin/other"}, false},
      {"a dry run", true, "", {}, false},
      {"TEST", false, "TEST", {}, false},
  };
  const std::string companion = "/opt/darvelo/bin/darvelo-cmd";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmptyNight night;
    night.processes.env = c.environment;
    night.processes.companion = companion;
    RunContext run(night.hosts, c.dryRun);
    EXPECT_EQ(run.runProgram(c.commandLine), 0) << night.errors.bytes();
    std::vector<testing::FakeProcessHost::Start> tidying;
    if (c.tidied) tidying.push_back({companion, {companion, "--tidy"}});
    EXPECT_EQ(night.processes.starts, tidying);
  }
}

TEST(ProgramTexts, VersionNamesTheProgramItsLicenceAndNoWarranty) {
  const std::string text = versionText("darvelo-cmd", "1.2.3");
  // The text is compared whole, line ends included, so any edit to the version text needs the same
  // edit here.
  EXPECT_EQ(text,
            "darvelo-cmd 1.2.3\n"
            "Copyright (C) 2026 The DARVELO developers\n"
            "License: MIT <https://opensource.org/licenses/MIT>\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
}

TEST(ProgramTexts, TheWindowsHelpNamesItsSwitchAndTheZipsTextsNotTheManualPage) {
  const std::string windows = helpText(Interpreters::kComspecOnly, Habits::kWindows);
  EXPECT_NE(windows.find("-h, --help, /?"), std::string::npos) << windows;
  EXPECT_NE(windows.find("darvelo.txt"), std::string::npos) << windows;
  EXPECT_NE(windows.find("README.txt"), std::string::npos) << windows;
  EXPECT_EQ(windows.find("darvelo(1)"), std::string::npos) << windows;
  EXPECT_NE(windows.find("--move-descriptions"), std::string::npos) << windows;
  EXPECT_EQ(windows.find("signal"), std::string::npos) << "Windows words: " << windows;
  EXPECT_NE(std::string(usageText(Habits::kWindows)).find("darvelo /?"), std::string::npos);
  const std::string linux = helpText();
  EXPECT_NE(linux.find("See darvelo(1)."), std::string::npos) << linux;
  EXPECT_EQ(linux.find("/?"), std::string::npos) << linux;
}

TEST(ProgramTexts, HelpAndUsageNameEveryOption) {
  const std::string help = helpText();
  for (const char* option : {"-n, --dry-run", "--move-descriptions", "--settle=SECONDS", "-C, --directory=DIR",
                             "-h, --help", "--version", "TEST"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  64 ", "\n  130 "}) {
    EXPECT_NE(help.find(status), std::string::npos) << status;
  }
  EXPECT_EQ(help.rfind(std::string(usageText()).substr(0, std::string(usageText()).find("Try")), 0), 0u);
  // Every line fits a terminal of 80 columns.
  for (const std::string& text : {help, std::string(usageText()), std::string(companionHelpText()),
                                  std::string(helpText(Interpreters::kComspecOnly, Habits::kWindows))}) {
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      EXPECT_LE(end - start, 79u) << text.substr(start, end - start);
    }
  }
}

constexpr SystemWays kPosixWays{
    .slashOptions = false, .companionWhenUnset = true, .movesDescriptions = true, .name = "Linux"};
constexpr SystemWays kWindowsWays{
    .slashOptions = true, .companionWhenUnset = false, .movesDescriptions = true, .name = "Windows"};
// A host that gives no description files, with Windows' habits otherwise.
constexpr SystemWays kNoDescriptionsWays{
    .slashOptions = true, .companionWhenUnset = false, .movesDescriptions = false, .name = "a test host"};

TEST(DarveloProgram, WhatComesBeforeARunIsToldThroughTheHost) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    SystemWays ways;
    bool outputWorks;
    int status;
    std::string output;
    std::string errors;
    std::vector<std::string> entered;
  };
  const std::string noDrive = diagnosticLine(std::string(kNoDriveLetter));
  const Case cases[] = {
      {"the version", {"--version"}, kPosixWays, true, 0, versionText("darvelo", "9.8.7"), "", {}},
      {"help by the system's habits",
       {"/?"},
       kWindowsWays,
       true,
       0,
       helpText(Interpreters::kComspecOnly, Habits::kWindows),
       "",
       {}},
      {"help that cannot be written", {"--help"}, kPosixWays, false, 1, "", "", {}},
      {"descriptions where the host cannot move them",
       {"--move-descriptions"},
       kNoDescriptionsWays,
       true,
       kExitUsage,
       "",
       diagnosticLine("option \"--move-descriptions\" is not supported on a test host") + usageText(Habits::kWindows),
       {}},
      {"a wrong option",
       {"-C"},
       kPosixWays,
       true,
       kExitUsage,
       "",
       diagnosticLine(readCommandOptions({"-C"}).problem) + usageText(),
       {}},
      {"a directory refused, after the one before it",
       {"-C", "a", "-Cmissing", "TEST"},
       kPosixWays,
       true,
       1,
       "",
       diagnosticLine("missing: No such file or directory"),
       {"a", "missing"}},
      {"no run can start here", {"-C", "a", "TEST"}, kPosixWays, true, 1, "", noDrive, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProgramHost host(c.arguments, c.ways);
    host.outputWorks = c.outputWorks;
    host.refusedDirectory = "missing";

    EXPECT_EQ(runDarvelo(host, "9.8.7"), c.status);

    EXPECT_EQ(host.output, c.output);
    EXPECT_EQ(host.errors, c.errors);
    EXPECT_EQ(host.entered, c.entered);
    // Only a run asks for the parts of one, once the directories are entered.
    EXPECT_EQ(host.runsStarted, c.name == std::string("no run can start here") ? 1 : 0);
  }
}

TEST(DarveloProgram, TheRunsStatusGoesThroughTheHostsFinish) {
  FakeProgramHost host({"TEST"}, kPosixWays);
  // The lines end in CR LF. The third holds the directory looked for in the run's output below,
  // which shows that the table was read.
  host.sortTable = "UPLOADS\\\r\nUPLOADS\\FILES.BBS\r\nFILES\\GAMES\\,GAM\r\n";
  // The host's finish decides: its output failed, say.
  host.finishGives = 1;

  // The run itself ends with 0, yet the program returns the 1 that finish gave back. A program
  // that returned the run's own status would fail here.
  EXPECT_EQ(runDarvelo(host, "9.8.7"), 1);

  // An empty optional is not equal to 0, so this also proves that finish was called.
  EXPECT_EQ(host.finishedWith, 0);
  EXPECT_NE(host.runOutput.bytes().find("FILES\\GAMES\\"), std::string::npos) << host.runOutput.bytes();
  EXPECT_EQ(host.errors, "");
}

TEST(CompanionProgram, OnlyTheOneArgumentIsAnOptionAndACommandEndsThroughTheHost) {
  FakeCompanionHost version({"--version"});
  EXPECT_EQ(runCompanion(version, "9.8.7"), 0);
  EXPECT_EQ(version.output, versionText("darvelo-cmd", "9.8.7"));
  // The version is answered by writeOutput alone; finish is kept for commands.
  EXPECT_FALSE(version.finished);

  FakeCompanionHost help({"--help"});
  EXPECT_EQ(runCompanion(help, "9.8.7"), 0);
  EXPECT_EQ(help.output, companionHelpText());

  // In a command text the same word is a path, and the command's refusal
  // reaches the host's end with its status.
  FakeCompanionHost command({"/C", "del --help"});
  EXPECT_EQ(runCompanion(command, "9.8.7"), 1);
  EXPECT_EQ(command.output, "");
  // Stops the test when finish was not called, since the lines below read the optional's value.
  ASSERT_TRUE(command.finished);
  EXPECT_EQ(command.finished->first, 1);
  // The fixed beginning is compared and the reason after the last colon is left open.
  EXPECT_EQ(command.finished->second.rfind("darvelo-cmd: del: --help: ", 0), 0u) << command.finished->second;
}

}  // namespace
}  // namespace darvelo
