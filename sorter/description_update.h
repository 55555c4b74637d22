// The descriptions follow their files: after a run, the description line of
// every upload now in its category (its move made, or sorted already by an
// earlier run), with the continuation lines under it, is added to the
// description file of the same name in the category directory, and only
// once that is on the disk is it taken out of the upload description file,
// which is replaced whole. No line is lost or doubled, whenever the process
// is killed: a line already in the category's file is not added again, and
// a line that stays is moved by the next run, which finds its upload sorted.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sorter/board_files.h"
#include "sorter/file_move.h"
#include "sorter/settle_rule.h"
#include "textio/refusal.h"
#include "textio/text_lines.h"

namespace darvelo {

class ByteSink;
class DescriptionFiles;

class DescriptionUpdate {
 public:
  /// `board` finds the files as the move checks find them, `files` reads and
  /// writes them, `errors` (standard error) takes a line for each set of
  /// lines that stays where it was, and why.
  DescriptionUpdate(const BoardFiles& board, DescriptionFiles& files, ByteSink& errors)
      : board_(board), files_(files), errors_(errors) {}

  /// How long the upload description file on a network or FUSE file system
  /// must have been unchanged before it is replaced, in seconds.
  void setSettleSeconds(int seconds) { settleSeconds_ = seconds; }

  /// Notes the description file, named by `descriptionFile` as the sort
  /// table names it, as it is before the scan opens it.
  void beforeScan(Bytes descriptionFile);

  /// Moves the description of each line of `sorted` into its category's
  /// description file. `scanLine(n)` is line n as the scan read it (upper
  /// case); `wasRead(identity)` tells whether the scan read the file of `identity`.
  /// Lines stay where they were, with a line on standard error, when the file
  /// is not that one, unchanged, or a line is not the line the scan read; a
  /// category's lines stay when its file cannot take them; all stay when the
  /// upload description file cannot be replaced. On a network or FUSE file
  /// system it is replaced only when its facts, read fresh, are still those
  /// read and it has settled (see settle_rule.h).
  void moveDescriptions(const std::vector<SortedLine>& sorted, const std::function<std::string(int)>& scanLine,
                        const std::function<bool(const FileIdentity&)>& wasRead);

  /// For a dry run, which changes no file: a line on standard error when the
  /// upload description file could not be replaced now.
  void tellRefusal();

 private:
  // The lines of one description, as indexes into the upload description
  // file's lines: the line itself and its continuation lines.
  struct Description {
    std::size_t first = 0;
    std::size_t last = 0;
  };

  /// Adds the descriptions of `lines` to the description file in `category`;
  /// none, or why they stay.
  Refusal addTo(const std::string& category, const std::vector<int>& lines);
  /// The bytes of the description of line `line`, ended by a line end.
  std::string descriptionBytes(int line) const;
  /// On a network or FUSE file system, why the upload description file, read
  /// with `read`, may not be replaced now: it changed since, by its facts
  /// read fresh, or has not settled. None on a local file system.
  Refusal notSettledSince(const FileFacts& read) const;
  /// One line on standard error: the descriptions of `lines` stay, because of `why`.
  void tellKept(const std::vector<int>& lines, const std::string& why);

  const BoardFiles& board_;
  DescriptionFiles& files_;
  ByteSink& errors_;
  std::string shown_;   // the description file as the sort table names it
  std::string path_;    // its host path
  std::string shared_;  // the network or FUSE file system it is on; empty for a local one
  int settleSeconds_ = kDefaultSettleSeconds;
  FileFacts noted_;    // its facts before the scan
  std::string bytes_;  // its bytes when the update read them
  TextLines lines_;
  std::map<int, Description> descriptions_;  // by line number, for the lines being moved
};

}  // namespace darvelo
