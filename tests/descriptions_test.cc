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
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/scoped_mount.h"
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

  /// Every upload sorted, by a run without the option, and its description
  /// added to its category's file, as a run killed before it replaced the
  /// upload description file leaves them.
  void sortAsACutShortUpdateLeftIt() {
    EXPECT_EQ(board.run().exitStatus, 0);
    for (const Upload& u : board.uploadList()) {
      std::ofstream(categoryOf(u) / "FILES.BBS", std::ios::binary | std::ios::app) << descriptionOf(u);
    }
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
  /// with its description there (and, when its copy is whole in its category
  /// already, in the category's file too: a move whose del did not run or
  /// was refused), and a moved upload's description may be in both files (a
  /// run ended between the two writes of the update).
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
      const std::string description = descriptionOf(u);
      described += description.size();
      const fs::path category = categoryOf(u) / "FILES.BBS";
      const int inCategory = count(texts[category], description);
      const int inUploads = count(texts[board.descriptionFile()], description);
      int elsewhere = 0;
      for (const auto& [file, text] : texts) {
        if (file != category && file != board.descriptionFile()) elsewhere += count(text, description);
      }
      const bool copied = place.inDestination == u.bytes;
      const bool right = moved ? (inCategory == 1 && inUploads == 0) || (!sorted && inCategory == 1 && inUploads == 1)
                               : inUploads == 1 && (inCategory == 0 || (copied && inCategory == 1));
      if (inCategory + inUploads + elsewhere == 0) {
        faults += u.name + "'s description is lost\n";
      } else if (!right || elsewhere != 0) {
        faults += u.name + "'s description is " + std::to_string(inCategory) + " times in its category's file, " +
                  std::to_string(inUploads) + " times in the upload description file, " + std::to_string(elsewhere) +
                  " times elsewhere\n";
      }
    }
    if (count(texts[board.descriptionFile()], kAside) != 1) faults += "the other line is not in its place once\n";
    std::size_t total = 0;
    for (const auto& [file, text] : texts) total += text.size();
    if (sorted && total != described) faults += "the description files hold other bytes too\n";
    // Nothing else is left on the board: no new file of an update cut short.
    for (const char* directory : {"up", "cGAM", "cTXT", "cPIC"}) {
      for (const fs::directory_entry& entry : fs::directory_iterator(board.root() / directory)) {
        const std::string name = entry.path().filename().string();
        const bool upload = std::any_of(board.uploadList().begin(), board.uploadList().end(),
                                        [&](const Upload& u) { return u.name == name; });
        if (sorted && name != "FILES.BBS" && !upload)
          faults += "left in " + std::string(directory) + ": " + name + "\n";
      }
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

  // The categories take the lines all the same, so that the first run that
  // can replace the file takes them out of it.
  // No later run mends that by itself: the night ends 2, so that a scheduler hears of it.
  const ProgramResult run = asNobody({"--move-descriptions"});
  EXPECT_EQ(run.exitStatus, 2) << run.errors;
  EXPECT_NE(run.errors.find(": the descriptions of lines 2, 4 stay in it: " + why.substr(0, why.size() - 1) +
                            " (they are in their categories' files already; once that is mended, a run takes them "
                            "out)\n"),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(readWholeFile(b.board.descriptionFile()), before);
  for (const Upload& u : b.board.uploadList()) {
    EXPECT_EQ(readWholeFile(b.categoryOf(u) / "FILES.BBS"), b.descriptionOf(u));
  }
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

// One upload, U.ZIP, for the category cGAM, on a board whose description
// file a test writes.
struct OneUpload {
  explicit OneUpload(bool uploaded = true) : category(board.addDestination("cGAM", "GAM")) {
    board.writeSortTable();
    if (uploaded) {
      board.addUpload(u);
    } else {
      // Moved into its category by an earlier run.
      std::ofstream(category / u.name, std::ios::binary) << u.bytes;
    }
  }
  std::string line() const { return UploadBoard::descriptionLine(u); }
  fs::path categoryFile() const { return category / "FILES.BBS"; }

  UploadBoard board;
  Upload u{"U.ZIP", "GAM", patternBytes(7, 300)};
  fs::path category;
  ScopedMount mount;  // goes before the board
};

struct ExactlyOnceCase {
  const char* name;
  bool uploaded;                                 // U.ZIP in the upload directory; else in its category already
  std::function<std::string(OneUpload&)> setUp;  // writes the files; the upload description file's bytes
  std::function<std::string(const OneUpload&)> uploadsAfter;
  std::function<std::optional<std::string>(const OneUpload&)> categoryAfter;  // nullopt: no regular file there
  std::string told;  // a part of the line standard error has at each of two runs; empty: nothing
};

const std::string kV1 = "             | v1: the first of it\r\n";
const std::string kV2 = "             | v2: now with levels\r\n";

std::string written(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  return bytes;
}

// What each description line needs to be where it belongs exactly once, on
// real files, run after run: the whole description compared, no line added to
// a file that is the upload description file or has a second name, the line
// of an upload sorted earlier moved only when its category's file holds it,
// and what no run mends told every time with what to fix.
TEST(MovedDescriptions, EveryDescriptionLineIsWhereItBelongsExactlyOnce) {
  auto none = [](const OneUpload&) { return std::string(); };
  auto lineOnly = [](const OneUpload& b) { return b.line(); };
  auto noFile = [](const OneUpload&) { return std::optional<std::string>(); };
  auto lineThere = [](const OneUpload& b) { return std::optional<std::string>(b.line()); };
  const std::string lasting = "; once that is mended, copy these descriptions into it by hand";
  const ExactlyOnceCase cases[] = {
      {"a first line its category's file holds under other continuation lines: the new description is added", true,
       [](OneUpload& b) {
         written(b.categoryFile(), b.line() + kV1);
         return written(b.board.descriptionFile(), b.line() + kV2);
       },
       none, [](const OneUpload& b) { return std::optional<std::string>(b.line() + kV1 + b.line() + kV2); }, ""},
      {"the category's file a second name of the upload description file: nothing doubled", true,
       [](OneUpload& b) {
         written(b.board.descriptionFile(), b.line() + kAside);
         fs::create_hard_link(b.board.descriptionFile(), b.categoryFile());
         return b.line() + kAside;
       },
       [](const OneUpload& b) { return b.line() + kAside; },
       [](const OneUpload& b) { return std::optional<std::string>(b.line() + kAside); },
       "it has 2 names (hard links), and a new file in its place would leave its old lines under the other: leave it "
       "one\n"},
      {"the category's file a symbolic link", true,
       [](OneUpload& b) {
         written(b.board.root() / "notes.bbs", "N\r\n");
         fs::create_symlink("../notes.bbs", b.categoryFile());
         return written(b.board.descriptionFile(), b.line());
       },
       lineOnly, noFile,
       "FILES.BBS: it is a symbolic link, which is not followed there: put the file it names in its place" + lasting},
      {"the category's file a FIFO", true,
       [](OneUpload& b) {
         EXPECT_EQ(::mkfifo(b.categoryFile().c_str(), 0644), 0);
         return written(b.board.descriptionFile(), b.line());
       },
       lineOnly, noFile,
       "FILES.BBS: it is not a regular file, where a regular file belongs: put one in its place" + lasting},
      {"the category's file a directory", true,
       [](OneUpload& b) {
         fs::create_directory(b.categoryFile());
         return written(b.board.descriptionFile(), b.line());
       },
       lineOnly, noFile, "FILES.BBS: it is a directory, where a regular file belongs: put one in its place" + lasting},
      {"the category's file over 64 MiB", true,
       [](OneUpload& b) {
         written(b.categoryFile(), "");
         fs::resize_file(b.categoryFile(), (std::uintmax_t{64} << 20) + 1);
         return written(b.board.descriptionFile(), b.line());
       },
       lineOnly,
       [](const OneUpload&) { return std::optional<std::string>(std::string((std::size_t{64} << 20) + 1, '\0')); },
       "FILES.BBS: it is larger than 64 MiB, the most that is read of a description file: move some of its lines to "
       "another file" +
           lasting},
      {"the category's file with a case twin", true,
       [](OneUpload& b) {
         written(b.categoryFile(), "N\r\n");
         written(b.category / "files.bbs", "N\r\n");
         return written(b.board.descriptionFile(), b.line());
       },
       lineOnly, [](const OneUpload&) { return std::optional<std::string>("N\r\n"); },
       "cGAM/ holds FILES.BBS, files.bbs, more than one of its name in some letter case: keep one of them" + lasting},
      {"an upload sorted earlier whose description its category's file lacks: it stays, told", false,
       [](OneUpload& b) { return written(b.board.descriptionFile(), b.line()); }, lineOnly, noFile,
       "stay in it: their uploads are in their categories since an earlier run, whose description files do not hold "
       "them: copy them there by hand (a run then takes them out of here), or take them out\n"},
      {"an upload sorted earlier whose description its category's file holds (a run cut short): it leaves", false,
       [](OneUpload& b) {
         written(b.categoryFile(), b.line() + kV1);
         return written(b.board.descriptionFile(), b.line() + kV1);
       },
       none, [](const OneUpload& b) { return std::optional<std::string>(b.line() + kV1); }, ""},
      {"what a replacement cut short left in both directories is removed, the old file's second name too", true,
       [](OneUpload& b) {
         written(b.board.uploads() / ".FILES.BBS.darvelo-0123456789ab", "old\r\n");
         written(b.category / ".FILES.BBS.darvelo-0123456789ab", "old\r\n");
         written(b.board.descriptionFile(), b.line());
         fs::create_hard_link(b.board.descriptionFile(), b.board.uploads() / ".FILES.BBS.darvelo-was-0123456789ab");
         return b.line();
       },
       none, lineThere, ""},
  };
  for (const ExactlyOnceCase& c : cases) {
    SCOPED_TRACE(c.name);
    OneUpload b(c.uploaded);
    const std::string before = c.setUp(b);
    ASSERT_EQ(readWholeFile(b.board.descriptionFile()), before);
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      const ProgramResult result = b.board.run({"--move-descriptions"});
      EXPECT_TRUE(fs::exists(b.category / b.u.name) && !fs::exists(b.board.uploads() / b.u.name)) << result.errors;
      EXPECT_EQ(readWholeFile(b.board.descriptionFile()), c.uploadsAfter(b));
      EXPECT_EQ(fs::is_regular_file(fs::symlink_status(b.categoryFile())) ? readWholeFile(b.categoryFile())
                                                                          : std::optional<std::string>(),
                c.categoryAfter(b));
      // The sysop's line of a code that sort.dat does not name is told every night, whatever else is.
      std::string told;
      for (std::size_t at = 0; at < result.errors.size();) {
        const std::size_t end = result.errors.find('\n', at);
        const std::string line = result.errors.substr(at, end == std::string::npos ? end : end + 1 - at);
        if (line.find("which sort.dat does not name") == std::string::npos) told += line;
        at = end == std::string::npos ? result.errors.size() : end + 1;
      }
      if (c.told.empty()) {
        EXPECT_EQ(told, "");
      } else {
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        EXPECT_EQ(told.find("the next run"), std::string::npos) << "it is lasting: " << told;
      }
      for (const fs::path& directory : {b.board.uploads(), b.category}) {
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
          EXPECT_FALSE(entry.path().filename().string().starts_with(".FILES.BBS.darvelo-")) << "left: " << entry.path();
        }
      }
    }
  }
}

// As root, with what only root may make: a category's file that is the upload
// description file itself (a bind mount shows it there), and the upload
// description file as a symbolic link, followed when it is root's and not
// when another user's.
TEST(MovedDescriptions, TheSameFileAndOtherUsersLinksAreNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: it mounts, and gives a link to another user";
  {
    SCOPED_TRACE("the category's file the upload description file itself");
    OneUpload b;
    written(b.board.descriptionFile(), b.line());
    written(b.categoryFile(), "");
    if (!b.mount.bind(b.board.descriptionFile(), b.categoryFile())) GTEST_SKIP() << b.mount.error();
    for (int run = 1; run <= 2; ++run) {
      const ProgramResult result = b.board.run({"--move-descriptions"});
      EXPECT_NE(result.errors.find("FILES.BBS is the upload description file itself: give the category a description "
                                   "file of its own; once that is mended"),
                std::string::npos)
          << result.errors;
      EXPECT_EQ(readWholeFile(b.board.descriptionFile()), b.line()) << "nothing doubled, nothing lost";
    }
  }
  for (const uid_t owner : {uid_t{0}, uid_t{65534}}) {
    SCOPED_TRACE("the upload description file a symbolic link of user " + std::to_string(owner));
    OneUpload b;
    fs::create_directories(b.board.root() / "real");
    written(b.board.root() / "real" / "FILES.BBS", b.line());
    fs::create_symlink("../real/FILES.BBS", b.board.descriptionFile());
    ASSERT_EQ(::lchown(b.board.descriptionFile().c_str(), owner, owner), 0);
    const ProgramResult result = b.board.run({"--move-descriptions"});
    EXPECT_TRUE(fs::is_symlink(b.board.descriptionFile()));
    if (owner == 0) {
      EXPECT_EQ(result.errors, "");
      EXPECT_EQ(readWholeFile(b.board.root() / "real" / "FILES.BBS"), "");
      EXPECT_EQ(readWholeFile(b.categoryFile()), b.line());
    } else {
      EXPECT_NE(result.errors.find("the descriptions of line 1 stay in it: it is a symbolic link of user 65534's, "
                                   "which is not followed: make it a file, or a link of root's or of the user darvelo "
                                   "runs as\n"),
                std::string::npos)
          << result.errors;
      EXPECT_EQ(readWholeFile(b.board.root() / "real" / "FILES.BBS"), b.line());
      EXPECT_FALSE(fs::exists(b.categoryFile()));
    }
  }
}

// Each category's description file as the moves of `b` leave it: the
// descriptions of its uploads after `before`, in the order of their lines.
std::string categoryAfterMoves(const DescriptionBoard& b, const char* code, const std::string& before = "") {
  std::string bytes = before;
  for (const Upload& u : b.board.uploadList()) {
    if (u.code == code) bytes += b.descriptionOf(u);
  }
  return bytes;
}

// Every category's description file holds what the moves of `b` leave there.
void expectEveryCategoryAfterMoves(const DescriptionBoard& b) {
  for (const char* code : kCodes) {
    EXPECT_EQ(readWholeFile(b.board.root() / (std::string("c") + code) / "FILES.BBS"), categoryAfterMoves(b, code))
        << code;
  }
}

// The next run of `b` ends 0 with no line left to tell, and every line is
// once in its place: the upload description file holds only the line aside.
void expectTheNextRunFinishes(DescriptionBoard& b) {
  const ProgramResult next = b.board.run({"--move-descriptions"});
  EXPECT_EQ(next.exitStatus, 0) << next.errors;
  EXPECT_EQ(next.errors.find("stay in it"), std::string::npos) << next.errors;
  EXPECT_EQ(b.faults(true), "");
  EXPECT_EQ(readWholeFile(b.board.descriptionFile()), kAside);
  expectEveryCategoryAfterMoves(b);
}

// An interpreter that carries out each command through darvelo-cmd and,
// once `dels` dels have run, SIGKILLs darvelo, its parent, as darvelo gives
// it the next command line: darvelo has ended its work on that move, and
// would have gone on to the next.
std::string killingInterpreter(const DescriptionBoard& b, int dels) {
  const fs::path script = b.board.root() / "kill-after-dels";
  const fs::path count = b.board.root() / "dels-run";
  std::ofstream(script, std::ios::binary | std::ios::trunc)
      << "#!/bin/sh\n"
      << "n=$(cat '" << count.string() << "' 2>/dev/null || echo 0)\n"
      << "if [ \"$n\" -ge " << dels << " ]; then kill -KILL \"$PPID\"; exit 1; fi\n"
      << "'" << (binaryDirectory() / "darvelo-cmd").string() << "' \"$@\"\n"
      << "s=$?\n"
      << "case \"$2\" in [dD][eE][lL]' '*) echo $((n + 1)) >'" << count.string() << "' ;; esac\n"
      << "exit $s\n";
  fs::permissions(script, fs::perms::owner_all);
  return script.string();
}

// A run killed right after any of its moves (here the first, a middle one,
// the last but one; several moves go to each category): each moved upload's
// description is in its category's file already, and the next run takes its
// line out of the upload description file and ends 0, every line once in
// its category's file, in the order of the lines.
TEST(MovedDescriptions, ARunKilledAfterAMoveLeavesNoLineForLater) {
  becomeSubreaper();
  constexpr int kUploads = 7;
  for (const int dels : {1, 4, kUploads - 1}) {
    SCOPED_TRACE("killed after " + std::to_string(dels) + " moves");
    DescriptionBoard b;
    b.upload(kUploads);
    Launch launch = b.board.launch({"--move-descriptions"});
    launch.environment["COMSPEC"] = killingInterpreter(b, dels);
    const ProgramResult killed = runProgram(launch);
    reapAllChildren();
    ASSERT_EQ(killed.exitStatus, 128 + SIGKILL) << killed.errors;
    int moved = 0;
    for (const Upload& u : b.board.uploadList()) {
      const bool gone = !placeOf(b.board, u).inUploads;
      moved += gone ? 1 : 0;
      const std::string there = readWholeFile(b.categoryOf(u) / "FILES.BBS").value_or("");
      EXPECT_EQ(there.find(b.descriptionOf(u)) != std::string::npos, gone) << u.name;
    }
    EXPECT_EQ(moved, dels);
    EXPECT_EQ(b.faults(false), "");

    expectTheNextRunFinishes(b);
  }
}

// What an interpreter does with the del of the move numbered `del`: every
// other command goes through darvelo-cmd.
enum class AtTheDel {
  kKillDarvelo,  // carries it out, then SIGKILLs darvelo before the del returns
  kFail,         // ends 1 without running it
  kLeaveUpload,  // ends 0 without running it: the upload is still there
};

std::string delInterpreter(const DescriptionBoard& b, int del, AtTheDel what) {
  const fs::path script = b.board.root() / "at-the-del";
  const fs::path count = b.board.root() / "dels-begun";
  const std::string companion = "'" + (binaryDirectory() / "darvelo-cmd").string() + "' \"$@\"";
  const std::string instead[] = {companion + "; s=$?; kill -KILL \"$PPID\"; exit $s", "exit 1", "exit 0"};
  std::ofstream(script, std::ios::binary | std::ios::trunc)
      << "#!/bin/sh\n"
      << "case \"$2\" in [dD][eE][lL]' '*)\n"
      << "  n=$(($(cat '" << count.string() << "' 2>/dev/null || echo 0) + 1))\n"
      << "  echo $n >'" << count.string() << "'\n"
      << "  if [ \"$n\" -eq " << del << " ]; then " << instead[static_cast<int>(what)] << "; fi ;;\n"
      << "esac\n"
      << "exec " << companion << "\n";
  fs::permissions(script, fs::perms::owner_all);
  return script.string();
}

// The uploads in the order of their lines, and whether each is still in the upload directory.
std::vector<bool> waitingUploads(const DescriptionBoard& b) {
  std::vector<bool> waiting;
  for (const Upload& u : b.board.uploadList()) waiting.push_back(placeOf(b.board, u).inUploads.has_value());
  return waiting;
}

// A run killed inside a del, once the upload is gone and before darvelo
// learns of it (the first move, a middle one): the description of that
// upload is in its category's file already, as of every move before it,
// and the next run takes their lines out of the upload description file
// and ends 0, every line once in its category's file, in the order of the
// lines.
TEST(MovedDescriptions, ARunKilledInsideADelLeavesNoLineForLater) {
  becomeSubreaper();
  constexpr int kUploads = 7;
  for (const int del : {1, 4}) {
    SCOPED_TRACE("killed inside del " + std::to_string(del));
    DescriptionBoard b;
    b.upload(kUploads);
    Launch launch = b.board.launch({"--move-descriptions"});
    launch.environment["COMSPEC"] = delInterpreter(b, del, AtTheDel::kKillDarvelo);
    const ProgramResult killed = runProgram(launch);
    reapAllChildren();
    ASSERT_EQ(killed.exitStatus, 128 + SIGKILL) << killed.errors;
    std::vector<bool> expected(kUploads, true);
    for (int i = 0; i < del; ++i) expected[static_cast<std::size_t>(i)] = false;
    EXPECT_EQ(waitingUploads(b), expected);
    for (const Upload& u : b.board.uploadList()) {
      const std::string there = readWholeFile(b.categoryOf(u) / "FILES.BBS").value_or("");
      EXPECT_EQ(there.find(b.descriptionOf(u)) != std::string::npos, !placeOf(b.board, u).inUploads) << u.name;
    }
    EXPECT_EQ(b.faults(false), "");

    expectTheNextRunFinishes(b);
  }
}

// A del that fails, or ends 0 and leaves the upload there, after its copy:
// the move is not made (exit 2), its copy and its description stay in the
// category, its line in the upload description file, and nothing tells the
// sysop to copy a description by hand. The next run finishes the move and
// finds the description there already: every line once, in its place.
TEST(MovedDescriptions, ADelNotMadeAfterItsCopyIsFinishedByTheNextRunWithEveryLineOnce) {
  constexpr int kUploads = 5;
  constexpr int kDel = 2;
  const struct {
    AtTheDel what;
    std::string told;
  } cases[] = {
      {AtTheDel::kFail, "U1001.ZIP copied but not deleted: the del ended with status 1"},
      {AtTheDel::kLeaveUpload,
       "U1001.ZIP copied but not deleted: the del ended with status 0, but the upload is still there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    DescriptionBoard b;
    b.upload(kUploads);
    Launch launch = b.board.launch({"--move-descriptions"});
    launch.environment["COMSPEC"] = delInterpreter(b, kDel, c.what);
    const ProgramResult refused = runProgram(launch);
    EXPECT_EQ(refused.exitStatus, 2) << refused.errors;
    EXPECT_NE(refused.errors.find(c.told), std::string::npos) << refused.errors;
    EXPECT_EQ(refused.errors.find("by hand"), std::string::npos) << refused.errors;
    const Upload& kept = b.board.uploadList()[kDel - 1];
    EXPECT_EQ(placeOf(b.board, kept).inUploads, kept.bytes);
    EXPECT_EQ(placeOf(b.board, kept).inDestination, kept.bytes);
    // Every description is in its category's file, that of the move not made too, in its place.
    expectEveryCategoryAfterMoves(b);
    EXPECT_EQ(readWholeFile(b.board.descriptionFile()), kAside + b.descriptionOf(kept));
    EXPECT_EQ(b.faults(false), "");

    expectTheNextRunFinishes(b);
  }
}

// Several moves into one category in one run: each description goes in as
// its move is made, after the lines the file held, before a Ctrl-Z and what
// follows it, in the order of the upload description file's lines.
TEST(MovedDescriptions, SeveralMovesIntoOneCategoryKeepTheOrderOfTheLines) {
  DescriptionBoard b;
  const std::string old = "OLD.ZIP sorted long ago GAM\r\n";
  const std::string hidden =
      "\x1a"
      "HIDDEN.TXT after the end TXT\r\n";
  std::ofstream(b.board.root() / "cGAM" / "FILES.BBS", std::ios::binary) << old;
  std::ofstream(b.board.root() / "cTXT" / "FILES.BBS", std::ios::binary) << old << hidden;
  b.upload(10);
  const ProgramResult run = b.board.run({"--move-descriptions"});
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(readWholeFile(b.board.descriptionFile()), kAside);
  EXPECT_EQ(readWholeFile(b.board.root() / "cGAM" / "FILES.BBS"), categoryAfterMoves(b, "GAM", old));
  EXPECT_EQ(readWholeFile(b.board.root() / "cTXT" / "FILES.BBS"), categoryAfterMoves(b, "TXT", old) + hidden);
  EXPECT_EQ(readWholeFile(b.board.root() / "cPIC" / "FILES.BBS"), categoryAfterMoves(b, "PIC"));
}

// Runs killed after random moments, many of them inside the update of the
// description files; after one clean run, no line is lost or doubled. Every
// other board was left as a run killed between the two writes of its update
// leaves it (every upload sorted, every description in both files), so that
// its runs do little but the update.
TEST(MovedDescriptions, KilledRunsLoseAndDoubleNoLine) {
  becomeSubreaper();
  std::mt19937_64 random(20261224);
  // How long a whole run takes here, with the moves and with the update alone.
  std::chrono::microseconds whole[2];
  for (int sortedFirst = 0; sortedFirst < 2; ++sortedFirst) {
    DescriptionBoard timing;
    timing.upload(12);
    if (sortedFirst == 1) timing.sortAsACutShortUpdateLeftIt();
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
    if (sortedFirst == 1) b.sortAsACutShortUpdateLeftIt();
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
    // No kill strands a moved upload's line: its description was in its
    // category's file before its del began.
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
