#include "sorter/sort_table.h"

#include "control/statement_check.h"
#include "textio/channel_table.h"

namespace darvelo {

void SortTable::load(ChannelTable& channels, StatementCheck& check) {
  check();
  channels.openForReading(kFileName, kChannel);
  check();
  count_ = 0;
  for (;;) {
    check();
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
    if (channels.atEnd(kChannel) != 0) break;
  }
  check();
  channels.closeChannels({kChannel});
}

}  // namespace darvelo
