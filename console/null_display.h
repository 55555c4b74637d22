// The display of stream output: there is none, so nothing is drawn and the
// cursor cannot be read back.
#pragma once

#include "console/display.h"

namespace darvelo {

class NullDisplay final : public Display {
 public:
  void writeCells(CellPlace, Bytes) override {}
  void scrollUp(int, int) override {}
  void blankRows(int, int) override {}
  void placeCursor(CellPlace) override {}
  void bell() override {}
  void handOver(CellPlace) override {}
  /// Always std::nullopt: the console keeps its cursor.
  std::optional<CellPlace> takeBack() override { return std::nullopt; }
  void beginPlainOutput(CellPlace) override {}
  void restore(CellPlace) override {}
  void flush() override {}
};

}  // namespace darvelo
