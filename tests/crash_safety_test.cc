// Runs of a full board (25 moves) killed with SIGKILL at random moments (in
// turn the darvelo process itself, the darvelo-cmd that carries out a move, or
// that darvelo-cmd and then darvelo), and after each kill the board checked:
// no upload lost or truncated, no temporary of any name left over; then a
// second run that finishes every move, the interrupted ones among them.
//
// DARVELO_CRASH_RUNS sets the number of runs (20 unless set), and
// DARVELO_CRASH_SEED the seed of the uploads' bytes and the kill moments; a
// failure names the seed and the run, so that its board and delays come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "testing/pause_points.h"
#include "testing/upload_board.h"
#include "textio/held_upload_name.h"

namespace darvelo::testing {
namespace {

constexpr int kDefaultRuns = 20;
constexpr std::uint64_t kDefaultSeed = 0x5AFE0025;
constexpr std::size_t kMiB = std::size_t{1} << 20;

// The sizes of the 25 uploads: the edges of pages and copy buffers, and a
// few of one to eight MiB so that kills land inside a copy.
const std::size_t kUploadSizes[] = {
    1,      7,      511,    512,    4095,   4096,     4097, 8191,     65536,         65537,        99991,
    131077, 250000, 333333, 500000, 777777, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 17, 5 * kMiB - 1, 8 * kMiB,
    20000,  3000,   42,
};
constexpr int kUploadCount = static_cast<int>(std::size(kUploadSizes));
static_assert(kUploadCount == 25, "a full board is the most moves one run makes");

const char* const kCodes[] = {"GAM", "TXT", "PIC"};

std::uint64_t numberFromEnvironment(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 0);
}

// A board with three destinations and 25 uploads whose bytes come from `seed`.
void fillBoard(UploadBoard& board, std::uint64_t seed) {
  board.addDestination("games", kCodes[0]);
  board.addDestination("text", kCodes[1]);
  board.addDestination("pics", kCodes[2]);
  for (int i = 0; i < kUploadCount; ++i) {
    const std::string number = (i < 9 ? "0" : "") + std::to_string(i + 1);
    board.addUpload({"UPLD" + number + ".ZIP", kCodes[i % 3],
                     patternBytes(seed * 1000 + static_cast<std::uint64_t>(i), kUploadSizes[i])});
  }
  board.writeTables();
}

// What one killed run did.
struct KillOutcome {
  bool landed = false;  // the signal ended a process that was still running
  int darveloStatus = -1;
};

// Kills darvelo after `delay`.
KillOutcome killDarvelo(ChildProcess& run, std::chrono::microseconds delay) {
  std::this_thread::sleep_for(delay);
  KillOutcome outcome;
  run.kill();
  outcome.darveloStatus = run.wait().exitStatus;
  // Not when darvelo had just ended by itself (a process not yet reaped takes
  // the signal but is not ended by it).
  outcome.landed = outcome.darveloStatus == 128 + SIGKILL;
  return outcome;
}

// The command line of process `pid` with its words joined by blanks; empty
// when it has ended.
std::string commandLineOf(pid_t pid) {
  std::string words = readWholeFile("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  for (char& c : words) c = c == '\0' ? ' ' : c;
  return words;
}

// Whether process `pid` runs darvelo-cmd. Other children of darvelo are left
// alone: one not yet through its exec, and the helper that a sanitizer build
// clones for its leak check at exit (killing that one hangs darvelo).
bool runsInterpreter(pid_t pid) {
  return readWholeFile("/proc/" + std::to_string(pid) + "/comm").value_or("") == "darvelo-cmd\n";
}

// After `delay`, kills darvelo's interpreter a moment drawn from `extra` after
// it is seen; when that one has ended before, the next one, until a kill lands
// or darvelo ends. With `thenDarvelo`, darvelo is killed right after it, as when
// the whole session goes.
KillOutcome killInterpreter(ChildProcess& run, std::chrono::microseconds delay,
                            const std::function<std::chrono::microseconds()>& extra, bool thenDarvelo,
                            std::string* killedCommand) {
  std::this_thread::sleep_for(delay);
  KillOutcome outcome;
  while (!outcome.landed && !run.ended()) {
    const std::vector<pid_t> children = run.children();
    if (children.empty()) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      continue;
    }
    // The handle first: the checks and the kill then concern this one process.
    const ProcessHandle child(children.front());
    std::this_thread::sleep_for(extra());
    if (!runsInterpreter(children.front())) continue;
    *killedCommand = commandLineOf(children.front());
    outcome.landed = !killedCommand->empty() && child.kill();
  }
  if (thenDarvelo) run.kill();
  outcome.darveloStatus = run.wait().exitStatus;
  return outcome;
}

// How long one whole run of the board takes here; the kill moments are spread over it.
std::chrono::microseconds timeOfAWholeRun(std::uint64_t seed) {
  UploadBoard board;
  fillBoard(board, seed);
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult run = board.run();
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
  EXPECT_EQ(joinLines(boardFaults(board, false)), "");
  for (const auto& upload : board.uploadList()) {
    EXPECT_FALSE(placeOf(board, upload).inUploads) << upload.name << " was moved by an uninterrupted run";
  }
  return took;
}

TEST(CrashSafety, KilledRunsLoseNoUploadAndASecondRunFinishes) {
  const int runs = static_cast<int>(numberFromEnvironment("DARVELO_CRASH_RUNS", kDefaultRuns));
  const std::uint64_t seed = numberFromEnvironment("DARVELO_CRASH_SEED", kDefaultSeed);
  SCOPED_TRACE("DARVELO_CRASH_SEED=" + std::to_string(seed) + " DARVELO_CRASH_RUNS=" + std::to_string(runs));
  becomeSubreaper();

  // The shortest of three whole runs: a run slowed by a busy machine would
  // put most kill moments after the end.
  std::chrono::microseconds whole = timeOfAWholeRun(seed);
  for (int i = 0; i < 2; ++i) whole = std::min(whole, timeOfAWholeRun(seed));
  ASSERT_FALSE(HasFailure());

  int darveloKills = 0;
  int interpreterKills = 0;
  int copiesKilled = 0;
  int leftInBothPlaces = 0;
  for (int r = 0; r < runs && !HasFailure(); ++r) {
    const std::uint64_t runSeed = seed + static_cast<std::uint64_t>(r);
    SCOPED_TRACE("run " + std::to_string(r) + " (seed " + std::to_string(runSeed) + ")");
    std::mt19937_64 random(runSeed);
    UploadBoard board;
    fillBoard(board, runSeed);

    // A moment up to a little past the end of a whole run; for an
    // interpreter, a moment within its copy of up to eight MiB.
    std::uniform_int_distribution<std::int64_t> moment(0, whole.count() * 6 / 5);
    std::uniform_int_distribution<std::int64_t> withinCommand(0, 1500);
    const std::chrono::microseconds delay(moment(random));
    auto extra = [&] { return std::chrono::microseconds(withinCommand(random)); };

    KillOutcome outcome;
    {
      ChildProcess run(board.launch());
      // Runs take turns: darvelo killed; its interpreter killed; both.
      const bool interpreter = r % 3 != 0;
      const bool both = r % 3 == 2;
      std::string killedCommand;
      outcome = interpreter ? killInterpreter(run, delay, extra, both, &killedCommand) : killDarvelo(run, delay);
      if (outcome.landed) ++(interpreter ? interpreterKills : darveloKills);
      // A run that ended before its kill moment took less than the delay.
      if (!interpreter && !outcome.landed) whole = std::min(whole, delay);
      if (outcome.landed && killedCommand.find(" copy ") != std::string::npos) ++copiesKilled;
      if (interpreter && !both) {
        // darvelo saw its interpreter die, counted that move as not made and
        // went on to its normal end. A kill that reached an interpreter which
        // had just finished (not yet reaped) ended nothing: then every move was made.
        if (outcome.landed) {
          EXPECT_TRUE(outcome.darveloStatus == 2 || outcome.darveloStatus == 0)
              << outcome.darveloStatus << run.output() << run.errors();
        } else {
          EXPECT_EQ(outcome.darveloStatus, 0) << run.output() << run.errors();
        }
      } else {
        EXPECT_TRUE(outcome.darveloStatus == 0 || outcome.darveloStatus == 2 || outcome.darveloStatus == 128 + SIGKILL)
            << outcome.darveloStatus << run.output() << run.errors();
      }
    }
    // An interpreter whose darvelo was killed goes on to its end; the board is
    // looked at only after it.
    reapAllChildren();

    const std::vector<std::string> afterKill = boardFaults(board, false);
    EXPECT_TRUE(afterKill.empty()) << "after the kill:\n" << joinLines(afterKill);
    std::set<std::string> inBothPlaces;
    int movedAlready = 0;
    for (const auto& upload : board.uploadList()) {
      const UploadPlace place = placeOf(board, upload);
      if (place.inUploads && place.inDestination) inBothPlaces.insert(upload.name);
      if (!place.inUploads) ++movedAlready;
    }
    leftInBothPlaces += static_cast<int>(inBothPlaces.size());

    // The second run makes every move: an upload in both places (copied, its
    // delete never run) finds its bytes in place, and its delete runs. An
    // upload the first run moved whole is still described, but sorted
    // already: passed over, so the second run ends as a whole night's would.
    const ProgramResult second = board.run();
    EXPECT_EQ(second.exitStatus, 0) << second.output << second.errors;
    int progressLines = 0;
    for (std::size_t at = second.output.find("Moving   "); at != std::string::npos;
         at = second.output.find("Moving   ", at + 1)) {
      ++progressLines;
    }
    EXPECT_EQ(progressLines, kUploadCount - movedAlready) << "no progress line for an upload sorted already";
    const std::vector<std::string> afterSecond = boardFaults(board, false);
    EXPECT_TRUE(afterSecond.empty()) << "after the second run:\n" << joinLines(afterSecond);
    for (const auto& upload : board.uploadList()) {
      const UploadPlace place = placeOf(board, upload);
      EXPECT_TRUE(place.inDestination == upload.bytes) << upload.name << " is not complete in its destination";
      EXPECT_FALSE(place.inUploads.has_value()) << upload.name << " is still in the upload directory"
                                                << (inBothPlaces.count(upload.name) ? " (it was in both places)" : "");
    }
  }

  std::cout << "runs: " << runs << ", whole run: " << whole.count()
            << " us at the end, darvelo killed: " << darveloKills << ", darvelo-cmd killed: " << interpreterKills
            << " (" << copiesKilled << " in a copy)"
            << ", uploads left in both places: " << leftInBothPlaces << " (each finished by the second run)\n";
  if (runs >= 10 && !HasFailure()) {
    EXPECT_GT(darveloKills, 0) << "no kill of darvelo landed while it ran";
    EXPECT_GT(interpreterKills, 0) << "no kill of darvelo-cmd landed while it ran";
  }
}

// Two uploads of one category, FIRST.ZIP and SECOND.ZIP, of bytes of `seed`, on `board`, its tables written.
std::pair<Upload, Upload> twoUploads(UploadBoard& board, std::uint64_t seed) {
  board.addDestination("games", "GAM");
  const Upload first{"FIRST.ZIP", "GAM", patternBytes(seed, 70'000)};
  const Upload second{"SECOND.ZIP", "GAM", patternBytes(seed + 1, 30'000)};
  board.addUpload(first);
  board.addUpload(second);
  board.writeTables();
  return {first, second};
}

// darvelo-cmd killed between taking an upload's name away and removing it
// (held there by a library preloaded into it, tests/pause_shim.cc) leaves the
// upload whole under a hidden name of its own. The next run's first command in
// the upload directory finishes that del, and darvelo takes that for no entry
// a del took: the run moves the rest, ends 0, and the board is whole.
TEST(CrashSafety, ADelKilledWhileItHeldItsUploadIsFinishedByTheNextRun) {
  UploadBoard board;
  const auto [first, second] = twoUploads(board, 1);
  const std::string state = runtimeDirectoryOf(board.root()).string();
  auto companion = [&](const std::string& text) {
    return Launch{{(binaryDirectory() / "darvelo-cmd").string(), "/C", text},
                  {{"XDG_RUNTIME_DIR", state}, {"STATE_DIRECTORY", state}},
                  board.root(),
                  "/dev/null",
                  {}};
  };
  ASSERT_EQ(runProgram(companion("copy up/FIRST.ZIP games")).exitStatus, 0);
  const PausePoints pauses(DARVELO_PAUSE_SHIM);
  Launch del = companion("del up/FIRST.ZIP");
  del.environment.merge(pauses.environment(".darvelo-cmd-held.*"));
  {
    ChildProcess killed(del);
    ASSERT_TRUE(pauses.reached(killed, 1)) << killed.wait().errors;
    ASSERT_TRUE(killed.kill());
    killed.wait();
  }
  std::vector<std::string> held;
  for (const std::string& name : entryNames(board.uploads())) {
    if (isHeldUploadName(name)) held.push_back(name);
  }
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(readWholeFile(board.uploads() / held.front()) == first.bytes) << "the held upload is not whole";

  const ProgramResult run = board.run();
  EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(joinLines(boardFaults(board, false)), "");
  EXPECT_EQ(entryNames(board.uploads()), std::vector<std::string>{"FILES.BBS"});
  for (const Upload& upload : {first, second}) {
    EXPECT_TRUE(readWholeFile(board.destinationOf(upload) / upload.name) == upload.bytes) << upload.name;
  }
}

// A sort through the companion has it tidy its records at the start, so that
// the record of an upload removed by hand (or of a del cut before it forgot
// it) goes even when the run copies nothing there (here: none at all, the
// description file emptied), while the record of a move still to be finished
// (its upload there, its copy in place) stays. A dry run, TEST and another
// interpreter leave both.
TEST(CrashSafety, ASortThatCopiesNothingStillForgetsTheRecordsOfGoneUploads) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    bool otherInterpreter;
    std::size_t recordsLeft;
  } cases[] = {
      {"a sort", {}, false, 1},
      {"a dry run", {"-n"}, false, 2},
      {"TEST", {"TEST"}, false, 2},
      {"a sort through another interpreter", {}, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploadBoard board;
    twoUploads(board, 2);
    const std::string state = runtimeDirectoryOf(board.root()).string();
    for (const char* text : {"copy up/FIRST.ZIP games", "copy up/SECOND.ZIP games"}) {
      const Launch copy{{(binaryDirectory() / "darvelo-cmd").string(), "/C", text},
                        {{"XDG_RUNTIME_DIR", state}, {"STATE_DIRECTORY", state}},
                        board.root(),
                        "/dev/null",
                        {}};
      ASSERT_EQ(runProgram(copy).exitStatus, 0);
    }
    ASSERT_EQ(entryNames(state).size(), 2u);
    std::filesystem::remove(board.uploads() / "FIRST.ZIP");
    board.writeDescription("");
    TempTree tools;
    Launch run = board.launch(c.arguments);
    if (c.otherInterpreter) {
      tools.file("other", "#!/bin/sh\nexec '" + (binaryDirectory() / "darvelo-cmd").string() + "' \"$@\"\n");
      std::filesystem::permissions(tools.path("other"), std::filesystem::perms::owner_all);
      run.environment["COMSPEC"] = tools.path("other");
    }
    const ProgramResult sorted = runProgram(run);
    EXPECT_EQ(sorted.exitStatus, 0) << sorted.errors;
    EXPECT_EQ(entryNames(state).size(), c.recordsLeft);
  }
}

// A writer that opens an upload in the moment before darvelo-cmd's del takes
// its name away (the del held there by the preloaded library) keeps every
// byte: the upload is back under its name with them, the move is not made and
// said so, and the rest of the board is moved.
TEST(CrashSafety, AWriterInTheDelsLastMomentKeepsEveryByteOfTheUpload) {
  UploadBoard board;
  const auto [first, second] = twoUploads(board, 3);
  const std::string written = "written while the del ran\r\n";
  const PausePoints pauses(DARVELO_PAUSE_SHIM);
  Launch launch = board.launch();
  launch.environment.merge(pauses.environment(first.name));
  ChildProcess run(launch);
  ASSERT_TRUE(pauses.reached(run, 1)) << run.wait().errors;
  std::ofstream(board.uploads() / first.name, std::ios::binary | std::ios::app) << written;
  pauses.letGo(1);
  const ProgramResult& ended = run.wait();

  EXPECT_EQ(ended.exitStatus, 2) << ended.output << ended.errors;
  EXPECT_NE(ended.errors.find("Opened for writing while it was being removed: not deleted"), std::string::npos)
      << ended.errors;
  EXPECT_TRUE(readWholeFile(board.uploads() / first.name) == first.bytes + written) << "the upload lost bytes";
  EXPECT_TRUE(readWholeFile(board.destinationOf(first) / first.name) == first.bytes);
  EXPECT_TRUE(readWholeFile(board.destinationOf(second) / second.name) == second.bytes);
  EXPECT_EQ(entryNames(board.uploads()), (std::vector<std::string>{"FILES.BBS", first.name}));
}

}  // namespace
}  // namespace darvelo::testing
