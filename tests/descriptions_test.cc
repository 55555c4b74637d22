// The descriptions that follow their files, on real boards with the real
// programs: nights of uploads sorted by the nightly recipe (run again while it
// ends 3), a long description file worked through by repeated runs, and runs
// killed at any moment of the update: every upload ends in its category, and
// every line of a moved upload in its category's description file, once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/upload_board.h"

namespace darvelo::testing {
namespace {

namespace fs = std::filesystem;

const char* const kCodes[] = {"GAM", "TXT", "PIC"};
const std::string kAside = "README.NOW The sysop's notes, in no category NOT\r\n";

// A board with three categories whose description file also holds a line
// that matches none; each third upload's description has a second line.
class DescriptionBoard {
 public:
  DescriptionBoard() {
    for (const char* code : kCodes) board.addDestination(std::string("c") + code, code);
    board.writeSortTable();
    board.writeDescription(kAside);
  }

  /// `count` new uploads, their lines added at the end of the description file as a board adds them.
  void upload(int count) {
    std::string lines = readWholeFile(board.descriptionFile()).value_or("");
    for (int i = 0; i < count; ++i, ++made_) {
      const Upload u{"U" + std::to_string(1000 + made_) + ".ZIP", kCodes[made_ % 3],
                     patternBytes(static_cast<std::uint64_t>(made_), 100 + static_cast<std::size_t>(made_) * 7)};
      board.addUpload(u);
      lines += descriptionOf(u);
    }
    std::ofstream(board.descriptionFile(), std::ios::binary | std::ios::trunc) << lines;
  }

  /// The description of `u`: its line, and for each third one a continuation line.
  std::string descriptionOf(const Upload& u) const {
    const std::size_t index = static_cast<std::size_t>(std::stoi(u.name.substr(1, 4)) - 1000);
    return UploadBoard::descriptionLine(u) + (index % 3 == 0 ? "             | more about " + u.name + "\r\n" : "");
  }

  fs::path categoryOf(const Upload& u) const { return board.root() / (std::string("c") + u.code); }

  /// Runs darvelo with `arguments` while it ends 3, at most `limit` times; the statuses.
  std::vector<int> runWhileThree(const std::vector<std::string>& arguments, int limit = 20) const {
    std::vector<int> statuses;
    do {
      const ProgramResult run = board.run(arguments);
      statuses.push_back(run.exitStatus);
      if (run.exitStatus != 0 && run.exitStatus != 3) ADD_FAILURE() << run.exitStatus << "\n" << run.errors;
    } while (statuses.back() == 3 && static_cast<int>(statuses.size()) < limit);
    return statuses;
  }

  /// What is wrong: an upload not whole in its category alone, or not at all;
  /// a description not in its category's file exactly once, or anywhere else;
  /// the other line not in the upload description file once; any other file.
  /// With `sorted` false, an upload may still wait in the upload directory
  /// with its description there.
  std::string faults(bool sorted) const {
    std::string faults;
    std::map<fs::path, std::string> texts;
    texts[board.descriptionFile()] = readWholeFile(board.descriptionFile()).value_or("");
    for (const char* code : kCodes) {
      const fs::path file = board.root() / (std::string("c") + code) / "FILES.BBS";
      texts[file] = readWholeFile(file).value_or("");
    }
    auto count = [](const std::string& text, const std::string& part) {
      int n = 0;
      for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
      return n;
    };
    std::size_t described = kAside.size();
    for (const Upload& u : board.uploadList()) {
      const UploadPlace place = placeOf(board, u);
      const bool moved = place.inDestination == u.bytes && !place.inUploads;
      // A run killed between a copy and its del leaves the upload whole in both places.
      const bool waiting =
          !sorted && place.inUploads == u.bytes && (!place.inDestination || place.inDestination == u.bytes);
      if (!moved && !waiting) faults += u.name + " is not whole in one place\n";
      const fs::path home = moved ? categoryOf(u) / "FILES.BBS" : board.descriptionFile();
      const std::string description = descriptionOf(u);
      described += description.size();
      int found = 0;
      for (const auto& [file, text] : texts) {
        const int n = count(text, description);
        found += n;
        // A run killed during the update may leave a moved upload's description in both files.
        const bool allowed = file == home ? n == 1 || (!sorted && n == 0)
                                          : n == 0 || (!sorted && moved && n == 1 && file == board.descriptionFile());
        if (!allowed) faults += u.name + "'s description is " + std::to_string(n) + " times in " + file.string() + "\n";
      }
      if (found == 0) faults += u.name + "'s description is lost\n";
    }
    if (count(texts[board.descriptionFile()], kAside) != 1) faults += "the other line is not in its place once\n";
    std::size_t total = 0;
    for (const auto& [file, text] : texts) total += text.size();
    if (sorted && total != described) faults += "the description files hold other bytes too\n";
    // Nothing else is left on the board: no new file of an update cut short.
    for (const fs::directory_entry& entry : fs::directory_iterator(board.uploads())) {
      const std::string name = entry.path().filename().string();
      const bool upload = std::any_of(board.uploadList().begin(), board.uploadList().end(),
                                      [&](const Upload& u) { return u.name == name; });
      if (sorted && name != "FILES.BBS" && !upload) faults += "left in the upload directory: " + name + "\n";
    }
    return faults;
  }

  UploadBoard board;

 private:
  int made_ = 0;
};

// The nightly recipe, four nights: 30 uploads, then a few, a few, none. Each
// night ends 0, and every description is where its upload is.
TEST(MovedDescriptions, FourNightsInARow) {
  DescriptionBoard b;
  const int uploads[] = {30, 3, 5, 0};
  for (int night = 0; night < 4; ++night) {
    SCOPED_TRACE("night " + std::to_string(night + 1));
    b.upload(uploads[night]);
    const std::vector<int> statuses = b.runWhileThree({"--move-descriptions"});
    EXPECT_EQ(statuses.back(), 0);
    if (night == 0) {
      EXPECT_EQ(statuses, (std::vector<int>{3, 0})) << "25 moves, then the other 5";
    }
    EXPECT_EQ(b.faults(true), "");
    EXPECT_EQ(readWholeFile(b.board.descriptionFile()), kAside);
  }
}

// 60 uploads on one night: the recipe runs it again while it ends 3, and
// all of them are sorted that night, with their lines moved or without.
TEST(MovedDescriptions, SixtyUploadsAreSortedTheSameNight) {
  for (const bool moving : {true, false}) {
    SCOPED_TRACE(moving ? "with --move-descriptions" : "lines left in place");
    DescriptionBoard b;
    b.upload(60);
    const std::vector<int> statuses =
        b.runWhileThree(moving ? std::vector<std::string>{"--move-descriptions"} : std::vector<std::string>{});
    EXPECT_EQ(statuses, (std::vector<int>{3, 3, 0})) << "25 moves, 25 more, the last 10";
    for (const Upload& u : b.board.uploadList()) {
      EXPECT_FALSE(placeOf(b.board, u).inUploads) << u.name << " is still in the upload directory";
    }
    if (moving) {
      EXPECT_EQ(b.faults(true), "");
    }
  }
}

// 150 lines: a run reads 101 of them; the lines of the sorted uploads leave,
// so that each run reads further, and repeated runs work the file through.
TEST(MovedDescriptions, ALongDescriptionFileIsWorkedThroughByRepeatedRuns) {
  DescriptionBoard b;
  // 150 lines: 100 uploads, a third with a continuation line, and the other line.
  b.upload(100);
  ASSERT_GE(std::count(b.board.description()->begin(), b.board.description()->end(), '\n'), 1);
  const std::vector<int> statuses = b.runWhileThree({"--move-descriptions"});
  EXPECT_EQ(statuses.back(), 0);
  EXPECT_EQ(statuses, (std::vector<int>{3, 3, 3, 0})) << "three runs of 25 moves, then the last 25";
  EXPECT_EQ(b.faults(true), "");
  // Without the option the lines stay: each run meets the same first 101 lines.
  DescriptionBoard plain;
  plain.upload(100);
  for (int run = 0; run < 3; ++run) EXPECT_EQ(plain.board.run().exitStatus, 3);
  EXPECT_EQ(plain.board.run().exitStatus, 1) << "the lines read are all sorted: no move is tried";
  EXPECT_TRUE(placeOf(plain.board, plain.board.uploadList().back()).inUploads)
      << "the uploads listed after the 101st line wait for good";
}

// A dry run changes no file, and says what would keep the lines where they are.
TEST(MovedDescriptions, ADryRunChangesNoFile) {
  DescriptionBoard b;
  b.upload(4);
  const std::string before = *readWholeFile(b.board.descriptionFile());
  const ProgramResult run = b.board.run({"--move-descriptions", "-n"});
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(readWholeFile(b.board.descriptionFile()), before);
  EXPECT_EQ(b.faults(false), "");
  for (const char* code : kCodes) EXPECT_FALSE(fs::exists(b.board.root() / (std::string("c") + code) / "FILES.BBS"));
  {
    // Held open for writing, as by a board that takes an upload right now.
    std::ofstream writer(b.board.descriptionFile(), std::ios::binary | std::ios::app);
    const ProgramResult held = b.board.run({"--move-descriptions", "--dry-run"});
    EXPECT_NE(held.errors.find(": --move-descriptions would leave the lines of sorted uploads in it: another process "
                               "holds it open for writing; run again when it is closed\n"),
              std::string::npos)
        << held.errors;
    // The real run moves the uploads and keeps their lines, which the next run moves.
    const ProgramResult real = b.board.run({"--move-descriptions"});
    EXPECT_EQ(real.exitStatus, 0);
    EXPECT_NE(real.errors.find("another process holds it open for writing"), std::string::npos) << real.errors;
  }
  EXPECT_EQ(b.board.run({"--move-descriptions"}).exitStatus, 0);
  EXPECT_EQ(b.faults(true), "");
}

// Another user's upload description file, without CAP_LEASE: nothing can
// tell that no one writes it, so its lines stay (the categories take none),
// and a line says why and what to do; a dry run says so beforehand. Run as
// the file's owner, the next run moves them.
TEST(MovedDescriptions, AnotherUsersDescriptionFileKeepsItsLines) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: it runs darvelo as another user";
  constexpr uid_t kNobody = 65534;
  DescriptionBoard b;
  b.upload(2);
  const fs::path root = b.board.root();
  // The programs where that user reaches them, side by side.
  fs::create_directories(root / "bin");
  for (const char* program : {"darvelo", "darvelo-cmd"})
    fs::copy_file(binaryDirectory() / program, root / "bin" / program);
  fs::create_directories(runtimeDirectoryOf(root));
  ASSERT_EQ(::chown(runtimeDirectoryOf(root).c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  for (const char* directory : {"up", "cGAM", "cTXT", "cPIC"}) ASSERT_EQ(::chmod((root / directory).c_str(), 0777), 0);
  for (const Upload& u : b.board.uploadList())
    ASSERT_EQ(::chown((b.board.uploads() / u.name).c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(b.board.descriptionFile().c_str(), 0666), 0);
  const std::string before = *readWholeFile(b.board.descriptionFile());
  auto asNobody = [&](std::vector<std::string> arguments) {
    Launch launch = b.board.launch(arguments);
    launch.argv[0] = (root / "bin" / "darvelo").string();
    launch.beforeExec = [] { return ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0; };
    return runProgram(launch);
  };
  const std::string why =
      "no lease can be taken on it to tell that no process writes it (Permission denied): run darvelo as the "
      "file's owner or with CAP_LEASE\n";

  const ProgramResult dry = asNobody({"--move-descriptions", "-n"});
  EXPECT_EQ(dry.exitStatus, 0) << dry.errors;
  EXPECT_NE(dry.errors.find(": --move-descriptions would leave the lines of sorted uploads in it: " + why),
            std::string::npos)
      << dry.errors;

  const ProgramResult run = asNobody({"--move-descriptions"});
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_NE(run.errors.find(": the descriptions of lines 2, 4 stay in it: " + why), std::string::npos) << run.errors;
  EXPECT_EQ(readWholeFile(b.board.descriptionFile()), before);
  for (const Upload& u : b.board.uploadList()) EXPECT_FALSE(fs::exists(b.categoryOf(u) / "FILES.BBS"));
  EXPECT_EQ(b.faults(false), "");

  const ProgramResult owner = b.board.run({"--move-descriptions"});
  EXPECT_EQ(owner.exitStatus, 0) << owner.errors;
  // The one line told is that of the sysop's notes, whose code the table does not route.
  EXPECT_EQ(owner.errors.find('\n'), owner.errors.size() - 1) << owner.errors;
  EXPECT_NE(owner.errors.find("FILES.BBS: 1 line for NOT, which sort.dat does not name, counts toward the 101-line "
                              "limit: add an entry for NOT or take those lines out\n"),
            std::string::npos)
      << owner.errors;
  EXPECT_EQ(b.faults(true), "");
}

// Runs killed after random moments, many of them inside the update of the
// description files; after one clean run, no line is lost or doubled. Every
// other board was sorted already by a run without the option, so that its
// runs do little but the update.
TEST(MovedDescriptions, KilledRunsLoseAndDoubleNoLine) {
  becomeSubreaper();
  std::mt19937_64 random(20261224);
  // How long a whole run takes here, with the moves and with the update alone.
  std::chrono::microseconds whole[2];
  for (int sortedFirst = 0; sortedFirst < 2; ++sortedFirst) {
    DescriptionBoard timing;
    timing.upload(12);
    if (sortedFirst == 1) {
      EXPECT_EQ(timing.board.run().exitStatus, 0);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(timing.board.run({"--move-descriptions"}).exitStatus, 0);
    whole[sortedFirst] =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  }
  int landed = 0;
  int midUpdate = 0;  // kills that left some descriptions in a category's file and some moved one in the upload file
  for (int round = 0; round < 40 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    DescriptionBoard b;
    b.upload(12);
    const int sortedFirst = round % 2;
    if (sortedFirst == 1) {
      EXPECT_EQ(b.board.run().exitStatus, 0);
    }
    std::uniform_int_distribution<std::int64_t> moment(0, whole[sortedFirst].count());
    for (int kill = 0; kill < 3; ++kill) {
      ChildProcess run(b.board.launch({"--move-descriptions"}));
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      run.kill();
      if (run.wait().exitStatus == 128 + SIGKILL) ++landed;
      reapAllChildren();
      EXPECT_EQ(b.faults(false), "") << "after kill " << kill;
      const std::string left = readWholeFile(b.board.descriptionFile()).value_or("");
      bool inCategory = false;
      bool movedButListed = false;
      for (const Upload& u : b.board.uploadList()) {
        const bool there =
            readWholeFile(b.categoryOf(u) / "FILES.BBS").value_or("").find(b.descriptionOf(u)) != std::string::npos;
        inCategory = inCategory || there;
        movedButListed = movedButListed || (!placeOf(b.board, u).inUploads &&
                                            left.find(b.descriptionOf(u)) != std::string::npos && there);
      }
      if (inCategory && movedButListed) ++midUpdate;
    }
    EXPECT_EQ(b.runWhileThree({"--move-descriptions"}).back(), 0);
    EXPECT_EQ(b.faults(true), "");
    EXPECT_EQ(readWholeFile(b.board.descriptionFile()), kAside);
  }
  std::cout << "kills that ended a run: " << landed << " of 120, between a category's file and the upload "
            << "description file: " << midUpdate << "\n";
  EXPECT_GT(landed, 30) << "most kills must end a run that was still going";
  EXPECT_GT(midUpdate, 0) << "no kill came between the writes of the update";
}

}  // namespace
}  // namespace darvelo::testing
