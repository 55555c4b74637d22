// A board of real files for the safety tests: an upload directory with its
// description file, destination directories and sort.dat, built in a
// temporary directory; darvelo started on it as a real child process that a
// test may kill; and the checks that tell whether any upload was lost.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/file_contents.h"
#include "testing/temp_tree.h"

namespace darvelo::testing {

/// `size` bytes of a pattern of `seed`'s own: each eight-byte word is a hash of
/// the seed and the word's offset, so the bytes of one upload found in place
/// of another's, or shifted within a file, do not match.
std::string patternBytes(std::uint64_t seed, std::size_t size);

/// The state directory (STATE_DIRECTORY, as systemd gives one) of the board
/// at `root`, where darvelo-cmd keeps its records of copies while the
/// board's tests run, for root as for any other user.
inline std::filesystem::path runtimeDirectoryOf(const std::filesystem::path& root) { return root / "runtime"; }

/// The names in `directory`, sorted.
std::vector<std::string> entryNames(const std::filesystem::path& directory);

/// Whether `name` is of the shape of darvelo-cmd's hidden new files (where a
/// file system cannot make unnamed ones), or of the temporaries it once made:
/// it begins ".darvelo-cmd.".
bool isTemporaryName(const std::string& name);

/// The entries of `directory` whose names are of that shape.
std::vector<std::string> temporariesIn(const std::filesystem::path& directory);

// One upload: its name in the upload directory, its category code, its bytes.
struct Upload {
  std::string name;
  std::string code;
  std::string bytes;
};

// A destination of the sort table: the directory as sort.dat names it (a host
// path ending in "/") and its code.
struct Route {
  std::filesystem::path directory;
  std::string code;
};

class UploadBoard {
 public:
  /// An empty board: the directory "up" for uploads, nothing else yet.
  UploadBoard();

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path uploads() const { return root() / "up"; }
  /// The description file, "up/FILES.BBS".
  std::filesystem::path descriptionFile() const { return uploads() / "FILES.BBS"; }

  /// A destination directory `name` below the board, made now, for `code`.
  std::filesystem::path addDestination(const std::string& name, const std::string& code);
  /// A destination that is any directory path (made or not by the test; a host
  /// path, or a DOS path ending in a separator), for `code`.
  void addRoute(const std::filesystem::path& directory, const std::string& code);
  /// An upload written into the upload directory and described on a line of its own.
  void addUpload(const Upload& upload);

  /// Writes sort.dat and the description file for what was added.
  void writeTables();
  /// Writes sort.dat alone (the test makes the description file itself).
  void writeSortTable() const;
  /// Writes `bytes` as the description file; the board's checks then expect them there.
  void writeDescription(const std::string& bytes);
  /// The description file's bytes as last written through the board; nullopt
  /// when the test made the file itself.
  const std::optional<std::string>& description() const { return description_; }
  /// The description file's line for `upload` (CR LF ended).
  static std::string descriptionLine(const Upload& upload);

  const std::vector<Upload>& uploadList() const { return uploads_; }
  /// Where `upload` goes: its destination directory (the first route of its code).
  std::filesystem::path destinationOf(const Upload& upload) const;

  /// darvelo with `arguments` on the board: in its root, input from /dev/null,
  /// COMSPEC removed so that the companion darvelo-cmd does the moves, the
  /// board's runtime directory as XDG_RUNTIME_DIR. A ChildProcess of it runs
  /// in the background for a test to kill.
  Launch launch(const std::vector<std::string>& arguments = {}) const;
  /// Runs that to its end.
  ProgramResult run(const std::vector<std::string>& arguments = {}) const { return runProgram(launch(arguments)); }

 private:
  TempDir dir_;
  std::vector<Route> routes_;
  std::vector<Upload> uploads_;
  std::optional<std::string> description_;
};

/// Makes this process the reaper of its orphaned descendants, so that an
/// interpreter whose darvelo was killed becomes its child.
void becomeSubreaper();
/// Waits until every child of this process has ended (the interpreters
/// orphaned by a killed darvelo among them).
void reapAllChildren();

/// SIGKILL to process `pid` through a pidfd taken now, so that a number
/// given to another process since is never hit; false when it had ended.
class ProcessHandle {
 public:
  explicit ProcessHandle(pid_t pid);
  ~ProcessHandle();
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  bool valid() const { return fd_ >= 0; }
  bool kill() const;

 private:
  int fd_ = -1;
};

// The state of one upload on the board.
struct UploadPlace {
  std::optional<std::string> inUploads;      // the bytes under its name in the upload directory
  std::optional<std::string> inDestination;  // the bytes under its name in its destination
};

UploadPlace placeOf(const UploadBoard& board, const Upload& upload);

/// What is wrong with the board, one line per fault; empty when every upload
/// is complete in the upload directory or its destination (or both), the
/// description file is as the board wrote it, and nothing but the uploads, the tables and
/// (when `temporariesAllowed`) darvelo-cmd temporaries is on the board.
std::vector<std::string> boardFaults(const UploadBoard& board, bool temporariesAllowed);

/// The faults joined into one message.
std::string joinLines(const std::vector<std::string>& lines);

}  // namespace darvelo::testing
