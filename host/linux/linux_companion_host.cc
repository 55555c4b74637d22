// darvelo-cmd's host on Linux: its files, and nothing of terminals.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmd/commands.h"
#include "host/host.h"
#include "host/linux/linux_file_ops.h"
#include "host/posix/posix_output.h"

namespace darvelo {

namespace {

class LinuxCompanionHost final : public CompanionHost {
 public:
  explicit LinuxCompanionHost(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

  const std::vector<std::string>& arguments() const override { return arguments_; }
  bool writeOutput(std::string_view text) override {
    const int failure = writeAll(1, text);
    if (failure != 0) writeAllQuietly(2, companionLine(writeErrorLine(failure)));
    return failure == 0;
  }
  FileOps& files() override { return files_; }

  // A break during a copy has already ended the process, after the clean-up.
  int finish(int status, const std::string& errors) override {
    writeAllQuietly(2, errors);
    return status;
  }

 private:
  std::vector<std::string> arguments_;
  LinuxFileOps files_;
};

}  // namespace

std::unique_ptr<CompanionHost> makeCompanionHost(int argc, char** argv) {
  return std::make_unique<LinuxCompanionHost>(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}

}  // namespace darvelo
