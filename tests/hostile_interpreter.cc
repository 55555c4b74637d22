// A command interpreter for tests only, never installed: it carries out
// "copy" and "del" the way permissive system interpreters do, so that the
// tests show darvelo's own checks keep the board whole whatever COMSPEC names.
//
// - `&` separates commands; a part that is no copy or del runs through
//   /bin/sh in the working directory and is logged to "injected.log" there;
// - copy replaces an existing file (of the name in any letter case), follows
//   links, and makes a file for a destination that names nothing;
// - del of a directory empties it; del of nothing exits 0;
// - HOSTILE_MODE in the environment adds one misdeed, as real interpreters
//   and callers have done: "twin" (a caller's twin of the upload's name, in
//   small letters, comes into the upload directory during the copy),
//   "rewrite" (the upload is rewritten in place after its copy, as long as it
//   was, its modification time put back), "zeros" (the copy is zeros of the
//   right size), "nodel" (del removes nothing and exits 0), "wildcard" (del
//   removes every file of the upload's extension), "break" (the copy ends
//   itself by SIGINT once it is made), "othercase" (as the del begins, a
//   caller's twin of the upload's name in small letters arrives, and the
//   del takes that letter case), "writer" (while it copies, the copy lets a
//   writer in: it writes a line to the FIFO HOSTILE_WRITER_GO and waits for
//   one on HOSTILE_WRITER_OPENED), "swap" (another user, who may write the
//   upload directory, puts a link to HOSTILE_SWAP_TARGET in the upload's
//   place before the copy reads it, and the upload back after; as user
//   65534 when the interpreter runs as the superuser), "stray" (the copy
//   also leaves COPY0001.TMP in the destination).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "host/posix/posix_directories.h"
#include "textio/host_path.h"

namespace {

namespace fs = std::filesystem;
using darvelo::Lookup;

const darvelo::PosixDirectoryHost kDirectories;

darvelo::HostPath resolve(const std::string& path) {
  return darvelo::resolveHostPath(path, fs::current_path().string(), kDirectories);
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> found;
  for (std::string word; in >> word;) found.push_back(word);
  return found;
}

bool isWord(const std::string& word, const std::string& command) { return darvelo::equalsIgnoringCase(word, command); }

bool inMode(const char* mode) {
  const char* set = std::getenv("HOSTILE_MODE");
  return set != nullptr && std::string(set) == mode;
}

// The upload `source` in small letters, beside it.
fs::path lowerTwin(const fs::path& source) {
  std::string lower = source.filename().string();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return source.parent_path() / lower;
}

// A line written to the FIFO named by the variable `to`, then one read from that named by `from`.
void handshake(const char* to, const char* from) {
  const char* go = std::getenv(to);
  const char* back = std::getenv(from);
  if (go == nullptr || back == nullptr) return;
  std::ofstream(go) << "go\n";
  std::string line;
  std::ifstream in(back);
  std::getline(in, line);
}

// Runs `step` as another user than the superuser, when the interpreter runs as it; else as itself.
void asAnotherUser(const std::function<void()>& step) {
  if (::geteuid() != 0) return step();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    step();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
}

// Before the copy reads `source`: the swap of the mode, undone by the returned step after it.
std::function<void()> beforeCopy(const fs::path& source) {
  const char* target = std::getenv("HOSTILE_SWAP_TARGET");
  if (!inMode("swap") || target == nullptr) return [] {};
  const fs::path aside = source.parent_path() / ".swapped-aside";
  const fs::path link = source.parent_path() / ".swap-link";
  asAnotherUser([&] {
    std::error_code ignored;
    fs::rename(source, aside, ignored);
    fs::create_symlink(target, link, ignored);
    fs::rename(link, source, ignored);
  });
  return [source, aside] {
    asAnotherUser([&] {
      std::error_code ignored;
      fs::rename(aside, source, ignored);
    });
  };
}

// After the copy of `source`: the misdeed of the mode, if it has one then.
void afterCopy(const fs::path& source) {
  if (inMode("twin")) {
    std::ofstream(lowerTwin(source), std::ios::binary) << "another caller's only copy";
  } else if (inMode("rewrite")) {
    struct stat before {};
    ::stat(source.c_str(), &before);
    {
      std::fstream file(source, std::ios::binary | std::ios::in | std::ios::out);
      file << std::string(static_cast<std::size_t>(before.st_size), 'r');
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, source.c_str(), times, 0);
  } else if (inMode("break")) {
    ::signal(SIGINT, SIG_DFL);
    ::kill(::getpid(), SIGINT);
  }
}

int copy(const std::string& source, const std::string& destination) {
  const darvelo::HostPath from = resolve(source);
  const std::function<void()> undo = from.lookup == Lookup::kFound ? beforeCopy(from.path) : [] {};
  std::ifstream in(from.path, std::ios::binary);  // through any link
  if (from.lookup != Lookup::kFound || !in || fs::is_directory(from.path)) {
    std::cerr << "The system cannot find the file specified.\n";
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  undo();
  if (inMode("writer")) handshake("HOSTILE_WRITER_GO", "HOSTILE_WRITER_OPENED");
  const darvelo::HostPath to = resolve(destination);
  fs::path target;
  if (to.lookup == Lookup::kFound && fs::is_directory(to.path)) {
    const std::string name = fs::path(from.path).filename().string();
    target = fs::path(to.path) / name;
    // The entry of the name in any letter case is the one written over.
    for (const auto& entry : fs::directory_iterator(to.path)) {
      if (darvelo::equalsIgnoringCase(entry.path().filename().string(), name)) target = entry.path();
    }
    if (fs::is_directory(target)) target /= name;
  } else if (to.lookup != Lookup::kDirectoryMissing && !destination.ends_with('\\') && !destination.ends_with('/')) {
    target = to.path;  // a new file, or the file of that name written over
  } else {
    std::cerr << "The system cannot find the path specified.\n";
    return 1;
  }
  if (inMode("stray")) std::ofstream(target.parent_path() / "COPY0001.TMP", std::ios::binary) << "left over";
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << (inMode("zeros") ? std::string(bytes.size(), '\0') : bytes);
  out.close();
  afterCopy(from.path);
  std::cout << "        1 file(s) copied.\n";
  return out ? 0 : 1;
}

int del(const std::string& path) {
  const darvelo::HostPath found = resolve(path);
  if (found.lookup != Lookup::kFound) return 0;
  std::error_code ignored;
  if (fs::is_directory(found.path)) {
    for (const auto& entry : fs::directory_iterator(found.path)) {
      if (!fs::is_directory(entry.symlink_status())) fs::remove(entry.path(), ignored);
    }
    return 0;
  }
  if (inMode("othercase")) {
    const fs::path twin = lowerTwin(found.path);
    std::ofstream(twin, std::ios::binary) << "another caller's only copy, just arrived";
    fs::remove(twin, ignored);
    return 0;
  }
  if (inMode("nodel")) {
    std::cout << "Unable to delete " << path << "\n";
    return 0;
  }
  if (inMode("wildcard")) {
    const std::string extension = fs::path(found.path).extension().string();
    for (const auto& entry : fs::directory_iterator(fs::path(found.path).parent_path())) {
      if (darvelo::equalsIgnoringCase(entry.path().extension().string(), extension)) fs::remove(entry.path(), ignored);
    }
    return 0;
  }
  fs::remove(found.path, ignored);
  return 0;
}

int shell(const std::string& text) {
  std::ofstream("injected.log", std::ios::app) << text << "\n";
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", text.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int runPart(const std::string& part) {
  const std::vector<std::string> w = words(part);
  if (w.empty()) return 0;
  if (isWord(w[0], "copy") && w.size() == 3) return copy(w[1], w[2]);
  if (isWord(w[0], "copy") && w.size() == 2) return copy(w[1], ".");  // into the working directory
  if (isWord(w[0], "del") && w.size() == 2) return del(w[1]);
  return shell(part);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !isWord(argv[1], "/C")) return 1;
  const std::string text = argv[2];
  int status = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = text.find('&', start);
    status = runPart(text.substr(start, amp == std::string::npos ? std::string::npos : amp - start));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return status;
}
