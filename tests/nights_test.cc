// A board left to its nightly job: the shipped cron line (docs/examples/
// darvelo.cron, the recipe that runs darvelo again while it ends 3) run in
// cron's environment (env -i, cron's PATH, SHELL=/bin/sh, HOME and LOGNAME of
// the user, the file's STATE_DIRECTORY) as a system user without a home, as
// `adduser --system` makes one, night after night: uploads arrive (a third
// of them described on more than one line), and on some nights darvelo or
// the darvelo-cmd it runs is killed at a random moment. After every night
// each upload and each description is found exactly once, by its bytes, in
// its place (the upload in its category, its description in the category's
// description file), or still waiting in the upload directory and the upload
// description file where a kill or the limits left it; and nothing of
// darvelo's is left, on the board or in its state directory.
//
// DARVELO_NIGHTS sets the number of nights (80 unless set), DARVELO_NIGHTS_SEED
// the seed of the uploads, their sizes and the kills; a failure names the
// seed and the night.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/file_contents.h"
#include "testing/temp_tree.h"
#include "testing/upload_board.h"

namespace darvelo::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kDefaultNights = 80;
constexpr std::uint64_t kDefaultSeed = 0x4E16475;
const char* const kCodes[] = {"GAM", "TXT", "PIC"};
// The code of a new area of the board, which sort.dat does not name.
const char* const kUnnamedCode = "MOD";
// Cron's own PATH (Debian's cron sets it so for every job).
const char* const kCronPath = "/usr/bin:/bin";

std::uint64_t numberFromEnvironment(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 0);
}

// The user the board runs as: a system user whose home does not exist.
struct SystemUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

// Such a user of this machine (nobody, whose home is /nonexistent), or one
// made as the package's documentation says; empty and `why` said when there is none.
std::optional<SystemUser> systemUser(std::string* why) {
  if (::geteuid() != 0) {
    *why = "needs root: it runs the nightly job as a system user";
    return std::nullopt;
  }
  for (const char* name : {"nobody", "darvelo-nights"}) {
    const passwd* entry = ::getpwnam(name);
    if (entry == nullptr && std::string(name) == "darvelo-nights") {
      runRedirected({"adduser", "--system", "--group", "--quiet", name}, "/");
      entry = ::getpwnam(name);
    }
    if (entry == nullptr || entry->pw_uid >= 1000 || fs::exists(entry->pw_dir)) continue;
    return SystemUser{name, entry->pw_uid, entry->pw_gid, entry->pw_dir};
  }
  *why = "no system user without a home here, and adduser --system made none";
  return std::nullopt;
}

// The shipped cron file's STATE_DIRECTORY line and job, for a board at `root`
// instead of /srv/bbs.
struct CronJob {
  std::string stateDirectory;
  std::string command;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The command of a line of a cron.d file: what follows its five time fields
// and its user, when the line is a job (its first field a time); else empty.
std::string commandOfJobLine(const std::string& line) {
  if (line.empty() || std::string_view("0123456789*").find(line.front()) == std::string_view::npos) return {};
  std::size_t at = 0;
  for (int field = 0; field < 6; ++field) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return {};
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos) return {};
  }
  at = line.find_first_not_of(" \t", at);
  return at == std::string::npos ? std::string() : line.substr(at);
}

CronJob cronJobFor(const fs::path& root) {
  std::ifstream file(DARVELO_CRON_FILE);
  CronJob job;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("STATE_DIRECTORY=")) {
      job.stateDirectory = replaced(line.substr(16), "/srv/bbs", root.string());
    } else if (const std::string command = commandOfJobLine(line); !command.empty()) {
      job.command = replaced(command, "/srv/bbs", root.string());
    }
  }
  return job;
}

int timesIn(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The descriptions of a description file's bytes: each line that begins
// with neither a blank nor a TAB, with the continuation lines under it.
std::vector<std::string> descriptionsIn(const std::string& text) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    if (!found.empty() && (line.starts_with(' ') || line.starts_with('\t'))) {
      found.back() += line;
    } else {
      found.push_back(line);
    }
    at = end;
  }
  return found;
}

// A file's inode, size and times, for a failure's message.
std::string factsOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "gone";
  auto time = [](const timespec& t) { return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec); };
  return "inode " + std::to_string(st.st_ino) + ", " + std::to_string(st.st_size) + " bytes, modified " +
         time(st.st_mtim) + ", changed " + time(st.st_ctim);
}

int linesIn(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// One upload of the nights, its description, and the night it came.
struct NightUpload {
  Upload upload;
  std::string description;
  int night = 0;
  bool named() const { return upload.code != kUnnamedCode; }
};

// How a night went.
struct NightResult {
  ProgramResult job;
  bool killed = false;        // a kill ended darvelo or its darvelo-cmd while the job ran
  std::string killedProgram;  // which one
  std::chrono::milliseconds took{0};
};

// The board of the nights: three categories, the upload description file,
// the programs where the job's PATH finds them, the board's user.
class NightlyBoard {
 public:
  explicit NightlyBoard(const SystemUser& user) : user_(user) {
    for (const char* code : kCodes) board_.addDestination(std::string("c") + code, code);
    board_.writeSortTable();
    board_.writeDescription("");
    // The board is its user's, the path to it and to the programs open to it.
    fs::permissions(board_.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(programs_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    for (const char* program : {"darvelo", "darvelo-cmd"}) {
      fs::copy_file(binaryDirectory() / program, programs_.path() / program);
    }
    job_ = cronJobFor(board_.root());
    handOver();
  }

  const UploadBoard& board() const { return board_; }
  const CronJob& job() const { return job_; }
  fs::path stateDirectory() const { return job_.stateDirectory; }
  const std::vector<NightUpload>& uploads() const { return uploads_; }
  const fs::path& programs() const { return programs_.path(); }

  /// `count` uploads of `night`, each of `unnamedPercent` in a hundred for the
  /// code sort.dat does not name; their descriptions added at the end of the
  /// upload description file, as board software adds them.
  void arrive(int night, int count, int unnamedPercent, std::mt19937_64& random) {
    std::uniform_int_distribution<int> size(1, 3000);
    std::uniform_int_distribution<int> percent(0, 99);
    std::string lines;
    for (int i = 0; i < count; ++i) {
      const std::string number = std::to_string(1000 * night + i + 1);
      const std::string code = percent(random) < unnamedPercent ? kUnnamedCode : kCodes[random() % 3];
      Upload u{"N" + std::string(7 - number.size(), '0') + number + ".ZIP", code,
               patternBytes(random(), static_cast<std::size_t>(size(random)))};
      std::string description = UploadBoard::descriptionLine(u);
      // A third with lines under it; a continuation line's own last three
      // characters may look like a code, and must never be taken for one.
      const auto continuation = random() % 6;
      if (continuation < 2) description += "             | for two players, " + u.name + " TXT\r\n";
      if (continuation == 1) description += "\t| v2: now with levels\r\n";
      std::ofstream(board_.uploads() / u.name, std::ios::binary) << u.bytes;
      handOver(board_.uploads() / u.name);
      uploads_.push_back({u, description, night});
      lines += description;
    }
    std::ofstream(board_.descriptionFile(), std::ios::binary | std::ios::app) << lines;
    handOver(board_.descriptionFile());
  }

  /// The job started as cron starts it, as the board's user.
  Launch cronLaunch() const {
    const std::string user = "--reuid=" + std::to_string(user_.uid);
    const std::string group = "--regid=" + std::to_string(user_.gid);
    // The programs stand where an install puts them, before cron's PATH.
    return {{"/usr/bin/env", "-i", "PATH=" + programs().string() + ":" + kCronPath, "SHELL=/bin/sh",
             "HOME=" + user_.home, "LOGNAME=" + user_.name, "STATE_DIRECTORY=" + job_.stateDirectory,
             "/usr/bin/setpriv", user, group, "--clear-groups", "/bin/sh", "-c", job_.command},
            {},
            "/",
            "/dev/null",
            {}};
  }

  /// One night: the job run to its end; with `killAfter`, darvelo (or, with
  /// `interpreter`, the darvelo-cmd it runs) killed that long after the start.
  NightResult night(std::optional<std::chrono::microseconds> killAfter, bool interpreter) const {
    NightResult result;
    const auto start = std::chrono::steady_clock::now();
    {
      ChildProcess job(cronLaunch());
      if (killAfter) {
        std::this_thread::sleep_for(*killAfter);
        while (!result.killed && !job.ended()) result.killed = killOne(job.pid(), interpreter, &result.killedProgram);
      }
      result.job = job.wait();
    }
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // A darvelo-cmd whose darvelo was killed goes on to its end; the board is looked at only after it.
    reapAllChildren();
    return result;
  }

  /// What is wrong with the board after a night, one line per fault. With
  /// `killed`, a kill may have left an upload in both places and a moved
  /// upload's description in the upload description file (beside or instead
  /// of the category's); with `limited`, uploads may still wait. The
  /// descriptions of moved uploads that a kill left in the upload
  /// description file alone and a night not killed did not take into their
  /// category's file go to `stranded` instead, when given.
  std::string faults(bool killed, bool limited, std::string* stranded = nullptr) const {
    std::string faults;
    // Every file of the board but its state directory, by its bytes.
    std::map<std::string, std::vector<fs::path>> byBytes;
    std::map<fs::path, std::string> descriptionFiles;
    for (auto it = fs::recursive_directory_iterator(board_.root()); it != fs::recursive_directory_iterator(); ++it) {
      const fs::directory_entry& entry = *it;
      const fs::path path = entry.path();
      if (path == stateDirectory()) {
        it.disable_recursion_pending();
        continue;
      }
      const std::string name = path.filename().string();
      if (isTemporaryName(name)) faults += "a hidden new file of darvelo-cmd's is left: " + path.string() + "\n";
      if (name.find(".darvelo-") != std::string::npos && !isTemporaryName(name))
        faults += "a new file of a description update is left: " + path.string() + "\n";
      if (!entry.is_regular_file() || path == board_.root() / "sort.dat") continue;
      if (name == "FILES.BBS") {
        descriptionFiles[path] = readWholeFile(path).value_or("");
      } else {
        byBytes[readWholeFile(path).value_or("")].push_back(path);
      }
    }
    std::map<std::string, std::vector<fs::path>> byDescription;
    for (const auto& [file, text] : descriptionFiles) {
      for (const std::string& d : descriptionsIn(text)) byDescription[d].push_back(file);
    }
    std::size_t described = 0;
    for (const NightUpload& n : uploads_) {
      const Upload& u = n.upload;
      const fs::path waiting = board_.uploads() / u.name;
      const fs::path sorted = n.named() ? board_.destinationOf(u) / u.name : fs::path();
      std::vector<fs::path> found = byBytes[u.bytes];
      std::sort(found.begin(), found.end());
      byBytes.erase(u.bytes);
      const bool moved = n.named() && found == std::vector<fs::path>{sorted};
      const bool isWaiting = found == std::vector<fs::path>{waiting};
      const bool inBoth = n.named() && found.size() == 2 && std::count(found.begin(), found.end(), sorted) == 1 &&
                          std::count(found.begin(), found.end(), waiting) == 1;
      const std::string from = " (upload of night " + std::to_string(n.night) + ")";
      if (!(moved || (isWaiting && (!n.named() || killed || limited)) || (inBoth && killed))) {
        faults += u.name + from + " is in " + std::to_string(found.size()) + " places:";
        for (const fs::path& place : found) faults += " " + place.string() + " (" + factsOf(place) + ")";
        faults += "\n";
      }
      // Its description: in the category's file once when it was moved, in
      // the upload description file once while it waits.
      const std::vector<fs::path> places = byDescription[n.description];
      byDescription.erase(n.description);
      ++described;
      const fs::path category = n.named() ? board_.destinationOf(u) / "FILES.BBS" : fs::path();
      const auto inCategory = std::count(places.begin(), places.end(), category);
      const auto inUploads = std::count(places.begin(), places.end(), board_.descriptionFile());
      const bool elsewhere = static_cast<std::size_t>(inCategory + inUploads) != places.size();
      bool right = false;
      if (moved) {
        // A kill between the update's two writes leaves the description in
        // both files (the next night takes it out of the upload description
        // file); one before the copy was checked, in the upload description
        // file alone, with the upload still waiting. After a night that was
        // not killed it must be in the category's file alone: a moved
        // upload's description found in the upload description file alone
        // was stranded, which no later night mends by itself.
        right = (inCategory == 1 && inUploads == 0) ||
                (killed && inCategory + inUploads >= 1 && inCategory <= 1 && inUploads <= 1);
      } else {
        // An upload in both places (a kill between its copy and its del) may
        // have its description in its category's file already, which darvelo
        // adds once the copy is checked, before the del.
        right = inUploads == 1 && (inCategory == 0 || (inBoth && inCategory == 1));
      }
      const bool isStranded = moved && !killed && inCategory == 0 && inUploads == 1 && !elsewhere;
      if (isStranded && stranded != nullptr) {
        *stranded += u.name + from + "\n";
      } else if (!right || elsewhere) {
        faults += u.name + from + "'s description is " + std::to_string(inCategory) +
                  " times in its category's file, " + std::to_string(inUploads) +
                  " times in the upload description file" + (elsewhere ? ", and elsewhere" : "") +
                  (moved && inUploads == 1 && inCategory == 0 ? " (its upload was moved)" : "") + "\n";
      }
    }
    for (const auto& [bytes, paths] : byBytes) {
      for (const fs::path& path : paths) faults += "a file of no upload's bytes: " + path.string() + "\n";
    }
    for (const auto& [description, files] : byDescription) {
      faults += "a description of no upload: " + description.substr(0, 40) + " in " + files.front().string() + "\n";
    }
    // The records of darvelo-cmd's copies: none once every move is made.
    if (!killed && !limited) {
      for (const std::string& name : entryNames(stateDirectory())) {
        faults += "left in the state directory: " + name + ":\n" +
                  readWholeFile(stateDirectory() / name).value_or("(unreadable)") + "\n";
      }
    }
    return faults;
  }

  /// Whether the next night ends at the 102nd line without progress. Its
  /// runs move every upload whose line is among the first 101 (and take
  /// their lines out) until none is: the night ends 1 when what is left then
  /// is more than 101 lines, the first 101 of them lines that no run can move.
  bool endsAtTheLineLimit() const {
    const std::string text = readWholeFile(board_.descriptionFile()).value_or("");
    int kept = 0;
    for (const std::string& d : descriptionsIn(text)) {
      bool movable = false;
      for (const NightUpload& n : uploads_) {
        if (n.description == d) movable = n.named() && fs::exists(board_.uploads() / n.upload.name);
      }
      if (!movable || kept >= 101) kept += linesIn(d);
    }
    return kept > 101;
  }

  /// The lines for the unnamed code among the first 101 lines of the upload description file.
  int unnamedLinesRead() const {
    const std::string text = readWholeFile(board_.descriptionFile()).value_or("");
    int line = 0;
    int unnamed = 0;
    for (const std::string& d : descriptionsIn(text)) {
      if (line >= 101) break;
      line += linesIn(d);
      for (const NightUpload& n : uploads_) {
        if (n.description == d && !n.named()) ++unnamed;
      }
    }
    return unnamed;
  }

 private:
  // The board its user's, as the board's software makes it.
  void handOver() const {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(board_.root())) handOver(entry.path());
    handOver(board_.root());
  }

  // A file that arrived its user's, as the board's software writes it. Only
  // what arrives: a change of owner is a change of every file it touches,
  // and the copy of a move cut short is then no longer the file darvelo-cmd
  // recorded (as after an operator's chown -R of the board, which leaves
  // such a move to the operator).
  void handOver(const fs::path& path) const { EXPECT_EQ(::lchown(path.c_str(), user_.uid, user_.gid), 0) << path; }

  // Kills the darvelo that the job's shell runs, or (with `interpreter`) the
  // darvelo-cmd that darvelo runs, when one is running now; whether a kill
  // was sent to one that was running.
  static bool killOne(pid_t shell, bool interpreter, std::string* which) {
    for (const pid_t darvelo : childrenOf(shell)) {
      if (processName(darvelo) != "darvelo") continue;
      // What darvelo-cmd ran at that moment, for the failure's message.
      std::string command;
      for (const pid_t child : childrenOf(darvelo)) {
        if (processName(child) == "darvelo-cmd") command = commandLineOf(child);
      }
      if (!interpreter) {
        const ProcessHandle handle(darvelo);
        *which = "darvelo" +
                 (command.empty() ? std::string(" (between commands)") : " (while darvelo-cmd ran" + command + ")");
        return processName(darvelo) == "darvelo" && handle.kill();
      }
      for (const pid_t child : childrenOf(darvelo)) {
        const ProcessHandle handle(child);
        if (processName(child) != "darvelo-cmd") continue;
        *which = "darvelo-cmd (" + commandLineOf(child) + ")";
        return handle.kill();
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return false;
  }

  // The command line of process `pid`, its words joined by blanks.
  static std::string commandLineOf(pid_t pid) {
    std::string words = readWholeFile("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
    for (char& c : words) c = c == '\0' ? ' ' : c;
    return words;
  }

  SystemUser user_;
  UploadBoard board_;
  TempDir programs_;
  CronJob job_;
  std::vector<NightUpload> uploads_;
};

// One set of nights on one board; `unnamedPercent` of the uploads are for a
// code sort.dat does not name; with `withKills`, about one night in four is killed.
void runNights(int unnamedPercent, bool withKills) {
  std::string why;
  const std::optional<SystemUser> user = systemUser(&why);
  if (!user) GTEST_SKIP() << why;
  const int nights = static_cast<int>(numberFromEnvironment("DARVELO_NIGHTS", kDefaultNights));
  const std::uint64_t seed = numberFromEnvironment("DARVELO_NIGHTS_SEED", kDefaultSeed) + unnamedPercent;
  SCOPED_TRACE("DARVELO_NIGHTS_SEED=" + std::to_string(seed - unnamedPercent) +
               " DARVELO_NIGHTS=" + std::to_string(nights));
  becomeSubreaper();
  std::mt19937_64 random(seed);
  NightlyBoard board(*user);
  ASSERT_FALSE(board.job().command.empty()) << "no job line in " << DARVELO_CRON_FILE;
  ASSERT_FALSE(board.job().stateDirectory.empty()) << "no STATE_DIRECTORY line in " << DARVELO_CRON_FILE;

  // How long a night takes per upload, from the nights not killed; the kill
  // moments are spread over a night's expected length.
  double perUpload = 4.0;
  int killedNights = 0;
  int movesMade = 0;
  int limitNight = 0;
  std::string kills;
  int strandedNights = 0;
  std::string firstStranded;
  for (int night = 1; night <= nights && !::testing::Test::HasFailure(); ++night) {
    SCOPED_TRACE("night " + std::to_string(night));
    const int count = std::uniform_int_distribution<int>(0, 70)(random);
    board.arrive(night, count, unnamedPercent, random);
    const bool limited = board.endsAtTheLineLimit();
    std::optional<std::chrono::microseconds> killAfter;
    const bool interpreter = random() % 2 == 0;
    if (random() % 4 == 0 && count > 0 && withKills) {
      const auto expected = static_cast<std::int64_t>(1000.0 * (perUpload * count + 10.0));
      killAfter = std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, expected)(random));
    }
    const NightResult result = board.night(killAfter, interpreter);
    const std::string& errors = result.job.errors;
    if (result.killed) {
      ++killedNights;
    } else {
      // A night not killed ends 0, or 1 when it stopped at the 102nd line
      // with nothing it could move there.
      EXPECT_EQ(result.job.exitStatus, limited ? 1 : 0) << result.job.output << errors;
      if (count > 0 && !limited) perUpload = std::max(1.0, static_cast<double>(result.took.count()) / count);
    }
    movesMade += timesIn(result.job.output, "Moving ");
    if (result.killed) {
      kills += "night " + std::to_string(night) + ": " + result.killedProgram + " killed " +
               std::to_string(killAfter->count()) + " us after the start\n";
    }
    SCOPED_TRACE("the kills so far:\n" + kills);
    std::string stranded;
    EXPECT_EQ(board.faults(result.killed, limited, &stranded), "") << "the night's job:\n"
                                                                   << result.job.output << errors;
    if (!stranded.empty()) {
      ++strandedNights;
      if (firstStranded.empty()) firstStranded = "after night " + std::to_string(night) + ":\n" + stranded;
    }

    // Every night that reads lines for the unnamed code names them, with their count.
    const int unnamed = board.unnamedLinesRead();
    if (!result.killed && unnamed > 0) {
      const std::string told = std::to_string(unnamed) + (unnamed == 1 ? " line" : " lines") + " for " + kUnnamedCode +
                               ", which sort.dat does not name";
      EXPECT_NE(errors.find(told), std::string::npos) << "not told: " << told << "\n" << errors;
    }
    if (!result.killed && limited) {
      // The night the limit is reached: the stop names the lines in the way.
      const std::string last = errors.substr(errors.rfind('\n', errors.size() - 2) + 1);
      EXPECT_NE(last.find(std::string("for ") + kUnnamedCode), std::string::npos) << errors;
      EXPECT_NE(last.find("which sort.dat does not"), std::string::npos) << errors;
      limitNight = night;
      break;
    }
  }
  std::cout << "nights: " << nights << " (seed " << seed - unnamedPercent << "), uploads: " << board.uploads().size()
            << ", progress lines: " << movesMade << ", killed nights: " << killedNights
            << ", nights that left descriptions of moved uploads in the upload description file: " << strandedNights
            << (unnamedPercent > 0 ? ", the night of the 101-line limit: " + std::to_string(limitNight) : "") << "\n";
  if (unnamedPercent > 0 && nights >= kDefaultNights && !::testing::Test::HasFailure()) {
    EXPECT_GT(limitNight, 0) << "the lines of the unnamed code never reached the limit";
  }
  // A moved upload's description left in the upload description file alone
  // is taken to its category's file by no later night: told every night, but
  // never in its place. darvelo adds each description to its category's file
  // before the move's del, so that no kill leaves one so.
  EXPECT_EQ(strandedNights, 0) << "nights after which moved uploads' descriptions stayed in the upload description "
                                  "file, first "
                               << firstStranded;
  if (withKills && nights >= 20 && !::testing::Test::HasFailure()) {
    EXPECT_GT(killedNights, 0) << "no kill landed";
  }
}

TEST(Nights, EightyNightsOfTheCronJobLeaveEveryUploadAndLineOnceAndNothingElse) { runNights(0, true); }

// Without kills, so that the nights' statuses are those of the lines alone.
TEST(Nights, UploadsForAnAreaTheTableDoesNotNameAreToldEveryNightUntilTheLimit) { runNights(4, false); }

// Two nights' jobs started together on 20 uploads (an overlapping night, a
// sysop's run by hand): one waits for the other, both end 0, every upload
// and description is in its place once, and nothing is left.
TEST(Nights, TwoJobsStartedTogetherBothEndZero) {
  std::string why;
  const std::optional<SystemUser> user = systemUser(&why);
  if (!user) GTEST_SKIP() << why;
  std::mt19937_64 random(20);
  NightlyBoard board(*user);
  board.arrive(1, 20, 0, random);
  ChildProcess first(board.cronLaunch());
  ChildProcess second(board.cronLaunch());
  const ProgramResult a = first.wait();
  const ProgramResult b = second.wait();
  EXPECT_EQ(a.exitStatus, 0) << a.errors;
  EXPECT_EQ(b.exitStatus, 0) << b.errors;
  EXPECT_EQ(timesIn(a.errors + b.errors, "; waiting for it to end\n"), 1) << a.errors << b.errors;
  EXPECT_EQ(timesIn(a.output + b.output, "Moving "), 20) << "each upload is moved once";
  EXPECT_EQ(board.faults(false, false), "");
  const NightResult next = board.night(std::nullopt, false);
  EXPECT_EQ(next.job.exitStatus, 0) << next.job.errors;
  EXPECT_EQ(next.job.output.find("Moving "), std::string::npos) << "nothing is stuck";
}

// 61 uploads and one name clash in a category: the job's runs end 3, 3 and
// 2, and the clashing upload alone is left, with its description.
TEST(Nights, OneNameClashAmongSixtyOneUploadsEndsThreeThreeTwo) {
  std::string why;
  const std::optional<SystemUser> user = systemUser(&why);
  if (!user) GTEST_SKIP() << why;
  std::mt19937_64 random(61);
  NightlyBoard board(*user);
  board.arrive(1, 61, 0, random);
  const NightUpload& clash = board.uploads()[9];
  const fs::path taken = board.board().destinationOf(clash.upload) / clash.upload.name;
  std::ofstream(taken, std::ios::binary) << "another file of the name";
  // The job's darvelo is a stand-in that runs the real one and writes down its status.
  const fs::path real = board.programs() / "real";
  const fs::path statuses = board.programs() / "statuses";
  fs::create_directory(real);
  for (const char* program : {"darvelo", "darvelo-cmd"}) fs::rename(board.programs() / program, real / program);
  std::ofstream(board.programs() / "darvelo") << "#!/bin/sh\n'" << (real / "darvelo").string()
                                              << "' \"$@\"\ns=$?\necho $s >>'" << statuses.string() << "'\nexit $s\n";
  fs::permissions(board.programs() / "darvelo", fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  fs::permissions(board.programs(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  std::ofstream(statuses).close();
  ASSERT_EQ(::chown(statuses.c_str(), user->uid, user->gid), 0);

  const NightResult night = board.night(std::nullopt, false);
  EXPECT_EQ(night.job.exitStatus, 2) << night.job.errors;
  EXPECT_EQ(readWholeFile(statuses), "3\n3\n2\n") << night.job.errors;
  fs::remove(taken);
  // The clashing upload waits, with its description; every other one is in its place.
  EXPECT_EQ(board.faults(false, true), "");
  EXPECT_TRUE(fs::exists(board.board().uploads() / clash.upload.name));
  for (const NightUpload& n : board.uploads()) {
    if (&n == &clash) continue;
    EXPECT_FALSE(fs::exists(board.board().uploads() / n.upload.name)) << n.upload.name << " was not moved";
  }
  EXPECT_EQ(readWholeFile(board.board().descriptionFile()), clash.description);
}

}  // namespace
}  // namespace darvelo::testing
