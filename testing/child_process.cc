#include "testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace darvelo::testing {

std::string darvelo() { return (binaryDirectory() / "darvelo").string(); }

std::filesystem::path binaryDirectory() {
  const char* dir = std::getenv("DARVELO_BIN_DIR");
  if (dir == nullptr) throw std::runtime_error("DARVELO_BIN_DIR is not set");
  return dir;
}

namespace {

// The file that `program` names: itself when it holds a '/', else the first
// executable of that name in the directories of PATH (itself when none is).
std::string programFile(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view directories = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t end = directories.find(':');
    const std::string_view directory = directories.substr(0, end);
    const std::string candidate = std::string(directory.empty() ? "." : directory) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string_view::npos) return program;
    directories.remove_prefix(end + 1);
  }
}

}  // namespace

ChildProcess::ChildProcess(const Launch& launch) {
  if (launch.argv.empty()) throw std::invalid_argument("no program to start");
  // Everything the child needs is made before the fork: it may not allocate.
  const std::string program = programFile(launch.argv[0]);
  std::vector<std::string> words = launch.argv;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    if (!launch.environment.contains(std::string(variable.substr(0, variable.find('='))))) {
      variables.emplace_back(variable);
    }
  }
  for (const auto& [name, value] : launch.environment) {
    if (!value.empty()) variables.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const std::string input = launch.input.string();
  const std::string output = scratch_.path("out");
  const std::string errors = scratch_.path("err");
  const std::string directory = launch.directory.string();

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot start " + launch.argv[0] + ": " + std::strerror(errno));
  if (pid_ == 0) {
    // Only calls that are safe between fork and exec. The descriptors opened
    // here close at the exec; their copies as 0, 1 and 2 stay.
    const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
    if (launch.beforeExec && !launch.beforeExec()) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (result_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::vector<pid_t> childrenOf(pid_t pid) {
  const std::string self = std::to_string(pid);
  std::ifstream list("/proc/" + self + "/task/" + self + "/children");
  std::vector<pid_t> found;
  pid_t child = 0;
  while (list >> child) found.push_back(child);
  return found;
}

std::string processName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::vector<pid_t> ChildProcess::children() const { return childrenOf(pid_); }

bool ChildProcess::ended() const {
  if (result_) return true;
  siginfo_t info{};
  // A child that cannot be waited for has ended as far as this process can tell.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

bool ChildProcess::kill() const {
  // Not waited for yet, so the number is still the child's, even when it has just ended.
  return !ended() && ::kill(pid_, SIGKILL) == 0;
}

const ProgramResult& ChildProcess::wait() {
  if (!result_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) throw std::runtime_error("waitpid failed: " + std::string(std::strerror(errno)));
    }
    result_ = ProgramResult{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output(), errors()};
  }
  return *result_;
}

std::string ChildProcess::output() const { return scratch_.read("out"); }
std::string ChildProcess::errors() const { return scratch_.read("err"); }

ProgramResult runProgram(const Launch& launch) {
  ChildProcess child(launch);
  return child.wait();
}

ProgramResult runRedirected(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                            const std::map<std::string, std::string>& environment, const std::string& input) {
  return runProgram({argv, environment, directory, input, {}});
}

std::map<std::string, std::string> preloading(const std::string& library) {
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string options = sanitizer == nullptr || *sanitizer == '\0' ? "" : std::string(sanitizer) + ":";
  return {{"LD_PRELOAD", library}, {"ASAN_OPTIONS", options + "verify_asan_link_order=0"}};
}

}  // namespace darvelo::testing
