#include "console/console.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace darvelo {

namespace {

constexpr unsigned char kBell = 7;
constexpr unsigned char kTab = 9;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kVerticalTab = 11;
constexpr unsigned char kFormFeed = 12;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kCursorRight = 28;
constexpr unsigned char kCursorLeft = 29;
constexpr unsigned char kCursorUp = 30;
constexpr unsigned char kCursorDown = 31;

constexpr Bytes kLineEnd = "\r\n";

// The stream column is kept in one byte, as the other screen fields are: past
// 255 it counts on from 0.
int wrapStreamColumn(int column) { return column & 0xFF; }

bool holdsControlByte(Bytes item) {
  return std::ranges::any_of(item, [](char c) { return static_cast<unsigned char>(c) < 32; });
}

// " 5 ", "-32768 ": sign or blank, the digits of the magnitude, one blank.
std::string numberText(std::int32_t value) {
  const std::int64_t wide = value;
  std::string text = wide < 0 ? "-" : " ";
  text += std::to_string(wide < 0 ? -wide : wide);
  text += ' ';
  return text;
}

}  // namespace

Console::Console(Geometry geometry, Display& display, ByteSink& standardOutput, ByteSink& printer)
    : geometry_(geometry), display_(display), out_(standardOutput), printer_(printer) {}

void Console::start(CellPlace displayCursor) {
  cursor_ = displayCursor;
  if (cursor_.row == geometry_.height) {
    cursor_.row = bottom();
    scrollWindow();
  }
}

void Console::clearScreen() {
  display_.blankRows(1, geometry_.height);
  cursor_ = {1, 1};
}

void Console::setCursor(int row, int column, CallPlace where) {
  // Rows 1 to B and H, columns 1 to W; this also turns away every value
  // outside 0 to 255, since H and W are far below it.
  const bool rowValid = (row >= 1 && row <= bottom()) || row == geometry_.height;
  const bool columnValid = column >= 1 && column <= geometry_.width;
  if (!rowValid || !columnValid) raiseFailure(error::kIllegalFunctionCall, where);
  cursor_ = {row, column};
  display_.placeCursor(cursor_);
}

bool Console::fitsInRow(int column, std::size_t length) const {
  const int used = column - 1;
  return used <= geometry_.width && length <= static_cast<std::size_t>(geometry_.width - used);
}

void Console::printText(Bytes item, Ending ending, CallPlace where) {
  if (streamOutput()) {
    streamPrint(item, ending, where);
    return;
  }
  if (!fitsInRow(cursor_.column, item.size()) && cursor_.column > 1) nextRow();
  if (fitsInRow(cursor_.column, item.size()) && !holdsControlByte(item)) {
    // The whole item lies in the rest of this row: one write of its cells.
    if (!item.empty()) display_.writeCells(cursor_, item);
    cursor_.column += static_cast<int>(item.size());
  } else {
    for (const char c : item) putCharacter(static_cast<unsigned char>(c));
  }
  echo(item, where);
  if (ending == Ending::kEndLine) nextRow();
}

void Console::printNumber(std::int32_t value, Ending ending, CallPlace where) {
  printText(numberText(value), ending, where);
}

void Console::endLine(CallPlace where) { printText("", Ending::kEndLine, where); }

void Console::tabToColumn(int n, CallPlace where) {
  const int target = (n < 1 ? 0 : n - 1) % geometry_.width;  // t: the target is column t + 1
  if (streamOutput()) {
    streamTab(target, where);
    return;
  }
  int done = cursor_.column - 1;  // q
  if (target < done) {
    nextRow();
    done = 0;
  }
  const int blanks = target - done;
  putBlanks(blanks);
  if (printerEcho_) echo(std::string(static_cast<std::size_t>(blanks), ' '), where);
}

void Console::handOverScreen() {
  out_.flush();
  display_.handOver(cursor_);
}

void Console::takeBackScreen(bool stoppedMeanwhile) {
  if (stoppedMeanwhile) {
    // What the child wrote is gone with what others wrote; the console goes on where it handed over.
    display_.drawAgain(cursor_);
    return;
  }
  if (const auto place = display_.takeBack()) cursor_ = *place;
  if (cursor_.row <= bottom()) return;
  // The cursor stands on the bottom row: the line is ended, with no fit rule.
  if (streamOutput()) {
    out_.write(kLineEnd, CallPlace::current());
    streamColumn_ = 1;
  } else {
    nextRow();
  }
}

void Console::beginPlainOutput() {
  out_.flush();
  display_.beginPlainOutput(cursor_);
}

void Console::plainLineEnd() {
  // The display scrolled by itself; the console only follows it.
  cursor_.column = 1;
  if (cursor_.row == geometry_.height) {
    cursor_.row = bottom();
  } else if (cursor_.row < bottom()) {
    ++cursor_.row;
  }
  streamColumn_ = 1;
}

void Console::giveBackForStop() {
  out_.flush();
  display_.giveBackForStop(cursor_);
}

void Console::drawAgainAfterStop() { display_.drawAgain(cursor_); }

void Console::makeRoomBelowWritten(int rows) {
  if (!streamOutput()) display_.makeRoomBelowWritten(rows);
}

void Console::endOfRun() {
  out_.flush();
  display_.restore(cursor_);
}

void Console::flush() {
  display_.flush();
  out_.flush();
}

void Console::nextRow() {
  cursor_.column = 1;
  if (cursor_.row == geometry_.height) {
    cursor_.row = bottom();
    scrollWindow();
  } else if (cursor_.row == bottom()) {
    scrollWindow();
  } else {
    ++cursor_.row;
  }
}

// Rows 2 to B move up one row, row B is blanked; row H is never touched.
void Console::scrollWindow() { display_.scrollUp(1, bottom()); }

void Console::putCharacter(unsigned char byte) {
  const int w = geometry_.width;
  const int b = bottom();
  CellPlace& c = cursor_;
  switch (byte) {
    case kCarriageReturn:
    case kLineFeed:
      nextRow();
      break;
    case kBell:
      display_.bell();
      break;
    case kTab:
      do putOrdinary(' ');
      while ((c.column - 1) % 8 != 0);
      break;
    case kVerticalTab:
      c = {1, 1};
      break;
    case kFormFeed:
      clearScreen();
      break;
    case kCursorRight:
      if (c.column < w) {
        ++c.column;
      } else if (c.row < b) {
        c = {c.row + 1, 1};
      }
      break;
    case kCursorLeft:
      if (c.column > 1) {
        --c.column;
      } else if (c.row > 1 && c.row <= b) {
        c = {c.row - 1, w};
      }
      break;
    case kCursorUp:
      if (c.row > 1 && c.row <= b) --c.row;
      break;
    case kCursorDown:
      if (c.row < b) ++c.row;
      break;
    default:
      putOrdinary(static_cast<char>(byte));
      break;
  }
}

void Console::putOrdinary(char byte) {
  if (cursor_.column > geometry_.width) nextRow();  // the pending wrap
  display_.writeCells(cursor_, Bytes(&byte, 1));
  ++cursor_.column;
}

// `count` blanks that the caller knows to fit in the rest of the row.
void Console::putBlanks(int count) {
  if (count <= 0) return;
  display_.writeCells(cursor_, std::string(static_cast<std::size_t>(count), ' '));
  cursor_.column += count;
}

// The printer gets the bytes of one item after their effect on the display.
void Console::echo(Bytes bytes, CallPlace where) {
  if (printerEcho_ && !bytes.empty()) printer_.write(bytes, where);
}

void Console::streamPut(std::string& out, unsigned char byte) {
  int& s = streamColumn_;
  switch (byte) {
    case kCarriageReturn:
    case kLineFeed:
      out += kLineEnd;
      s = 1;
      return;
    case kVerticalTab:
    case kFormFeed:
      s = 1;
      break;
    case kTab:
      s = wrapStreamColumn(8 * (s / 8 + 1) + 1);
      break;
    default:
      s = wrapStreamColumn(s + 1);
      break;
  }
  out += static_cast<char>(byte);
}

void Console::streamPrint(Bytes item, Ending ending, CallPlace where) {
  std::string out;
  out.reserve(item.size() + 2 * kLineEnd.size());
  if (!fitsInRow(streamColumn_, item.size()) && streamColumn_ > 1) {
    out += kLineEnd;
    streamColumn_ = 1;
  }
  for (const char c : item) streamPut(out, static_cast<unsigned char>(c));
  if (ending == Ending::kEndLine) {
    out += kLineEnd;
    streamColumn_ = 1;
  }
  if (!out.empty()) out_.write(out, where);
}

void Console::streamTab(int target, CallPlace where) {
  std::string out;
  int done = streamColumn_ - 1;
  if (target < done) {
    out += kLineEnd;
    streamColumn_ = 1;
    done = 0;
  }
  for (int i = done; i < target; ++i) streamPut(out, ' ');
  if (!out.empty()) out_.write(out, where);
}

}  // namespace darvelo
