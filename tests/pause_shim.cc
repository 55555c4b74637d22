// A library for the tests only (never installed), preloaded into a program
// under test (LD_PRELOAD): it pauses the calls that take a name away,
// unlinkat and renameat2, of the names it is given, so that a test can act in
// the moment between a program's last check and that call. Nothing of it is
// in the programs themselves.
//
//   DARVELO_PAUSE_NAMES  names separated by '/', each exact or, ending in '*', a prefix
//   DARVELO_PAUSE_DIR    a directory: the Nth paused call makes "paused-N" there
//                        and waits until "go-N" is there too
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool matches(std::string_view name) {
  const char* names = std::getenv("DARVELO_PAUSE_NAMES");
  if (names == nullptr) return false;
  std::string_view rest(names);
  // The last component of the path given.
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('/');
    std::string_view pattern = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!pattern.empty() && pattern.back() == '*') {
      pattern.remove_suffix(1);
      if (name.starts_with(pattern)) return true;
    } else if (name == pattern) {
      return true;
    }
  }
  return false;
}

int pauses = 0;

void pauseFor(const char* name) {
  const char* directory = std::getenv("DARVELO_PAUSE_DIR");
  if (directory == nullptr || name == nullptr || !matches(name)) return;
  const std::string number = std::to_string(++pauses);
  const std::string paused = std::string(directory) + "/paused-" + number;
  const std::string go = std::string(directory) + "/go-" + number;
  const int fd = ::open(paused.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  const struct timespec step = {0, 1'000'000};
  while (::access(go.c_str(), F_OK) != 0) ::nanosleep(&step, nullptr);
}

template <typename Function>
Function next(const char* symbol) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" int unlinkat(int directory, const char* path, int flags) {
  static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
  pauseFor(path);
  return real(directory, path, flags);
}

extern "C" int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  pauseFor(from);
  return real(fromDirectory, from, toDirectory, to, flags);
}
