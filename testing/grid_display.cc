#include "testing/grid_display.h"

#include <stdexcept>

namespace darvelo {

namespace {

std::string placeText(CellPlace place) { return std::to_string(place.row) + "," + std::to_string(place.column); }

}  // namespace

GridDisplay::GridDisplay(int width, int height)
    : width_(width),
      height_(height),
      rows_(static_cast<std::size_t>(height), std::string(static_cast<std::size_t>(width), ' ')) {}

void GridDisplay::writeCells(CellPlace from, Bytes bytes) {
  // Counted before the checks, so a refused call counts too.
  ++writeCalls_;
  checkRows(from.row, from.row);
  // At width 10, three bytes at column 8 end at 7 + 3 = 10 and fit; at column 9 they reach 11 and
  // throw.
  if (from.column < 1 || from.column - 1 + static_cast<int>(bytes.size()) > width_) {
    throw std::out_of_range("writeCells past the last column at " + placeText(from));
  }
  rowAt(from.row).replace(static_cast<std::size_t>(from.column - 1), bytes.size(), bytes);
}

void GridDisplay::scrollUp(int top, int bottom) {
  ++scrolls_;
  checkRows(top, bottom);
  // Runs downwards so that each row is read before it is overwritten; when top equals bottom, only
  // the blanking is left.
  for (int r = top; r < bottom; ++r) rowAt(r) = rowAt(r + 1);
  blankRows(bottom, bottom);
}

void GridDisplay::blankRows(int first, int last) {
  checkRows(first, last);
  for (int r = first; r <= last; ++r) rowAt(r).assign(static_cast<std::size_t>(width_), ' ');
}

void GridDisplay::handOver(CellPlace cursor) {
  log_.push_back("handOver " + placeText(cursor));
  mark_ = cursor;
  shown_ = true;
}

std::optional<CellPlace> GridDisplay::takeBack() {
  log_.emplace_back("takeBack");
  shown_ = false;
  // The mark stays where it was, and the report is kept for later calls.
  return report_;
}

void GridDisplay::giveBackForStop(CellPlace cursor) { log_.push_back("stop " + placeText(cursor)); }

void GridDisplay::drawAgain(CellPlace cursor) { log_.push_back("drawAgain " + placeText(cursor)); }

void GridDisplay::beginPlainOutput(CellPlace cursor) { log_.push_back("plainOutput " + placeText(cursor)); }

void GridDisplay::restore(CellPlace cursor) {
  log_.push_back("restore " + placeText(cursor));
  mark_ = cursor;
  shown_ = true;
}

std::string GridDisplay::row(int r) const {
  checkRows(r, r);
  return rows_[static_cast<std::size_t>(r - 1)];
}

std::string GridDisplay::trimmedRow(int r) const {
  std::string text = row(r);
  // On a blank row the search gives npos, and adding 1 wraps to 0, so the whole text goes.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string GridDisplay::dump() const {
  std::string text;
  for (int r = 1; r <= height_; ++r) text += trimmedRow(r) + '\n';
  return text;
}

void GridDisplay::setRow(int r, Bytes text) {
  std::string& cells = rowAt(r);
  cells.assign(static_cast<std::size_t>(width_), ' ');
  // Text longer than the row is cut at the width, so the row keeps its size.
  cells.replace(0, std::min(text.size(), cells.size()), text.substr(0, cells.size()));
}

std::string& GridDisplay::rowAt(int r) {
  checkRows(r, r);
  return rows_[static_cast<std::size_t>(r - 1)];
}

void GridDisplay::checkRows(int first, int last) const {
  if (first < 1 || last > height_ || first > last) {
    throw std::out_of_range("rows " + std::to_string(first) + " to " + std::to_string(last) + " outside the grid");
  }
}

}  // namespace darvelo
