#include "sorter/upload_scan.h"

#include <algorithm>

#include "control/statement_check.h"
#include "sorter/file_move.h"
#include "sorter/sort_table.h"
#include "textio/channel_table.h"

namespace darvelo {

namespace {
constexpr Bytes kBlank = " ";
constexpr int kCodeLength = 3;

// The code of a line that no entry took, counted for the line that tells them.
void tally(std::vector<UnnamedCode>& unnamed, Bytes code) {
  if (code.empty()) return;
  const auto it = std::find_if(unnamed.begin(), unnamed.end(), [&](const UnnamedCode& c) { return c.code == code; });
  if (it == unnamed.end()) {
    unnamed.push_back({std::string(code), 1});
  } else {
    it->lines += 1;
  }
}

}  // namespace

bool continuesDescription(Bytes text) { return !text.empty() && (text.front() == ' ' || text.front() == '\t'); }

void UploadList::scan(const SortTable& table, ChannelTable& channels, FileMove& move, StatementCheck& check) {
  check();
  channels.openForReading(table.descriptionFile(), kChannel);
  check();
  // An empty file (no byte, or a Ctrl-Z first) lists no upload: a night on
  // which no one uploaded is no failure.
  if (channels.atEnd(kChannel) != 0) {
    check();
    channels.closeAll();
    return;
  }
  for (;;) {
    check();
    count_ += 1;
    const int n = count_;
    check();
    // The line after the last slot has no slot: the run's limit of lines.
    if (n > kLastSlot) raiseRunLimit(RunLimit::kLastLine);
    TextValue& line = lines_.slot(n);
    line.assign(channels.readLine(kChannel));
    check();
    line.assign(upperCase(line.store(), line));
    check();
    const int blank = static_cast<int>(find(line, kBlank));
    check();
    // The line is upper case already, so this upper-casing changes no byte.
    // It stays: its intermediate value takes room in the text store, so a
    // store that is nearly full runs out (failure 14) at this very step.
    codes_.slot(n).assign(upperCase(rightPart(line.store(), line, kCodeLength)));

    // A continuation line names no upload, whatever its last characters are.
    const int bound = continuesDescription(line) ? SortTable::kFirstRoutingSlot - 1 : table.count();
    bool named = false;
    for (int entry = SortTable::kFirstRoutingSlot; entry <= bound; ++entry) {
      check();
      // Taken anew for every routing entry, not once per line: a line without
      // a blank fails here (failure 5, a length of -1) only when the table
      // has a routing entry; without one the line is read and passed over.
      names_.slot(n).assign(leftPart(line.store(), line, blank - 1));
      check();
      if (equal(codes_.slot(n), table.entry(entry).categoryCode)) {
        named = true;
        move.move(names_.slot(n), entry, n);
      }
    }
    if (!named && !continuesDescription(line)) tally(unnamed_, codes_.slot(n));
    check();
    if (channels.atEnd(kChannel) != 0) break;
  }
  check();
  channels.closeAll();
}

}  // namespace darvelo
