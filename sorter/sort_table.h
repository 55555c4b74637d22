// The sort table: the new-upload directory, the description file and the
// routing entries (destination directory, category code), loaded from "sort.dat".
#pragma once

#include <string>
#include <vector>

#include "base/run_failure.h"
#include "text/text_table.h"

namespace darvelo {

class ChannelTable;

/// The components of the table path `path` (separated by `\`, a drive left
/// out) that a DOS interpreter would not read as written: not a DOS 8.3 name
/// (one to eight characters, then at most a `.` and one to three), or
/// holding `/`, which it reads as a switch.
std::vector<std::string> componentsNotDos83(Bytes path);
class StatementCheck;

// One slot of the sort table, as read.
struct SortEntry {
  Bytes directory;
  Bytes categoryCode;
};

class SortTable {
 public:
  static constexpr int kLastSlot = 38;
  static constexpr int kUploadDirectorySlot = 1;
  static constexpr int kDescriptionFileSlot = 2;
  static constexpr int kFirstRoutingSlot = 3;
  static constexpr Bytes kFileName = "sort.dat";
  static constexpr int kChannel = 1;

  explicit SortTable(TextStore& store) : directories_(store), codes_(store) {}

  /// Reads "sort.dat" on channel 1: two lines, then two fields a pass until the
  /// end-of-file test says -1; every text upper-cased. Raises the open and
  /// read failures, 9 at the 39th pass.
  void load(ChannelTable& channels, StatementCheck& check);

  /// Number of read passes made by the load: slots 1 to count are filled.
  int count() const { return count_; }
  /// The slot `slot`; raises 9 outside 0 to 38.
  SortEntry entry(int slot, CallPlace where = CallPlace::current()) const {
    return {directories_.slot(slot, where), codes_.slot(slot, where)};
  }
  Bytes uploadDirectory() const { return directories_.slot(kUploadDirectorySlot); }
  Bytes descriptionFile() const { return directories_.slot(kDescriptionFileSlot); }
  /// The store the table's texts live in.
  TextStore& store() const { return directories_.slot(0).store(); }

 private:
  TextTable<kLastSlot> directories_;
  TextTable<kLastSlot> codes_;
  int count_ = 0;
};

}  // namespace darvelo
