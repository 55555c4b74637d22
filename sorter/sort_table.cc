/*
 * Finds the parts of a table path that are not DOS 8.3 names, and fills the sort table from its
 * file, one slot a pass. The load runs the statement check between its steps, so a break can stop
 * it there. Its close stands at the very end, so a load that fails or is stopped after the open
 * leaves channel 1 open for the caller to close.
 */
#include "sorter/sort_table.h"

#include <algorithm>

#include "control/statement_check.h"
#include "textio/channel_table.h"

namespace darvelo {

namespace {

bool isDos83(Bytes part) {
  if (part == "." || part == "..") return true;
  if (part.find('/') != Bytes::npos) return false;
  const std::size_t dot = part.find('.');
  const Bytes base = part.substr(0, dot);
  if (base.empty() || base.size() > 8) return false;
  if (dot == Bytes::npos) return true;
  const Bytes extension = part.substr(dot + 1);
  return !extension.empty() && extension.size() <= 3 && extension.find('.') == Bytes::npos;
}

}  // namespace

std::vector<std::string> componentsNotDos83(Bytes path) {
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start <= path.size()) {
    // With no `\` left, npos is cut to the path's size; start then becomes size + 1 and ends the
    // loop.
    const std::size_t end = std::min(path.find('\\', start), path.size());
    const Bytes part = path.substr(start, end - start);
    if (!part.empty() && !isDos83(part)) found.emplace_back(part);
    start = end + 1;
  }
  return found;
}

void SortTable::load(ChannelTable& channels, StatementCheck& check) {
  check();
  channels.openForReading(kFileName, kChannel);
  check();
  count_ = 0;
  for (;;) {
    check();
    // Goes up before the slot is touched, so a failing pass is counted too: the 39th leaves 39.
    count_ += 1;
    check();
    if (count_ < kFirstRoutingSlot) {
      TextValue& directory = directories_.slot(count_);
      directory.assign(channels.readLine(kChannel));
    } else {
      // Both slots are tested before the field statement reads anything.
      TextValue& directory = directories_.slot(count_);
      TextValue& code = codes_.slot(count_);
      channels.beginFieldStatement(kChannel);
      directory.assign(channels.readField(kChannel));
      code.assign(channels.readField(kChannel));
    }
    check();
    TextValue& directory = directories_.slot(count_);
    directory.assign(upperCase(directory.store(), directory));
    TextValue& code = codes_.slot(count_);
    code.assign(upperCase(code.store(), code));
    check();
    // Tested after the read, so an empty file still gets one pass, which fails with 62.
    if (channels.atEnd(kChannel) != 0) break;
  }
  check();
  channels.closeChannels({kChannel});
}

}  // namespace darvelo
