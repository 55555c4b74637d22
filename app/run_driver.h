// The run driver: decides the run mode, prepares the screen and the banner,
// then runs the phases of the run in their fixed order.
#pragma once

#include <string>
#include <vector>

#include "text/text_value.h"

namespace darvelo {

class ChannelTable;
class Console;
class StatementCheck;

// The phases the driver runs, in this order: the board held (normal mode),
// the load, then the report (test mode) or the scan with its moves (normal mode).
class RunPhases {
 public:
  virtual ~RunPhases() = default;
  /// Keeps every other run out of the board until the run ends, waiting
  /// while another holds it (normal mode); raises the break stop of a wait cut short.
  virtual void holdBoard() = 0;
  /// Loads the sort table from "sort.dat"; raises its failures.
  virtual void loadSortTable() = 0;
  /// Prints the table report (test mode).
  virtual void printTableReport() = 0;
  /// Scans the description file and moves every matching upload (normal mode).
  virtual void scanUploads() = 0;
};

inline constexpr Bytes kBanner = "DARVELO   Ivo Marrant   The Pelican Board    212-555-0147";
inline constexpr Bytes kTestWord = "TEST";

/// The command-line text of a run: the arguments joined by one blank each,
/// leading blanks skipped, cut before the first CR, a to z made capital,
/// trailing blanks kept.
std::string commandLineText(const std::vector<std::string>& arguments);

class RunDriver {
 public:
  static constexpr int kBannerRow = 25;
  static constexpr int kBannerColumn = 11;

  RunDriver(TextStore& store, Console& console, ChannelTable& channels, StatementCheck& check, RunPhases& phases)
      : store_(store), console_(console), channels_(channels), check_(check), phases_(phases) {}

  /// The one pass of a run, up to (not including) the program end. Raises
  /// whatever a phase raises.
  void run(Bytes commandLine);

 private:
  TextStore& store_;
  Console& console_;
  ChannelTable& channels_;
  StatementCheck& check_;
  RunPhases& phases_;
  int testMode_ = 0;
};

}  // namespace darvelo
