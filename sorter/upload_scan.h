// The upload scan: the description file read line by line, each line's code
// compared with every routing entry, a move for every match.
#pragma once

#include <string>
#include <vector>

#include "text/text_table.h"

namespace darvelo {

class ChannelTable;
class FileMove;
class SortTable;
class StatementCheck;

// One line of the description file as the scan cut it.
struct UploadLine {
  Bytes lineText;
  Bytes categoryCode;
  Bytes fileName;
};

// The lines read for one category code that no routing entry names.
struct UnnamedCode {
  std::string code;
  int lines = 0;
  friend bool operator==(const UnnamedCode&, const UnnamedCode&) = default;
};

/// Whether the line `text` carries more of the description above it (it
/// begins with a blank or a TAB), as multi-line descriptions are written: no
/// upload's line.
bool continuesDescription(Bytes text);

class UploadList {
 public:
  static constexpr int kLastSlot = 101;
  static constexpr int kChannel = 2;

  explicit UploadList(TextStore& store) : lines_(store), codes_(store), names_(store) {}

  /// Reads the description file named by sort table slot 2 on channel 2 and
  /// starts a move for every routing entry whose code equals a line's last
  /// three characters; closes all channels. A continuation line is read and
  /// counted but is no upload's line: it is matched with no entry. An empty file (no byte, or a
  /// Ctrl-Z first) lists no upload and is read no further. Raises the open and read
  /// failures, 5 for a line without a blank once there is a routing entry,
  /// the stop at the last line (RunLimitReached, 9) at the 102nd line.
  void scan(const SortTable& table, ChannelTable& channels, FileMove& move, StatementCheck& check);

  /// Number of lines read.
  int count() const { return count_; }
  /// The codes of the lines read that no routing entry names, in the order
  /// first met, with their numbers of lines; continuation lines and empty
  /// lines have none.
  const std::vector<UnnamedCode>& unnamedCodes() const { return unnamed_; }
  /// The slot `slot`; raises 9 outside 0 to 101.
  UploadLine line(int slot) const { return {lines_.slot(slot), codes_.slot(slot), names_.slot(slot)}; }

 private:
  TextTable<kLastSlot> lines_;
  TextTable<kLastSlot> codes_;
  TextTable<kLastSlot> names_;
  int count_ = 0;
  std::vector<UnnamedCode> unnamed_;
};

}  // namespace darvelo
