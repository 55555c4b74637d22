#include <dirent.h>
#include "base/ascii.h"

#include <exception>
#include <functional>
#include <memory>

#include "app/run_context.h"
#include "console/null_display.h"
#include "fuzz/drives.h"
#include "sorter/board_files.h"
#include "testing/confined_file_host.h"
#include "testing/fake_keyboard.h"
#include "testing/fake_process_host.h"
#include "testing/temp_tree.h"

namespace darvelo::fuzzing {

namespace {

constexpr std::size_t kOutputKept = 64 * 1024;
constexpr std::string_view kFailureReport = "module DARVELO3 at address ";
constexpr std::string_view kInterpreter = "/nonexistent/darvelo-cmd";

// Standard output: the first bytes kept for the checks, the rest dropped.
class KeepingSink final : public ByteSink {
 public:
  explicit KeepingSink(std::string& kept) : kept_(kept) {}
  void write(Bytes bytes, CallPlace) override {
    if (kept_.size() < kOutputKept) kept_.append(bytes.substr(0, kOutputKept - kept_.size()));
  }
  void flush() override {}

 private:
  std::string& kept_;
};

class DiscardingSink final : public ByteSink {
 public:
  void write(Bytes, CallPlace) override {}
  void flush() override {}
};

// The command text of an interpreter start, empty when it was not started as "PATH /C TEXT".
std::string commandOf(const testing::FakeProcessHost::Start& start) {
  const std::vector<std::string>& arguments = start.arguments;
  if (start.path != kInterpreter || arguments.size() != 3 || arguments[0] != start.path || arguments[1] != "/C") {
    return {};
  }
  return arguments[2];
}

// A board where every move finds what it needs: each path passes as a
// directory on the way and as the entry the check asks for at its end (the
// upload a regular file of one byte, the destination a directory, its copy
// there once asked for), each path a file of its own. The checks then let the
// commands through, and the fuzzer reaches the interpreter call.
class EveryMoveBoard final : public BoardFiles {
 public:
  /// `starts`: the interpreter's starts so far; an upload that the last of them deleted is gone.
  EveryMoveBoard(std::string directory, const std::vector<testing::FakeProcessHost::Start>& starts)
      : directory_(std::move(directory)), starts_(starts) {}
  EntryKind kindOf(const std::string&) const override { return EntryKind::kDirectory; }
  std::vector<std::string> namesIn(const std::string&) const override { return {}; }
  std::string workingDirectory() const override { return directory_; }
  FileFacts entryFacts(const std::string& path) const override {
    if (deletedLast(path)) return {};
    return factsOf(EntryKind::kRegularFile, path, 1);
  }
  FileFacts targetFacts(const std::string& path) const override { return factsOf(EntryKind::kDirectory, path, 0); }
  bool sameBytes(const std::string&, const FileFacts&, const std::string&, const FileFacts&) const override {
    return true;
  }
  std::uint32_t runningUser() const override { return 0; }
  Writers writersOf(const std::string&) const override { return Writers::kNone; }
  bool syncFileAndDirectory(const std::string&) const override { return true; }

 private:
  static std::uint64_t identity(const std::string& path) { return std::hash<std::string>{}(path) | 1; }
  bool deletedLast(const std::string& path) const {
    if (starts_.empty()) return false;
    const std::string del = commandOf(starts_.back());
    if (!del.starts_with("del ")) return false;
    const std::string name = del.substr(del.find_last_of("\\/: ") + 1);
    return path.size() > name.size() &&
           equalsIgnoringCase(std::string_view(path).substr(path.size() - name.size()), name) &&
           path[path.size() - name.size() - 1] == '/';
  }
  static FileFacts factsOf(EntryKind kind, const std::string& path, std::uint64_t size) {
    FileFacts facts;
    facts.kind = kind;
    facts.device = 1;
    facts.inode = identity(path);
    facts.links = 1;
    facts.size = size;
    return facts;
  }
  std::string directory_;
  const std::vector<testing::FakeProcessHost::Start>& starts_;
};

// The number of open file descriptors of this process.
int openDescriptors() {
  int count = 0;
  std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir("/proc/self/fd"), &::closedir);
  if (!fds) return -1;
  while (const dirent* entry = ::readdir(fds.get())) {
    if (entry->d_name[0] != '.') ++count;
  }
  return count;
}

// What must hold once a run has ended; empty when it all does.
std::string checkRun(const RunOutcome& outcome, bool testMode, bool dryRun) {
  if (outcome.exitStatus < 0 || outcome.exitStatus > 3) return "exit status " + std::to_string(outcome.exitStatus);
  if (outcome.exitStatus == 2 && testMode) return "a test run reported a move not made";
  if (outcome.exitStatus == 3 && testMode) return "a test run stopped at a limit of moves or lines";
  // 3 only ever follows a stop at a limit, which is a failure stop.
  if ((outcome.exitStatus == 1 || outcome.exitStatus == 3) && outcome.output.find(kFailureReport) == std::string::npos)
    return "a failed run without its failure report";
  if ((testMode || dryRun) && !outcome.commands.empty()) return "a command was started in a test or dry run";
  for (const std::string& command : outcome.commands) {
    if (command.size() > 124) return "a command line above 124 bytes";
    if (command.rfind("copy ", 0) != 0 && command.rfind("del ", 0) != 0) return "a command of no move";
  }
  if (outcome.commands.size() > 50) return "more commands than 25 moves make";
  return {};
}

}  // namespace

std::string runInput(bool testMode, bool dryRun, std::string_view sortData, std::string_view descriptions) {
  std::string input(1, static_cast<char>('0' + (testMode ? 1 : 0) + (dryRun ? 2 : 0)));
  input.append(sortData).append(kFileSeparator).append(descriptions);
  return input;
}

RunOutcome driveWholeRun(std::string_view input) {
  RunOutcome outcome;
  const auto mode = static_cast<std::uint8_t>(input.empty() ? 0 : input[0]);
  const bool testMode = (mode & 1) != 0;
  const bool dryRun = (mode & 2) != 0;
  const std::string_view rest = input.substr(input.empty() ? 0 : 1);
  const std::size_t split = rest.find(kFileSeparator);

  try {
    const testing::TempDir directory;  // its name shapes to itself
    directory.file("sort.dat", rest.substr(0, split));
    if (split != std::string_view::npos) {
      directory.file(kDescriptionFile, rest.substr(split + kFileSeparator.size()));
    }
    const int descriptorsBefore = openDescriptors();
    {
      NullDisplay display;
      KeepingSink standardOutput(outcome.output);
      DiscardingSink standardError;
      DiscardingSink printer;
      FakeKeyboard keyboard;
      testing::ConfinedFileHost files(directory.path().string());
      // Starts nothing: every command "exits" 0 and is only recorded.
      testing::FakeProcessHost processes;
      processes.companion = kInterpreter;
      const EveryMoveBoard board(directory.path().string(), processes.starts);
      const RunHosts hosts{
          Geometry{80, 25, true}, display, standardOutput, standardError, printer, keyboard, files, processes, board};
      RunContext run(hosts, dryRun);
      outcome.exitStatus = run.runProgram(testMode ? "TEST" : "");
      for (const testing::FakeProcessHost::Start& start : processes.starts) {
        // The companion's tidying of its records, at the start of a sort.
        if (start.arguments == std::vector<std::string>{std::string(kInterpreter), "--tidy"} && !testMode && !dryRun)
          continue;
        const std::string command = commandOf(start);
        if (command.empty()) {
          outcome.finding = "the interpreter was started in an unexpected way";
        } else {
          outcome.commands.push_back(command);
        }
      }
    }
    if (openDescriptors() != descriptorsBefore && outcome.finding.empty())
      outcome.finding = "a file descriptor was left open";
  } catch (const std::exception& thrown) {
    outcome.finding = std::string("an exception escaped: ") + thrown.what();
  }
  if (outcome.finding.empty()) outcome.finding = checkRun(outcome, testMode, dryRun);
  return outcome;
}

}  // namespace darvelo::fuzzing
