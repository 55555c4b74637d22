#include "console/terminal_display.h"

#include <algorithm>

#include "console/cp437.h"

namespace darvelo {

namespace {

// Output is sent at the flush points, or once this much has piled up.
constexpr std::size_t kSendThreshold = std::size_t{64} * 1024;

constexpr Bytes kCsi = "\x1b[";

bool showsAsItself(unsigned char byte) { return byte >= 32 && byte < 127; }

}  // namespace

TerminalDisplay::TerminalDisplay(TerminalPort& port, int width, int height, bool utf8)
    : port_(port),
      width_(width),
      height_(height),
      utf8_(utf8),
      cells_(static_cast<std::size_t>(height), std::string(static_cast<std::size_t>(width), ' ')) {
  enterConsoleModes();
}

TerminalDisplay::~TerminalDisplay() {
  if (!restored_) restore(mark_);
}

// The console's modes; leaveConsoleModes is their mirror image.
void TerminalDisplay::enterConsoleModes() {
  pending_ += "\x1b[?25l";             // DECTCEM reset: hide the cursor mark
  pending_ += "\x1b[?7l";              // DECAWM reset: no auto-wrap, the console wraps itself
  setScrollingRegion(1, height_ - 1);  // DECSTBM 1..B: row H never scrolls
  pending_ += "\x1b[0m";               // SGR 0: the default rendition stands for attribute 7
}

void TerminalDisplay::leaveConsoleModes(CellPlace cursor, Scrolling scrolling, bool showCursor) {
  // After plain output the terminal's cursor stands where that output left
  // it, which may be rows below the console's own after the lines it scrolled.
  const bool keepCursor = plainLast_ && scrolling == Scrolling::kWholeTerminal;
  if (keepCursor)
    pending_ +=
        "\x1b"
        "7";  // DECSC: DECSTBM homes the cursor; it is put back after
  if (scrolling == Scrolling::kWholeTerminal) {
    pending_ += "\x1b[r";  // DECSTBM without parameters: the terminal's own full region
    regionTop_ = regionBottom_ = 0;
  } else {
    setScrollingRegion(1, height_);  // DECSTBM 1..H: a line end on row H scrolls the banner too
  }
  pending_ += "\x1b[?7h";  // DECAWM set: auto-wrap on
  if (keepCursor) {
    pending_ +=
        "\x1b"
        "8";  // DECRC: the cursor where the plain output left it
    at_.reset();
  } else {
    moveTo(cursor);
  }
  if (showCursor) pending_ += "\x1b[?25h";  // DECTCEM set: show the cursor mark
}

void TerminalDisplay::setScrollingRegion(int top, int bottom) {
  at_.reset();
  // DECSTBM: CSI top ; bottom r (it also homes the cursor; every write places it anew).
  pending_ += kCsi;
  pending_ += std::to_string(top);
  pending_ += ';';
  pending_ += std::to_string(bottom);
  pending_ += 'r';
  regionTop_ = top;
  regionBottom_ = bottom;
}

void TerminalDisplay::moveTo(CellPlace place) {
  at_.reset();
  // CUP: CSI row ; column H
  pending_ += kCsi;
  pending_ += std::to_string(place.row);
  pending_ += ';';
  pending_ += std::to_string(place.column);
  pending_ += 'H';
}

void TerminalDisplay::appendGlyphs(Bytes bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (showsAsItself(byte)) {
      pending_ += c;
    } else if (byte == 0) {
      pending_ += ' ';  // byte 0 shows as a blank
    } else if (utf8_) {
      pending_ += cp437Utf8(byte);
    } else {
      pending_ += '?';
    }
  }
}

void TerminalDisplay::writeCells(CellPlace from, Bytes bytes) {
  plainLast_ = false;
  if (from.row >= 1 && from.row <= height_ && from.column >= 1 && from.column <= width_) {
    const auto room = static_cast<std::size_t>(width_ - from.column + 1);
    cells_[static_cast<std::size_t>(from.row - 1)].replace(static_cast<std::size_t>(from.column - 1),
                                                           std::min(room, bytes.size()), bytes.substr(0, room));
  }
  if (at_ != from) moveTo(from);
  appendGlyphs(bytes);
  // A run that ends before the last column leaves the cursor just behind it;
  // at the last column, without auto-wrap, terminals differ.
  const int next = from.column + static_cast<int>(bytes.size());
  if (next <= width_) at_ = CellPlace{from.row, next};
  sendIfLarge();
}

void TerminalDisplay::scrollUp(int top, int bottom) {
  plainLast_ = false;
  if (top >= 1 && bottom <= height_ && top < bottom) {
    const auto first = cells_.begin() + (top - 1);
    std::rotate(first, first + 1, cells_.begin() + bottom);
    cells_[static_cast<std::size_t>(bottom - 1)].assign(static_cast<std::size_t>(width_), ' ');
  }
  if (top != regionTop_ || bottom != regionBottom_) setScrollingRegion(top, bottom);
  moveTo({bottom, 1});
  at_.reset();
  pending_ +=
      "\x1b"
      "D";  // IND on the region's last row: the region moves up, a blank row enters
}

void TerminalDisplay::blankRows(int first, int last) {
  plainLast_ = false;
  for (int row = first; row <= last; ++row) {
    if (row >= 1 && row <= height_)
      cells_[static_cast<std::size_t>(row - 1)].assign(static_cast<std::size_t>(width_), ' ');
    moveTo({row, 1});
    pending_ += "\x1b[2K";  // EL 2: erase the whole row in the default rendition
  }
  at_.reset();
}

void TerminalDisplay::bell() { pending_ += '\a'; }  // BEL: the terminal sounds it

void TerminalDisplay::handOver(CellPlace cursor) {
  plainLast_ = false;
  state_ = State::kHandedOver;
  leaveConsoleModes(cursor, Scrolling::kRowsOneToH, true);
  flush();
}

std::optional<CellPlace> TerminalDisplay::takeBack() {
  flush();
  std::optional<CellPlace> place = port_.queryCursor(kCursorReportTimeoutMs);  // DSR 6, answered by CPR
  enterConsoleModes();
  flush();
  state_ = State::kDrawing;
  if (place && (place->row < 1 || place->row > height_ || place->column < 1 || place->column > width_)) {
    place = CellPlace{height_, std::clamp(place->column, 1, width_)};  // outside W x H: the bottom row
  }
  return place;
}

void TerminalDisplay::beginPlainOutput(CellPlace cursor) {
  leaveConsoleModes(cursor, Scrolling::kRowsOneToH, false);
  flush();
  plainLast_ = true;
  state_ = State::kPlain;
  // The terminal's cursor cannot stand past the last column.
  plainAt_ = {std::clamp(cursor.row, 1, height_), std::clamp(cursor.column, 1, width_)};
  plainWrapPending_ = false;
}

void TerminalDisplay::restore(CellPlace cursor) {
  leaveConsoleModes(cursor, Scrolling::kWholeTerminal, true);
  flush();
  restored_ = true;
  state_ = State::kRestored;
}

void TerminalDisplay::flush() {
  if (!pending_.empty()) {
    port_.write(pending_);
    pending_.clear();
  }
  port_.flush();
}

void TerminalDisplay::plainNextRow() {
  if (plainAt_.row < height_) {
    ++plainAt_.row;
    return;
  }
  // A line end on row H scrolls rows 1 to H, the banner too.
  std::rotate(cells_.begin(), cells_.begin() + 1, cells_.end());
  cells_.back().assign(static_cast<std::size_t>(width_), ' ');
}

void TerminalDisplay::plainWritten(Bytes bytes) {
  if (state_ != State::kPlain) return;
  for (const char c : bytes) {
    if (c == '\r') {
      plainAt_.column = 1;
      plainWrapPending_ = false;
    } else if (c == '\n') {
      plainNextRow();
      plainWrapPending_ = false;
    } else {
      if (plainWrapPending_) {
        plainAt_.column = 1;
        plainNextRow();
        plainWrapPending_ = false;
      }
      cells_[static_cast<std::size_t>(plainAt_.row - 1)][static_cast<std::size_t>(plainAt_.column - 1)] = c;
      if (plainAt_.column < width_) {
        ++plainAt_.column;
      } else {
        plainWrapPending_ = true;
      }
    }
  }
}

void TerminalDisplay::giveBackForStop(CellPlace cursor) {
  if (state_ == State::kDrawing || state_ == State::kPlain) {
    leaveConsoleModes(cursor, Scrolling::kWholeTerminal, true);
    // The shell's words start a row of their own; the continue draws the screen again.
    const bool midRow = state_ == State::kPlain ? plainAt_.column > 1 || plainWrapPending_ : cursor.column > 1;
    if (midRow) pending_ += "\r\n";
  }
  flush();
}

void TerminalDisplay::drawAgain(CellPlace) {
  if (state_ == State::kRestored) return;
  // What was still to be sent is drawn from the cells as well.
  pending_.clear();
  enterConsoleModes();
  pending_ += "\x1b[2J";  // ED 2: whatever others wrote goes
  for (int row = 1; row <= height_; ++row) {
    const std::string& cells = cells_[static_cast<std::size_t>(row - 1)];
    const std::size_t used = cells.find_last_not_of(' ') + 1;  // 0 for a blank row
    if (used == 0) continue;
    moveTo({row, 1});
    appendGlyphs(Bytes(cells).substr(0, used));
  }
  at_.reset();
  if (state_ == State::kPlain) {
    // Plain output goes on where it stood, in its modes.
    setScrollingRegion(1, height_);
    pending_ += "\x1b[?7h";  // DECAWM set
    moveTo(plainAt_);
    plainWrapPending_ = false;
    plainLast_ = true;
  } else {
    state_ = State::kDrawing;  // a screen handed over is the console's again, its cursor where it was
    plainLast_ = false;
  }
  flush();
}

int TerminalDisplay::lastRowWritten(int last) const {
  for (int row = std::min(last, height_); row >= 1; --row) {
    if (cells_[static_cast<std::size_t>(row - 1)].find_first_not_of(' ') != std::string::npos) return row;
  }
  return 0;
}

void TerminalDisplay::makeRoomBelowWritten(int rows) {
  if (rows <= 0) return;
  const int window = lastRowWritten(height_ - 1);
  const int last = lastRowWritten(height_);
  // The row after them is the next program's: it must hold nothing of the run's either.
  const int after = window + rows + 1;
  if (window + rows <= height_ - 1 && (after <= height_ - 1 || last < height_)) {
    // Between what the run wrote in the window and row H.
    moveTo({window + 1, 1});
  } else if (last > 0) {
    // Below row H: a line end on the terminal's last row scrolls it.
    moveTo({last, 1});
    pending_ += "\r\n";
  }
  flush();
}

void TerminalDisplay::sendIfLarge() {
  if (pending_.size() >= kSendThreshold) {
    port_.write(pending_);
    pending_.clear();
  }
}

}  // namespace darvelo
