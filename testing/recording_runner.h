// A command runner for tests: it records every command line and carries out
// its copy or del on an in-memory board, as a sound interpreter would.
#pragma once

#include <string>
#include <vector>

#include "sorter/file_move.h"
#include "testing/fake_board_files.h"

namespace darvelo::testing {

class RecordingRunner final : public CommandRunner {
 public:
  explicit RecordingRunner(FakeBoardFiles& board) : board_(board) {}
  /// Records `command` and carries out "copy SOURCE DESTINATION" or "del PATH"
  /// on the board; 0, or 1 when its source is missing or copies are to fail;
  /// the break's status for the command `breakAtCommand`.
  int run(Bytes command, CallPlace where) override;

  std::vector<std::string> commands;  // every command run, in order
  bool failCopies = false;            // every copy fails (exit status 1) and copies nothing
  int breakAtCommand = 0;             // the command (counted from 1) that the break key ends instead
  std::string writerAtDel;            // a host path that a process opens for writing as a del removes it
  // Whether a command above the interpreter call's length limit is refused as
  // that call refuses it (failure 5, nothing recorded).
  bool limitLength = false;

 private:
  FakeBoardFiles& board_;
};

}  // namespace darvelo::testing
