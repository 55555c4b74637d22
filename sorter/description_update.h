// The descriptions follow their files: once each move's copy is in its
// category, before its del, the description line of the upload, with the
// continuation lines under it, is added to the description file of the same
// name in the category directory, and at the run's end, once every
// category's file has them on the disk, the lines of the moves made are taken
// out of the upload description file, which is replaced whole. No line is
// lost or doubled, whenever the process is killed or the power cut: a
// description already in the category's file (the line and its continuation
// lines alike) is not added again, so the run that finishes a move whose del
// did not run or was refused adds nothing; and the line of an upload found
// sorted by an earlier run leaves only when its category's file holds its
// description already, as a run cut short after the copy leaves it;
// otherwise it stays, told.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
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

  /// Adds the description of the line of `moved`, an upload whose copy this
  /// run has just made and checked in its category, before its del, to the
  /// category's description file, at once and through to the disk, by the
  /// rules of moveDescriptions (`scanLine` and `wasRead` alike), so that a
  /// run killed or cut off from here on leaves a line that the next run takes
  /// out. The copy stays in the category when the del is then not made, and
  /// so does the description; the line stays in the upload description file
  /// then, for the run that finishes the move. Tells nothing: what keeps a
  /// description out is told by moveDescriptions, which tries again, and
  /// finds those added here in their categories' files already.
  void addMoved(const SortedLine& moved, const std::function<std::string(int)>& scanLine,
                const std::function<bool(const FileIdentity&)>& wasRead);

  /// Moves the description of each line of `sorted` into its category's
  /// description file (where addMoved has not already), then out of the
  /// upload description file. `scanLine(n)` is line n as the scan read it (upper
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

  /// How many of the lines on standard error told of descriptions that stay
  /// where they are for a reason that no later run mends by itself (each
  /// says what to fix): a category's file that cannot take them (a symbolic
  /// link, no regular file, over 64 MiB, a second file of its name in some
  /// letter case, more than one name, the upload description file itself),
  /// an upload description file that may not be replaced (more than one
  /// name, another user's symbolic link, no lease for want of rights). The
  /// lines of uploads sorted earlier that their categories' files lack are
  /// told, but are no refusal.
  int lastingRefusals() const { return lasting_; }

 private:
  // The lines of one description, as indexes into the upload description
  // file's lines: the line itself and its continuation lines.
  struct Description {
    std::size_t first = 0;
    std::size_t last = 0;
  };
  // What a category's description file made of the descriptions given it.
  struct Added {
    Refusal refused;           // why none of them went in, and they stay
    std::vector<int> unheld;   // the lines sorted earlier whose descriptions it does not hold: they stay
    std::vector<int> writing;  // those of a write it refused, the others held there already; empty: all stay
  };

  // Why the lines stay in the upload description file before any category took them.
  struct Unread {
    std::string why;
    bool lasting = false;  // no later run moves them by itself
    bool byHand = false;   // for want of the lines as read: the sysop copies them into their categories' files
  };

  /// Reads the upload description file for the descriptions of `lines`
  /// (`movedNow`: some of their uploads this run moved): why they stay
  /// otherwise, when it is not the file the scan read, unchanged, or a line
  /// is not the line the scan read.
  std::optional<Unread> readUploadFile(const std::vector<int>& lines, const std::function<std::string(int)>& scanLine,
                                       const std::function<bool(const FileIdentity&)>& wasRead, bool movedNow);
  /// Adds the descriptions of `lines` (those of `earlier` sorted by an
  /// earlier run) to the description file in `category`: each that it does
  /// not hold already, of an upload this run moved.
  Added addTo(const std::string& category, const std::vector<int>& lines, const std::set<int>& earlier);
  /// Whether `theirs`, the lines of a category's description file, hold the
  /// description of line `line` whole: its line and continuation lines, and
  /// no other continuation line after them.
  bool holds(const TextLines& theirs, int line) const;
  /// The bytes of the description of line `line`, ended by a line end.
  std::string descriptionBytes(int line) const;
  /// On a network or FUSE file system, why the upload description file, read
  /// with `read`, may not be replaced now: it changed since, by its facts
  /// read fresh, or has not settled. None on a local file system.
  Refusal notSettledSince(const FileFacts& read) const;
  /// One line on standard error: the descriptions of `lines` stay, because
  /// of `why`; `lasting` when no later run moves them by itself.
  void tellKept(const std::vector<int>& lines, const std::string& why, bool lasting);
  /// Finds the file that the upload description file's path names, through
  /// the symbolic links of the running user's or root's; why not otherwise.
  Refusal followLinks();

  const BoardFiles& board_;
  DescriptionFiles& files_;
  ByteSink& errors_;
  std::string shown_;    // the description file as the sort table names it
  std::string path_;     // its host path, the file that a symbolic link there names
  Refusal notFollowed_;  // why a symbolic link there is not followed
  std::string shared_;   // the network or FUSE file system it is on; empty for a local one
  int settleSeconds_ = kDefaultSettleSeconds;
  FileFacts noted_;    // its facts before the scan
  FileFacts read_;     // its facts when the update read it
  std::string bytes_;  // its bytes when the update read them
  TextLines lines_;
  std::map<int, Description> descriptions_;  // by line number, for the lines being moved
  std::set<int> added_;                      // the lines whose descriptions their moves put in their categories' files
  int lasting_ = 0;
};

}  // namespace darvelo
