#include "sorter/table_report.h"

#include "console/console.h"
#include "control/statement_check.h"
#include "sorter/sort_table.h"
#include "textio/channel_table.h"

namespace darvelo {

namespace {
constexpr int kCodeColumn = 40;
constexpr Bytes kUploadsHeader = "New uploads go to:";
constexpr Bytes kDescriptionsHeader = "Upload descriptions are copied to:";
constexpr Bytes kHeading = "DOS SUB DIRECTORIES                     CAT-CODES";
constexpr Bytes kFullStop = ".";
}  // namespace

void printTableReport(const SortTable& table, Console& console, ChannelTable& channels, StatementCheck& check) {
  check();
  console.printText(kUploadsHeader, Ending::kNone);
  console.tabToColumn(kCodeColumn);
  // An empty text: nothing on the screen, the stream or the printer, and it
  // always fits, so it cannot start a row either. It is a step of the report
  // all the same, kept so that the steps stay one for one with its rule.
  console.printText("", Ending::kNone);
  console.printText(table.uploadDirectory(), Ending::kEndLine);
  check();
  console.printText(kDescriptionsHeader, Ending::kNone);
  console.tabToColumn(kCodeColumn);
  console.printText("", Ending::kNone);
  console.printText(table.descriptionFile(), Ending::kEndLine);
  check();
  console.endLine();
  check();
  console.printText(kHeading, Ending::kEndLine);

  const int bound = table.count();
  for (int slot = SortTable::kFirstRoutingSlot; slot <= bound; ++slot) {
    check();
    const SortEntry entry = table.entry(slot);
    console.printText(entry.directory, Ending::kNone);
    check();
    const int stops = kCodeColumn - static_cast<int>(entry.directory.size());
    TextStore& store = table.store();
    const TextValue run = repeatCharacter(store, stops, kFullStop);
    console.printText(run, Ending::kNone);
    console.printText(entry.categoryCode, Ending::kEndLine);
  }
  check();
  channels.closeAll();
}

}  // namespace darvelo
