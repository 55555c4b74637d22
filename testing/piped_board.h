// A board whose description file is a named pipe, so that a test decides
// when each line arrives and presses keys while the program waits for the
// next line, with no command running.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "testing/temp_tree.h"
#include "testing/tmux_screen.h"

namespace darvelo::testing {

// `signal` ignored while this lives, then as it was.
class SignalIgnored {
 public:
  explicit SignalIgnored(int signal);
  ~SignalIgnored();
  SignalIgnored(const SignalIgnored&) = delete;
  SignalIgnored& operator=(const SignalIgnored&) = delete;

 private:
  int signal_;
  struct sigaction previous_ {};
};

class PipedBoard {
 public:
  // How sort.dat names the board's directories.
  enum class TablePaths {
    kHost,  // by their absolute host paths
    kDos,   // in DOS form, relative to the board ("UP\", "GAMES\"), as a Windows board is written
  };

  /// The uploads a.zip, b.zip and c.zip in up/, the category games/ (GAM),
  /// and up/files.bbs a named pipe.
  explicit PipedBoard(TablePaths paths);

  const TempDir& dir() const { return dir_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  /// Opens the pipe for writing once the program has opened it for reading;
  /// false when it has not within `limit` (a program that ended at its start):
  /// a watchdog then opens the reading end itself, so the open cannot wait for ever.
  bool open(std::chrono::seconds limit = std::chrono::seconds(60));
  /// Writes a line; a program that has closed the pipe (at a break) leaves it unread.
  void line(const std::string& text);
  void close() { writer_.close(); }
  /// Whether `name`'s move is done: in the category, gone from the uploads.
  bool moved(const std::string& name) const;
  /// Whether `name` is still only in the uploads.
  bool untouched(const std::string& name) const;

 private:
  // Without a reader a write or the close fails instead of ending the test with SIGPIPE.
  SignalIgnored brokenPipe_{SIGPIPE};
  TempDir dir_;
  std::filesystem::path fifo_;
  std::ofstream writer_;
};

/// Feeds the line of A.ZIP and waits until its progress line shows on
/// `screen`, then until `commandsEnded` tells that its last command has
/// ended, so that the program waits for the next line and a key sent now is
/// the program's, not a command's; false when one of them did not come.
bool finishTheFirstMove(PipedBoard& board, const TmuxScreen& screen, const std::function<bool()>& commandsEnded);

}  // namespace darvelo::testing
