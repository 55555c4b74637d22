// The hosts of the two programs, all in memory, for the tests of what each
// program does with the host it is given (app/programs.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/null_display.h"
#include "host/host.h"
#include "testing/fake_board_files.h"
#include "testing/fake_file_host.h"
#include "testing/fake_file_ops.h"
#include "testing/fake_keyboard.h"
#include "testing/fake_process_host.h"
#include "testing/recording_sink.h"

namespace darvelo::testing {

// The parts of a run on in-memory files holding `sortTable` as "sort.dat",
// writing to `standardOutput`; what finish was given is kept in
// `*finishedWith`, and finish gives `finished` back.
class FakeRun final : public HostedRun {
 public:
  FakeRun(const std::string& sortTable, ByteSink& standardOutput, int finished, std::optional<int>* finishedWith)
      : hosts_{Geometry{80, 25, true},
               display_,
               standardOutput,
               standardError_,
               printer_,
               keyboard_,
               files_,
               processes_,
               board_},
        finished_(finished),
        finishedWith_(finishedWith) {
    files_.files["C:\\UPLOADS\\SORT.DAT"].bytes = sortTable;
  }

  const RunHosts& hosts() const override { return hosts_; }
  int finish(int status) override {
    *finishedWith_ = status;
    return finished_;
  }

 private:
  NullDisplay display_;
  RecordingSink standardError_;
  RecordingSink printer_;
  FakeKeyboard keyboard_;
  FakeFileHost files_;
  FakeProcessHost processes_;
  FakeBoardFiles board_;
  RunHosts hosts_;
  int finished_;
  std::optional<int>* finishedWith_;
};

// darvelo's host, all in memory: what the program wrote and asked of it.
class FakeProgramHost final : public ProgramHost {
 public:
  FakeProgramHost(std::vector<std::string> arguments, SystemWays ways)
      : arguments_(std::move(arguments)), ways_(ways) {}

  const std::vector<std::string>& arguments() const override { return arguments_; }
  SystemWays ways() const override { return ways_; }
  bool writeOutput(std::string_view text) override {
    if (!outputWorks) return false;
    output += text;
    return true;
  }
  void writeError(std::string_view text) override { errors += text; }
  Refusal enterDirectory(const std::string& path) override {
    entered.push_back(path);
    return path == refusedDirectory ? Refusal("No such file or directory") : Refusal();
  }
  std::unique_ptr<HostedRun> startRun(std::string* problem) override {
    ++runsStarted;
    if (!sortTable) {
      *problem = kNoDriveLetter;
      return nullptr;
    }
    return std::make_unique<FakeRun>(*sortTable, runOutput, finishGives, &finishedWith);
  }

  bool outputWorks = true;
  std::string refusedDirectory;
  std::optional<std::string> sortTable;  // the run's "sort.dat"; none: no run can start
  int finishGives = 0;
  RecordingSink runOutput;  // the run's standard output
  std::string output;
  std::string errors;
  std::vector<std::string> entered;
  int runsStarted = 0;
  std::optional<int> finishedWith;

 private:
  std::vector<std::string> arguments_;
  SystemWays ways_;
};

// darvelo-cmd's host, all in memory.
class FakeCompanionHost final : public CompanionHost {
 public:
  explicit FakeCompanionHost(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

  const std::vector<std::string>& arguments() const override { return arguments_; }
  bool writeOutput(std::string_view text) override {
    output += text;
    return true;
  }
  FileOps& files() override { return files_; }
  int finish(int status, const std::string& errors) override {
    finished = {status, errors};
    return status;
  }

  std::string output;
  std::optional<std::pair<int, std::string>> finished;  // what finish was given

 private:
  std::vector<std::string> arguments_;
  FakeFileOps files_;
};

}  // namespace darvelo::testing
