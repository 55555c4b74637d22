// The move of one upload into the destination directory of a routing entry:
// a progress line, then a "copy " and a "del " command line.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_failure.h"
#include "sorter/move_guard.h"
#include "sorter/run_limits.h"
#include "text/text_value.h"
#include "textio/refusal.h"

namespace darvelo {

class BoardFiles;
class ByteSink;
class ChannelTable;
class Console;
class SortTable;
class StatementCheck;

// Runs one command line and gives back its exit status: the command
// interpreter call. (A dry run calls no runner: the move stops after its
// checks before the copy.)
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  /// Runs `command`; its exit status. Raises the failures of the interpreter call.
  virtual int run(Bytes command, CallPlace where = CallPlace::current()) = 0;
};

/// Whether `name` names one file inside the upload directory and nothing else,
/// to any interpreter: non-empty, not "." or "..", only ASCII letters and
/// digits, `.` `_` `-` `@` `#` and bytes above 127, and no DOS device name.
bool isPlainFileName(Bytes name);

/// Why `name` is not a plain file name; none when it is one.
Refusal whyNotPlain(Bytes name);

// A line of the description file whose upload is in its category now: its
// move was made in this run, or it was already sorted.
struct SortedLine {
  int lineNumber = 0;
  std::string category;       // the category directory's host path
  bool sortedBefore = false;  // found in its category, sorted by an earlier run; else moved by this one
  friend bool operator==(const SortedLine&, const SortedLine&) = default;
};

class FileMove {
 public:
  static constexpr int kProgressColumn = 1;
  static constexpr int kPathColumn = 10;
  static constexpr int kToColumn = 35;

  /// `board` answers the checks around each move; `channels` tells the files the
  /// run reads; `errors` (standard error, which never writes over the screen)
  /// takes the reason a move is not made.
  /// `dryRun`: every move is shown and checked before its copy, no command runs.
  FileMove(const SortTable& table, Console& console, CommandRunner& commands, StatementCheck& check, TextStore& store,
           const BoardFiles& board, const ChannelTable& channels, ByteSink& errors, bool dryRun = false)
      : table_(table),
        console_(console),
        commands_(commands),
        check_(check),
        guard_(board),
        channels_(channels),
        errors_(errors),
        dryRun_(dryRun),
        copyLine_(store),
        deleteLine_(store) {}

  /// Moves the upload `fileName`, from line `lineNumber` of the description
  /// file, into the directory of routing entry `entrySlot`. A name that is
  /// not a plain file name, or an upload that is a file the run reads (the
  /// description file, "sort.dat"), is passed over with a line on standard
  /// error that says what to do, and counted (linesRefused). An upload that is no longer in the upload directory while the
  /// entry's directory holds a file of its name is already sorted: passed
  /// over without a line (in a dry run, with one). An upload on a network or
  /// FUSE file system that has not yet settled is passed over for this run,
  /// with a line. With another interpreter on a POSIX host, so is an upload
  /// whose name is not a DOS 8.3 name, which a DOS-era interpreter reads as
  /// another file's, and one that no lease can tell of that has not settled.
  /// Entries that the copy left in the destination besides the upload's are
  /// named on standard error. A name that alone makes the copy command too long is a
  /// move not made.
  /// After the progress line the copy runs only when the checks before it
  /// hold, and the delete only when the copy exited 0 and its checks hold;
  /// otherwise one line goes to standard error and the move is not made.
  /// A command ended by the break key takes the break stop. Raises the stop
  /// at the last row (RunLimitReached, 5) at the 26th move, before anything of it happens.
  void move(Bytes fileName, int entrySlot, int lineNumber = 0);

  /// Whether the companion interpreter carries out the commands (see MoveGuard).
  void setCompanionInterprets(bool companion) { guard_.setCompanionInterprets(companion); }
  /// Whether another interpreter than the companion, which may be a DOS-era one, carries out the commands (see
  /// MoveGuard): an upload whose name is not a DOS 8.3 name is then passed over.
  void setOtherInterpreterOnPosix(bool other) { guard_.setOtherInterpreterOnPosix(other); }
  /// With such an interpreter, why the upload directory lets another user put a file in an upload's place (see
  /// MoveGuard); empty when it does not.
  std::string uploadDirectoryOpenToOthers() const;
  /// How long an upload on a network or FUSE file system must be unchanged before it is moved (see MoveGuard).
  void setSettleSeconds(int seconds) { guard_.setSettleSeconds(seconds); }

  /// What to do in each move once its copy has been checked (the copy exited
  /// 0, the destination holds a file the copy made with the upload's bytes,
  /// on the disk), before the last look and the del: called with the line of
  /// the move as it will be sorted (never in a dry run, which moves nothing).
  /// The move may still not be made (the del refused or failed); its copy
  /// stays in the destination then, and the next run finishes the move.
  void setBeforeDelete(std::function<void(const SortedLine&)> beforeDelete) { beforeDelete_ = std::move(beforeDelete); }

  int moveCount() const { return moveCount_; }
  /// The lines whose moves were made, and those already sorted, in the order met.
  const std::vector<SortedLine>& sortedLines() const { return sorted_; }
  /// The moves begun that were not made (a check refused, a command failed);
  /// in a dry run, those a check refused, which a sort would not make either.
  int movesNotMade() const { return movesNotMade_; }
  /// The matching lines passed over for good, which no later run moves
  /// until someone mends them (a name that is not plain, a file the run
  /// reads); the line of each says what to do.
  int linesRefused() const { return linesRefused_; }

 private:
  /// The checks before a move begins: whether the line of `fileName` (the
  /// command path `source`, for `destination`) is no move of this run,
  /// passed over with a line or found already sorted.
  bool passedOver(Bytes fileName, int lineNumber, const std::string& source, Bytes destination);
  /// Counts the move and shows its progress line; raises the stop at the last row.
  void showProgress(Bytes fileName, Bytes destination);
  /// The move's copy and del command lines.
  void composeCommands(Bytes fileName, Bytes destination);
  /// Why the caller's long `fileName` makes the copy command too long for an
  /// interpreter, where a short name would fit; none otherwise.
  Refusal commandTooLong(Bytes fileName) const;
  /// The copy, and the del when the copy is found whole: the move of
  /// `source`, checked, made or not.
  void copyAndDelete(const std::string& source, int lineNumber);
  /// One line on standard error.
  void report(Bytes upload, std::string_view outcome, const std::string& reason);
  /// The move of `upload` is not made (in a dry run: would not be): a line saying why.
  void notMade(Bytes upload, std::string_view outcome, const Refusal& reason);
  /// Names on standard error what the copy of `upload` left in the destination besides its copy.
  void tellStrays(Bytes upload);
  /// A matching line of the description file that is no move: a line saying why.
  void passOver(Bytes fileName, int lineNumber, const std::string& why);
  /// A matching line that no later run can move either: passed over, and counted.
  void refuseLine(Bytes fileName, int lineNumber, const std::string& why);

  const SortTable& table_;
  Console& console_;
  CommandRunner& commands_;
  StatementCheck& check_;
  MoveGuard guard_;
  const ChannelTable& channels_;
  ByteSink& errors_;
  bool dryRun_;
  TextValue copyLine_;
  TextValue deleteLine_;
  int moveCount_ = 0;
  int movesNotMade_ = 0;
  int linesRefused_ = 0;
  std::vector<SortedLine> sorted_;
  std::function<void(const SortedLine&)> beforeDelete_;
};

}  // namespace darvelo
