// pair_timer: times two commands side by side, alternating which goes first,
// and prints the median wall-clock time of each and their ratio.
//
//   pair_timer RUNS DIR SETUP... :: A... :: B...
//
// Before every timed run SETUP is run (untimed; leave it empty for none).
// Each command starts by posix_spawn, without a shell, in DIR, with standard
// input, output and error on /dev/null. Output: one line
//   <median A> <median B> <A/B of medians> <minimum A> <minimum B> <A/B of minimums>
// in seconds; the minimums show the pair with the least disturbance on a busy machine.
// A command that fails ends the timer with status 1.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Argv = std::vector<char*>;

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs one command to its end; returns its wall-clock time in seconds.
double runOnce(const Argv& argv, const char* dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Argv terminated = argv;
  terminated.push_back(nullptr);
  const double start = now();
  pid_t pid = 0;
  if (posix_spawn(&pid, terminated[0], &actions, nullptr, terminated.data(), environ) != 0) {
    std::fprintf(stderr, "pair_timer: cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const double elapsed = now() - start;
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "pair_timer: %s failed (status %d)\n", argv[0], status);
    std::exit(1);
  }
  return elapsed;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: pair_timer RUNS DIR SETUP... :: A... :: B...\n", stderr);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const char* dir = argv[2];
  std::vector<Argv> parts(1);
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) == "::") {
      parts.emplace_back();
    } else {
      parts.back().push_back(argv[i]);
    }
  }
  if (runs < 1 || parts.size() != 3 || parts[1].empty() || parts[2].empty()) {
    std::fputs("pair_timer: need RUNS >= 1 and SETUP :: A :: B\n", stderr);
    return 2;
  }
  const Argv& setup = parts[0];
  std::vector<double> times[2];
  for (int run = 0; run < runs; ++run) {
    for (int k = 0; k < 2; ++k) {
      const int side = (run % 2 == 0) ? k : 1 - k;
      if (!setup.empty()) runOnce(setup, dir);
      times[side].push_back(runOnce(parts[1 + side], dir));
    }
  }
  const double a = median(times[0]);
  const double b = median(times[1]);
  const double minA = *std::min_element(times[0].begin(), times[0].end());
  const double minB = *std::min_element(times[1].begin(), times[1].end());
  std::printf("%.6f %.6f %.3f %.6f %.6f %.3f\n", a, b, a / b, minA, minB, minA / minB);
  return 0;
}
