#include "testing/upload_board.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

namespace darvelo::testing {

namespace {

// Each step can be undone modulo 2^64 (the multipliers are odd), so different inputs give
// different results. Within one pattern, therefore, no two whole words are equal.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

const std::string kTableFile = "sort.dat";

}  // namespace

std::string patternBytes(std::uint64_t seed, std::size_t size) {
  std::string bytes(size, '\0');
  const std::uint64_t base = mix(seed);
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t word = mix(base ^ i);
    // Bytes are taken from the low end by shifting, so the pattern is the same on any byte order.
    // A last word may be cut: with size 10, the word at offset 8 fills just bytes 8 and 9.
    for (std::size_t j = i; j < std::min(size, i + 8); ++j, word >>= 8) bytes[j] = static_cast<char>(word & 0xFF);
  }
  return bytes;
}

std::vector<std::string> entryNames(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code given, a directory that cannot be opened yields an empty list instead of
  // an exception.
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
  // Whatever the umask: darvelo-cmd keeps its records only where no one else may write.
  std::filesystem::permissions(runtimeDirectoryOf(root()), std::filesystem::perms::owner_all);
}

std::filesystem::path UploadBoard::addDestination(const std::string& name, const std::string& code) {
  const auto directory = root() / name;
  std::filesystem::create_directories(directory);
  addRoute(directory, code);
  return directory;
}

// Order matters when a code is repeated, since destinationOf takes the first match.
void UploadBoard::addRoute(const std::filesystem::path& directory, const std::string& code) {
  routes_.push_back({directory, code});
}

void UploadBoard::addUpload(const Upload& upload) {
  uploads_.push_back(upload);
  std::ofstream(uploads() / upload.name, std::ios::binary) << upload.bytes;
}

// An upload A.ZIP of 5 bytes with code G gives "A.ZIP 5 An upload of the test board G" and CR LF.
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
  // Appending an empty component gives the upload directory its trailing separator. The table is
  // this line, the description file's path, then one "directory,code" line per route.
  std::string table = (uploads() / "").string() + "\r\n" + descriptionFile().string() + "\r\n";
  for (const auto& route : routes_) {
    std::string directory = route.directory.string();
    // A DOS path that already ends in a backslash must not get a slash as well.
    if (!directory.ends_with('/') && !directory.ends_with('\\')) directory += '/';
    table += directory + "," + route.code + "\r\n";
  }
  std::ofstream(root() / kTableFile, std::ios::binary) << table;
}

void UploadBoard::writeDescription(const std::string& bytes) {
  std::ofstream(descriptionFile(), std::ios::binary) << bytes;
  // Kept so that boardFaults can tell whether a run altered the file.
  description_ = bytes;
}

std::filesystem::path UploadBoard::destinationOf(const Upload& upload) const {
  for (const auto& route : routes_) {
    if (route.code == upload.code) return route.directory;
  }
  // Checks on an upload whose code has no route end here, so a test must add the route first.
  throw std::logic_error("no route for " + upload.code);
}

Launch UploadBoard::launch(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{(binaryDirectory() / "darvelo").string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::string state = runtimeDirectoryOf(root()).string();
  return {argv, {{"COMSPEC", ""}, {"XDG_RUNTIME_DIR", state}, {"STATE_DIRECTORY", state}}, root(), "/dev/null", {}};
}

// Must be called before the parent is killed: orphans are handed over at the moment their parent
// dies.
void becomeSubreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("PR_SET_CHILD_SUBREAPER failed");
}

void reapAllChildren() {
  int status = 0;
  // Interrupted waits are retried; the loop ends when waitpid fails for another reason, normally
  // ECHILD when no child is left. It has no time limit and also collects the status of children
  // that other code may want to wait for.
  while (::waitpid(-1, &status, 0) > 0 || errno == EINTR) {
  }
}

// A failed pidfd_open returns -1, which leaves the handle invalid and makes kill() return false.
ProcessHandle::ProcessHandle(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

ProcessHandle::~ProcessHandle() {
  if (fd_ >= 0) ::close(fd_);
}

bool ProcessHandle::kill() const { return fd_ >= 0 && ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0) == 0; }

UploadPlace placeOf(const UploadBoard& board, const Upload& upload) {
  return {readWholeFile(board.uploads() / upload.name), readWholeFile(board.destinationOf(upload) / upload.name)};
}

std::vector<std::string> boardFaults(const UploadBoard& board, bool temporariesAllowed) {
  std::vector<std::string> faults;
  // A file of 4 bytes that match the start of a 10-byte upload reads "4 of 10 bytes, truncated";
  // an empty file also counts as truncated, and one longer than the upload as other bytes.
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
    // Comparing a missing file with the bytes gives false, so absent and damaged copies are told
    // apart below by whether the optional holds a value.
    const bool inUploads = place.inUploads == upload.bytes;
    const bool inDestination = place.inDestination == upload.bytes;
    // A damaged copy is a fault even when the other place holds a complete one. Two complete
    // copies are not.
    if ((place.inUploads && !inUploads) || (place.inDestination && !inDestination) || (!inUploads && !inDestination)) {
      faults.push_back(upload.name + ": in the upload directory " + describe(place.inUploads, upload) +
                       ", in its destination " + describe(place.inDestination, upload));
    }
    // The name is permitted in both places whether or not it is there, as the contents were judged
    // above. Uploads that share a destination add to the same set.
    allowed[board.uploads()].insert(upload.name);
    allowed[board.destinationOf(upload)].insert(upload.name);
  }

  // Skipped when the test made the file itself. A description file that has vanished differs from
  // the kept bytes and is reported too.
  if (board.description() && readWholeFile(board.descriptionFile()) != board.description()) {
    faults.push_back("the description file changed");
  }

  // Lists just the upload directory and the uploads' destinations, so sort.dat in the root is not
  // looked at unless a route leads there.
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
