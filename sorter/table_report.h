// The table report of test mode: how "sort.dat" was understood.
#pragma once

namespace darvelo {

class ChannelTable;
class Console;
class SortTable;
class StatementCheck;

/// Prints the two header lines, an empty row, the heading and one line per
/// routing entry with full stops up to column 40 and its code; closes all
/// channels. Raises 5 for a directory over 40 characters, after printing it.
void printTableReport(const SortTable& table, Console& console, ChannelTable& channels, StatementCheck& check);

}  // namespace darvelo
