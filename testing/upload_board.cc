#include "testing/upload_board.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace darvelo::testing {

namespace {

std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

int shellStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

const std::string kTableFile = "sort.dat";

}  // namespace

std::string patternBytes(std::uint64_t seed, std::size_t size) {
  std::string bytes(size, '\0');
  const std::uint64_t base = mix(seed);
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t word = mix(base ^ i);
    for (std::size_t j = i; j < std::min(size, i + 8); ++j, word >>= 8) bytes[j] = static_cast<char>(word & 0xFF);
  }
  return bytes;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::vector<std::string> entryNames(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool isTemporaryName(const std::string& name) { return name.starts_with(".darvelo-cmd."); }

std::vector<std::string> temporariesIn(const std::filesystem::path& directory) {
  std::vector<std::string> found;
  for (const auto& name : entryNames(directory)) {
    if (isTemporaryName(name)) found.push_back(name);
  }
  return found;
}

UploadBoard::UploadBoard() {
  std::filesystem::create_directories(uploads());
  std::filesystem::create_directories(runtimeDirectoryOf(root()));
}

std::filesystem::path UploadBoard::addDestination(const std::string& name, const std::string& code) {
  const auto directory = root() / name;
  std::filesystem::create_directories(directory);
  addRoute(directory, code);
  return directory;
}

void UploadBoard::addRoute(const std::filesystem::path& directory, const std::string& code) {
  routes_.push_back({directory, code});
}

void UploadBoard::addUpload(const Upload& upload) {
  uploads_.push_back(upload);
  std::ofstream(uploads() / upload.name, std::ios::binary) << upload.bytes;
}

std::string UploadBoard::descriptionLine(const Upload& upload) {
  return upload.name + " " + std::to_string(upload.bytes.size()) + " An upload of the test board " + upload.code +
         "\r\n";
}

void UploadBoard::writeTables() {
  writeSortTable();
  std::string description;
  for (const auto& upload : uploads_) description += descriptionLine(upload);
  writeDescription(description);
}

void UploadBoard::writeSortTable() const {
  std::string table = (uploads() / "").string() + "\r\n" + descriptionFile().string() + "\r\n";
  for (const auto& route : routes_) {
    std::string directory = route.directory.string();
    if (!directory.ends_with('/') && !directory.ends_with('\\')) directory += '/';
    table += directory + "," + route.code + "\r\n";
  }
  std::ofstream(root() / kTableFile, std::ios::binary) << table;
}

void UploadBoard::writeDescription(const std::string& bytes) {
  std::ofstream(descriptionFile(), std::ios::binary) << bytes;
  description_ = bytes;
}

std::filesystem::path UploadBoard::destinationOf(const Upload& upload) const {
  for (const auto& route : routes_) {
    if (route.code == upload.code) return route.directory;
  }
  throw std::logic_error("no route for " + upload.code);
}

ProgramResult UploadBoard::run(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{(binaryDirectory() / "darvelo").string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runRedirected(argv, root(), {{"COMSPEC", ""}, {"XDG_RUNTIME_DIR", runtimeDirectoryOf(root()).string()}});
}

BackgroundRun::BackgroundRun(const std::filesystem::path& board) {
  const std::string program = (binaryDirectory() / "darvelo").string();
  const std::string directory = board.string();
  const std::string out = (scratch_.path() / "out").string();
  const std::string err = (scratch_.path() / "err").string();
  std::string runtime = "XDG_RUNTIME_DIR=" + runtimeDirectoryOf(board).string();
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "COMSPEC=", 8) != 0 && std::strncmp(*entry, "XDG_RUNTIME_DIR=", 16) != 0) {
      environment.push_back(*entry);
    }
  }
  environment.push_back(runtime.data());
  environment.push_back(nullptr);
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only calls that are safe between fork and exec.
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0 || ::chdir(directory.c_str()) != 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 ||
        ::dup2(e, 2) < 0) {
      ::_exit(126);
    }
    ::execve(program.c_str(), argv, environment.data());
    ::_exit(127);
  }
}

BackgroundRun::~BackgroundRun() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

std::vector<pid_t> BackgroundRun::children() const {
  const std::string self = std::to_string(pid_);
  std::ifstream list("/proc/" + self + "/task/" + self + "/children");
  std::vector<pid_t> found;
  pid_t child = 0;
  while (list >> child) found.push_back(child);
  return found;
}

bool BackgroundRun::ended() {
  if (status_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  status_ = shellStatus(status);
  return true;
}

bool BackgroundRun::kill() {
  if (ended()) return false;
  // Not reaped yet, so the number is still this process's, even when it has just ended.
  return ::kill(pid_, SIGKILL) == 0;
}

int BackgroundRun::wait() {
  if (status_) return *status_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  status_ = shellStatus(status);
  return *status_;
}

std::string BackgroundRun::output() const { return scratch_.read("out"); }
std::string BackgroundRun::errors() const { return scratch_.read("err"); }

void becomeSubreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("PR_SET_CHILD_SUBREAPER failed");
}

void reapAllChildren() {
  int status = 0;
  while (::waitpid(-1, &status, 0) > 0 || errno == EINTR) {
  }
}

ProcessHandle::ProcessHandle(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

ProcessHandle::~ProcessHandle() {
  if (fd_ >= 0) ::close(fd_);
}

bool ProcessHandle::kill() const {
  return fd_ >= 0 && ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0) == 0;
}

UploadPlace placeOf(const UploadBoard& board, const Upload& upload) {
  return {readWholeFile(board.uploads() / upload.name), readWholeFile(board.destinationOf(upload) / upload.name)};
}

std::vector<std::string> boardFaults(const UploadBoard& board, bool temporariesAllowed) {
  std::vector<std::string> faults;
  auto describe = [](const std::optional<std::string>& bytes, const Upload& upload) {
    if (!bytes) return std::string("missing");
    if (*bytes == upload.bytes) return std::string("complete");
    return std::to_string(bytes->size()) + " of " + std::to_string(upload.bytes.size()) + " bytes, " +
           (upload.bytes.starts_with(*bytes) ? "truncated" : "other bytes");
  };

  // Every upload complete somewhere, nothing partial anywhere; the names each directory may hold.
  std::map<std::filesystem::path, std::set<std::string>> allowed{{board.uploads(), {"FILES.BBS"}}};
  for (const auto& upload : board.uploadList()) {
    const UploadPlace place = placeOf(board, upload);
    const bool inUploads = place.inUploads == upload.bytes;
    const bool inDestination = place.inDestination == upload.bytes;
    if ((place.inUploads && !inUploads) || (place.inDestination && !inDestination) ||
        (!inUploads && !inDestination)) {
      faults.push_back(upload.name + ": in the upload directory " + describe(place.inUploads, upload) +
                       ", in its destination " + describe(place.inDestination, upload));
    }
    allowed[board.uploads()].insert(upload.name);
    allowed[board.destinationOf(upload)].insert(upload.name);
  }

  if (board.description() && readWholeFile(board.descriptionFile()) != board.description()) {
    faults.push_back("the description file changed");
  }

  for (const auto& [directory, names] : allowed) {
    for (const auto& name : entryNames(directory)) {
      if (names.count(name) != 0) continue;
      if (isTemporaryName(name)) {
        if (!temporariesAllowed) faults.push_back("temporary left over: " + (directory / name).string());
        continue;
      }
      faults.push_back("stray entry: " + (directory / name).string());
    }
  }
  return faults;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const auto& line : lines) joined += line + "\n";
  return joined;
}

}  // namespace darvelo::testing
