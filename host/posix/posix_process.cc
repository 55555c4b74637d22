/*
 * Runs one command at a time as a child process and waits for its end. The environment is copied
 * once at construction, and each start hands the child pointers into that copy. The SIGCHLD
 * setting held by the object is what lets waitpid learn the child's status, so it has to last as
 * long as commands are started. Failures to start and to wait come back in the ProcessOutcome.
 */
#include "host/posix/posix_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/posix/posix_directories.h"
#include "host/posix/signal_dispositions.h"

namespace darvelo {

namespace {

class PosixProcessHost final : public ProcessHost {
 public:
  PosixProcessHost(char** environment, const DirectoryHost& directories, std::string companion)
      : directories_(directories), companion_(std::move(companion)) {
    // A null environment gives an empty list; later changes to the process's own environment are
    // not seen here.
    for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
      environment_.emplace_back(*entry);
    }
  }

  const std::vector<std::string>& environment() const override { return environment_; }

  bool environmentIgnoresCase() const override { return false; }

  std::string companionInterpreter() const override { return companion_; }

  std::string hostPathOf(const std::string& interpreter) const override {
    if (interpreter.empty()) return interpreter;
    const HostPath found = resolveHostPath(interpreter, posixWorkingDirectory(), directories_);
    // A name that cannot be resolved comes back as it was given, so starting it yields the
    // system's own error.
    return found.lookup == Lookup::kFound ? found.path : interpreter;
  }

  ProcessOutcome startAndWait(const std::string& path, const std::vector<std::string>& arguments) override {
    std::vector<char*> argv;
    // posix_spawn wants char* but does not write to the strings. The pointers lead into arguments
    // and environment_, which must stay unchanged until it returns. The caller supplies argv[0] as
    // the first argument; path is not added.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment_) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // The interpreter starts with every signal at its default and none blocked,
    // whatever the program ignores or watches itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, while a caught one returns to its default by
    // itself, so ignoring has to be undone by name.
    for (const int signal : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGIO, SIGCHLD}) sigaddset(&defaults, signal);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    // Without these flags the two sets above would have no effect.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    ProcessOutcome outcome;
    pid_t child = 0;
    // The error number is the return value, not errno. The path is used as it stands, with no
    // search through PATH.
    outcome.startError = ::posix_spawn(&child, path.c_str(), nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (outcome.startError != 0) {
      outcome.startReason = std::strerror(outcome.startError);
      return outcome;
    }

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) {
        outcome.waitFailure = std::strerror(errno);
        return outcome;
      }
    }
    if (WIFEXITED(status)) {
      outcome.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      // The shell's convention: a child ended by SIGINT (2) gives 130, one ended by SIGTERM (15)
      // gives 143. A command that catches the break and exits by itself takes the branch above,
      // whatever its status.
      outcome.exitStatus = 128 + WTERMSIG(status);
      outcome.endedByBreak = WTERMSIG(status) == SIGINT;
    }
    return outcome;
  }

 private:
  // Ignored, SIGCHLD would make the system reap every command itself and each
  // wait fail: at its default for as long as the host stands.
  static constexpr int kChildSignal[] = {SIGCHLD};
  SignalDispositions childSignal_{kChildSignal, signalAction(SIG_DFL), FoundIgnored::kChanged};
  // Held by reference, so it must outlive this host.
  const DirectoryHost& directories_;
  std::string companion_;
  std::vector<std::string> environment_;
};

}  // namespace

std::unique_ptr<ProcessHost> makePosixProcessHost(char** environment, const DirectoryHost& directories,
                                                  std::string companion) {
  return std::make_unique<PosixProcessHost>(environment, directories, std::move(companion));
}

}  // namespace darvelo
