// Power cuts at every step of a sort, on a file system that loses at a cut
// all that was not made durable (tests/cut_fs.cc: a file's bytes last once
// it is synced, a directory's entries once the directory is synced). The
// operations of one sort of a small board are counted; then for each k the
// sort runs again from the same board, the power fails just after its kth
// operation, and the machine "reboots": the file system is mounted again
// with what had lasted, and the next run must move every upload, end 0, and
// leave no temporary and no record; no upload may ever be lost.
//
// One variant loses darvelo-cmd's records at the reboot too, which the
// records' place on the disk never does by itself (someone removed them).
// Without its record the companion takes no file in a category for a copy of
// its own making, so an upload found in both places stays there: that
// variant's next run must refuse such a copy on one line that says why and
// end 2, leaving that upload whole in both places with its description where
// it was, and nothing else of the sort undone or left behind.
//
// DARVELO_CUT_EVERY=N tries only every Nth cut point (all of them unless
// set); DARVELO_CUT_TRACE=FILE writes the operations of the counted sort to
// FILE, one line each, numbered as the cut points are.
// Mounting a FUSE file system needs root and /dev/fuse; without them the tests skip.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/file_contents.h"
#include "testing/fuse_daemon.h"
#include "testing/temp_tree.h"
#include "testing/upload_board.h"

namespace darvelo::testing {
namespace {

namespace fs = std::filesystem;

// Why no cut file system can be mounted here; empty when one can.
std::string cutRefusal() {
#ifndef DARVELO_CUT_FS
  return "the cut file system was not built (libfuse3-dev and pkg-config are missing)";
#else
  return fuseMountRefusal();
#endif
}

// Who sorts the board, and what the reboot keeps.
struct Variant {
  const char* name;
  bool systemUser;   // a system user without a home (nobody), as cron starts it
  bool recordsGone;  // darvelo-cmd's records lost at the reboot
  // The programs take the cut file system for one whose inode numbers last
  // (tests/numbers_last_shim.cc: as an NFS mount), so that a copy is known by
  // its inode and change time, as on a disk file system that keeps them.
  bool numbersLast = false;
};

const char* const kStranded = "a moved upload's description left in the upload description file";

// A fault of the board after the run that follows a cut: its kind, and what it concerns.
struct Fault {
  std::string kind;
  std::string what;
};

// What the cut points showed.
struct Tally {
  int points = 0;
  int recovered = 0;
  int strandedOnly = 0;              // the cut points where nothing but that was wrong
  int leftInBothPlaces = 0;          // the cut points whose next run rightly left an upload without its record so
  std::map<std::string, int> kinds;  // the cut points that left each kind of fault
  std::string notRecovered;          // one line per cut point
};

class PowerCuts {
 public:
  explicit PowerCuts(const Variant& variant) : variant_(variant) {
    if (variant.systemUser) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody != nullptr) user_ = std::make_pair(nobody->pw_uid, nobody->pw_gid);
      fs::permissions(programs_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
      for (const char* program : {"darvelo", "darvelo-cmd"}) {
        fs::copy_file(binaryDirectory() / program, programs_.path() / program);
      }
    }
  }

  bool haveUser() const { return !variant_.systemUser || user_.has_value(); }

  /// The board made on a fresh file system and shut down cleanly: its image.
  void makeBoard() {
    {
      FuseDaemon mount = mountAt(base(), {});
      ASSERT_TRUE(mount.mounted()) << mount.errors();
      fs::create_directories(board_.uploads());
      fs::create_directories(state());
      fs::permissions(state(), fs::perms::owner_all);
      board_.addDestination("games", "GAM");
      board_.addDestination("text", "TXT");
      board_.addUpload({"MAZE.ZIP", "GAM", patternBytes(1, 9000)});
      board_.addUpload({"NOTES.TXT", "TXT", patternBytes(2, 1500)});
      board_.addUpload({"CHESS.ARC", "GAM", patternBytes(3, 70000)});
      board_.writeSortTable();
      std::string description;
      for (const Upload& u : board_.uploadList()) description += descriptionOf(u);
      board_.writeDescription(description);
      if (user_) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(board_.root())) {
          ASSERT_EQ(::lchown(entry.path().c_str(), user_->first, user_->second), 0) << entry.path();
        }
        ASSERT_EQ(::lchown(board_.root().c_str(), user_->first, user_->second), 0);
      }
      ASSERT_EQ(mount.unmount(), 0) << mount.errors();
    }
  }

  /// The operations of one whole sort of the board, which must move every upload.
  int countOperations() {
    fs::copy_file(base(), work(), fs::copy_options::overwrite_existing);
    const fs::path count = images_.path() / "count";
    {
      std::vector<std::string> options{"--count=" + count.string()};
      if (const char* trace = std::getenv("DARVELO_CUT_TRACE"); trace != nullptr && *trace != '\0') {
        options.push_back(std::string("--trace=") + trace);
      }
      FuseDaemon mount = mountAt(work(), options);
      EXPECT_TRUE(mount.mounted()) << mount.errors();
      const ProgramResult run = runProgram(launch());
      EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
      EXPECT_TRUE(faults().empty()) << run.errors;
      EXPECT_EQ(mount.unmount(), 0) << mount.errors();
    }
    return std::atoi(readWholeFile(count).value_or("0").c_str());
  }

  /// The sort cut just after its operation `k`, the reboot, the next run:
  /// what is wrong after it (none when it recovered), and what that run said;
  /// a lost upload fails the test.
  std::vector<Fault> cutAfter(int k, std::string* said, bool* leftInBothPlaces) {
    fs::copy_file(base(), work(), fs::copy_options::overwrite_existing);
    std::string cut;
    std::set<std::string> doubled;  // the uploads whole in both places after the cut
    {
      FuseDaemon mount = mountAt(work(), {"--cut-after=" + std::to_string(k)});
      EXPECT_TRUE(mount.mounted()) << mount.errors();
      ChildProcess run(launch());
      // Every operation fails once the power is gone: the run ends by itself.
      for (int waited = 0; waited < 3000 && !run.ended(); ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      run.kill();
      cut = run.wait().errors;
      mount.unmount();
    }
    FuseDaemon mount = mountAt(work(), {});
    EXPECT_TRUE(mount.mounted()) << mount.errors();
    // No upload lost at the cut: each one whole in one place or both.
    for (const Upload& u : board_.uploadList()) {
      const UploadPlace place = placeOf(board_, u);
      const bool whole = place.inUploads == u.bytes || place.inDestination == u.bytes;
      EXPECT_TRUE(whole) << u.name << " was lost at cut " << k << "; the run said:\n" << cut;
      if (place.inUploads == u.bytes && place.inDestination == u.bytes) doubled.insert(u.name);
    }
    if (variant_.recordsGone) {
      for (const std::string& name : entryNames(state())) fs::remove_all(state() / name);
    }
    const ProgramResult next = runProgram(launch());
    std::vector<Fault> wrong = faults();
    int expectedStatus = 0;
    *leftInBothPlaces = variant_.recordsGone && !doubled.empty();
    if (*leftInBothPlaces) {
      // Each upload left in both places is refused, told, and left so; the rest is sorted.
      expectedStatus = 2;
      std::erase_if(wrong, [&](const Fault& fault) {
        const std::string name = fault.what.substr(0, fault.what.find(' '));
        return doubled.count(name) != 0 && fault.kind != kStranded;
      });
      for (const Upload& u : board_.uploadList()) {
        if (doubled.count(u.name) == 0) continue;
        const UploadPlace place = placeOf(board_, u);
        if (place.inUploads != u.bytes || place.inDestination != u.bytes) {
          wrong.push_back({"an upload without its record not left whole in both places", u.name});
        }
        const std::string uploads = readWholeFile(board_.descriptionFile()).value_or("");
        const std::string category = readWholeFile(board_.destinationOf(u) / "FILES.BBS").value_or("");
        // Its line stays; its category, which holds its copy, may hold its
        // description too (added once the copy was checked, before the del), once.
        const std::string description = descriptionOf(u);
        const std::size_t first = category.find(description);
        if (uploads.find(description) == std::string::npos) {
          wrong.push_back({"the line of an upload left in both places left the upload description file", u.name});
        }
        if (first != std::string::npos && category.find(description, first + 1) != std::string::npos) {
          wrong.push_back({"the description of an upload left in both places doubled in its category", u.name});
        }
        const std::string refusal = u.name + ": File exists, with the same bytes, but no copy of this source made it";
        if (next.errors.find(refusal) == std::string::npos) {
          wrong.push_back({"an upload left in both places not told", u.name});
        }
      }
    }
    if (next.exitStatus != expectedStatus) {
      wrong.push_back({"the next run ended " + std::to_string(next.exitStatus), ""});
    }
    for (const Upload& u : board_.uploadList()) {
      const UploadPlace place = placeOf(board_, u);
      EXPECT_TRUE(place.inUploads == u.bytes || place.inDestination == u.bytes)
          << u.name << " was lost by the run after cut " << k;
    }
    *said = next.errors;
    mount.unmount();
    return wrong;
  }

 private:
  std::string descriptionOf(const Upload& u) const {
    return UploadBoard::descriptionLine(u) + (u.code == "GAM" ? "             | for two players\r\n" : "");
  }

  fs::path base() const { return images_.path() / "base"; }
  fs::path work() const { return images_.path() / "work"; }
  fs::path state() const { return runtimeDirectoryOf(board_.root()); }

  FuseDaemon mountAt(const fs::path& image, const std::vector<std::string>& options) const {
#ifdef DARVELO_CUT_FS
    std::vector<std::string> argv{DARVELO_CUT_FS, image.string(), board_.root().string()};
#else
    std::vector<std::string> argv{"false"};
#endif
    argv.insert(argv.end(), options.begin(), options.end());
    return FuseDaemon(argv, board_.root());
  }

  Launch launch() const {
    Launch launch = board_.launch({"--move-descriptions", "--settle=0"});
#ifdef DARVELO_NUMBERS_LAST_SHIM
    if (variant_.numbersLast) {
      for (const auto& [name, value] : preloading(DARVELO_NUMBERS_LAST_SHIM)) launch.environment[name] = value;
    }
#endif
    if (user_) {
      launch.argv[0] = (programs_.path() / "darvelo").string();
      launch.environment["HOME"] = "/nonexistent";
      launch.environment["XDG_RUNTIME_DIR"] = "";
      const uid_t uid = user_->first;
      const gid_t gid = user_->second;
      launch.beforeExec = [uid, gid] {
        return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
      };
    }
    return launch;
  }

  // What is wrong with a board that should be sorted whole: an upload not
  // in its category alone, a description not in its category's file once,
  // a temporary, a new file of a description update or a record left.
  std::vector<Fault> faults() const {
    std::vector<Fault> wrong;
    for (const Upload& u : board_.uploadList()) {
      const UploadPlace place = placeOf(board_, u);
      if (place.inUploads) wrong.push_back({"an upload still in the upload directory", u.name});
      if (place.inDestination != u.bytes) wrong.push_back({"an upload not whole in its category", u.name});
      const std::string category = readWholeFile(board_.destinationOf(u) / "FILES.BBS").value_or("");
      const std::string uploads = readWholeFile(board_.descriptionFile()).value_or("");
      std::size_t times = 0;
      for (std::size_t at = category.find(descriptionOf(u)); at != std::string::npos;
           at = category.find(descriptionOf(u), at + 1)) {
        ++times;
      }
      const bool listed = uploads.find(descriptionOf(u)) != std::string::npos;
      if (times == 0 && listed && !place.inUploads) {
        // A moved upload's description in the upload description file
        // alone, told every run, never in its place: what a cut between the
        // del and the description's add to the category's file would leave
        // (darvelo adds it before the del, on the disk, so that none does).
        wrong.push_back({kStranded, u.name});
      } else if (times != 1 || listed) {
        wrong.push_back({"a description not in its category's file once",
                         u.name + " " + std::to_string(times) + " times" + (listed ? ", listed" : "")});
      }
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(board_.root())) {
      const std::string name = entry.path().filename().string();
      if (isTemporaryName(name)) wrong.push_back({"a hidden new file of darvelo-cmd's left", entry.path().string()});
      if (name.find(".darvelo-") != std::string::npos && !isTemporaryName(name)) {
        wrong.push_back({"a new file of a description update left", entry.path().string()});
      }
    }
    for (const std::string& name : entryNames(state())) wrong.push_back({"a record left", name});
    return wrong;
  }

  Variant variant_;
  std::optional<std::pair<uid_t, gid_t>> user_;
  TempDir images_;
  TempDir programs_;
  UploadBoard board_;
};

TEST(PowerCuts, TheNextRunRecoversFromACutAtEveryStepOfASort) {
  if (const std::string why = cutRefusal(); !why.empty()) GTEST_SKIP() << why;
  const char* everyText = std::getenv("DARVELO_CUT_EVERY");
  const int every = everyText != nullptr && std::atoi(everyText) > 0 ? std::atoi(everyText) : 1;
  const Variant variants[] = {
      {"root, records kept in the state directory", false, false},
      {"root, records removed at the reboot", false, true},
      {"a system user, records kept in the state directory", true, false},
      {"root, records kept, the file system taken for one whose inode numbers last", false, false, true},
  };
  for (const Variant& variant : variants) {
    SCOPED_TRACE(variant.name);
#ifndef DARVELO_NUMBERS_LAST_SHIM
    if (variant.numbersLast) {
      std::cout << variant.name << ": skipped, the library that makes the programs take it so was not built\n";
      continue;
    }
#endif
    PowerCuts cuts(variant);
    if (!cuts.haveUser()) {
      ADD_FAILURE() << "no user nobody here";
      continue;
    }
    cuts.makeBoard();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const int operations = cuts.countOperations();
    ASSERT_GT(operations, 0);
    Tally tally;
    for (int k = 1; k <= operations; k += every) {
      SCOPED_TRACE("cut after operation " + std::to_string(k) + " of " + std::to_string(operations));
      ++tally.points;
      std::string said;
      bool leftInBothPlaces = false;
      const std::vector<Fault> wrong = cuts.cutAfter(k, &said, &leftInBothPlaces);
      if (wrong.empty()) ++tally.recovered;
      if (wrong.empty() && leftInBothPlaces) ++tally.leftInBothPlaces;
      std::set<std::string> kinds;
      for (const Fault& fault : wrong) kinds.insert(fault.kind);
      if (kinds.size() == 1 && *kinds.begin() == kStranded) ++tally.strandedOnly;
      for (const std::string& kind : kinds) ++tally.kinds[kind];
      if (!wrong.empty()) {
        tally.notRecovered += "cut after operation " + std::to_string(k) + ":";
        for (const Fault& fault : wrong) tally.notRecovered += " " + fault.kind + " (" + fault.what + ");";
        tally.notRecovered += " the next run said:\n" + said;
      }
    }
    std::cout << variant.name << ": " << operations << " operations in a sort, " << tally.points
              << " cut points, recovered at " << tally.recovered << ", not at " << tally.points - tally.recovered
              << " (" << tally.strandedOnly << " of them with nothing wrong but a description left)";
    if (variant.recordsGone) {
      std::cout << "; " << tally.leftInBothPlaces
                << " of those recovered with an upload refused, without its record, and left in both places";
    }
    std::cout << "\n";
    for (const auto& [kind, points] : tally.kinds) std::cout << "  " << kind << ": " << points << " cut points\n";
    EXPECT_EQ(tally.notRecovered, "");
  }
}

}  // namespace
}  // namespace darvelo::testing
