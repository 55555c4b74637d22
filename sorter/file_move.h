// The move of one upload into the destination directory of a routing entry:
// a progress line, then a "copy " and a "del " command line.
#pragma once

#include "base/run_failure.h"
#include "text/text_value.h"

namespace darvelo {

class Console;
class SortTable;
class StatementCheck;

// Runs one command line and gives back its exit status (the command
// interpreter call, or a dry run that runs nothing).
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  /// Runs `command`; its exit status. Raises the failures of the interpreter call.
  virtual int run(Bytes command, CallPlace where = CallPlace::current()) = 0;
};

/// Whether `name` names one file inside the upload directory and nothing else:
/// non-empty, not "." or "..", no separator, drive, pattern or list character,
/// no byte below 33.
bool isPlainFileName(Bytes name);

class FileMove {
 public:
  static constexpr int kProgressColumn = 1;
  static constexpr int kPathColumn = 10;
  static constexpr int kToColumn = 35;

  FileMove(const SortTable& table, Console& console, CommandRunner& commands, StatementCheck& check,
           TextStore& store)
      : table_(table), console_(console), commands_(commands), check_(check),
        copyLine_(store), deleteLine_(store) {}

  /// Moves the upload `fileName` into the directory of routing entry
  /// `entrySlot`. A name that is not a plain file name is skipped whole. The
  /// delete runs only when the copy exited 0. Raises 5 at the 26th move,
  /// before anything of it happens.
  void move(Bytes fileName, int entrySlot);

  int moveCount() const { return moveCount_; }
  Bytes copyLine() const { return copyLine_; }
  Bytes deleteLine() const { return deleteLine_; }

 private:
  const SortTable& table_;
  Console& console_;
  CommandRunner& commands_;
  StatementCheck& check_;
  TextValue copyLine_;
  TextValue deleteLine_;
  int moveCount_ = 0;
};

}  // namespace darvelo
