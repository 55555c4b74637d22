#include "host/win32/win32_console.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "console/cp437.h"
#include "console/null_display.h"

namespace darvelo {

namespace {

constexpr WORD kAttribute = 7;  // light grey on black

HANDLE handleOf(ConsoleHandle handle) { return static_cast<HANDLE>(handle); }

CHAR_INFO cellOf(unsigned char byte) {
  CHAR_INFO cell{};
  cell.Char.UnicodeChar = static_cast<WCHAR>(cp437CodePoint(byte));  // every glyph lies in the BMP
  cell.Attributes = kAttribute;
  return cell;
}

SHORT coordinate(int value) { return static_cast<SHORT>(std::clamp(value, 0, 0x7FFF)); }

}  // namespace

Geometry chooseConsoleGeometry(const ConsoleFacts& facts) {
  Geometry geometry;  // 80 x 25
  if (!facts.standardOutputIsConsole || facts.windowColumns < 80 || facts.windowRows < 25) {
    geometry.stream = true;
  } else if (facts.windowRows == 43 || facts.windowRows == 50) {
    geometry.height = facts.windowRows;
  }
  return geometry;
}

ConsoleHandle standardOutputHandle() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return out == INVALID_HANDLE_VALUE ? nullptr : out;
}

ConsoleHandle standardErrorHandle() {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  return error == INVALID_HANDLE_VALUE ? nullptr : error;
}

bool standardErrorIsTheOutputConsole() {
  // A process has one console: two handles that both answer as its screen are it.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE out = handleOf(standardOutputHandle());
  const HANDLE error = handleOf(standardErrorHandle());
  return out != nullptr && error != nullptr && ::GetConsoleScreenBufferInfo(out, &info) &&
         ::GetConsoleScreenBufferInfo(error, &info);
}

ConsoleFacts learnConsoleFacts() {
  ConsoleFacts facts;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE out = handleOf(standardOutputHandle());
  if (out != nullptr && ::GetConsoleScreenBufferInfo(out, &info)) {
    facts.standardOutputIsConsole = true;
    facts.windowColumns = info.srWindow.Right - info.srWindow.Left + 1;
    facts.windowRows = info.srWindow.Bottom - info.srWindow.Top + 1;
  }
  return facts;
}

Geometry learnConsoleGeometry() { return chooseConsoleGeometry(learnConsoleFacts()); }

Win32ConsoleDisplay::Win32ConsoleDisplay(ConsoleHandle screen, int width, int height)
    : screen_(screen), width_(width), height_(height) {
  learnWindow();
  DWORD mode = 0;
  if (::GetConsoleMode(handleOf(screen_), &mode)) {
    foundOutputMode_ = mode;
    haveFoundOutputMode_ = true;
  }
  CONSOLE_CURSOR_INFO cursor{};
  if (::GetConsoleCursorInfo(handleOf(screen_), &cursor)) foundCursorSize_ = cursor.dwSize;
  showCursorMark(false);
}

Win32ConsoleDisplay::~Win32ConsoleDisplay() {
  if (!restored_) restore(mark_);
}

// The window's top-left as it stands now. Learnt at start and again where the
// console itself may have moved the window: after a child's output and after
// the failure report, both written at the console's cursor.
void Win32ConsoleDisplay::learnWindow() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(handleOf(screen_), &info)) return;  // the console has gone: keep the last
  originColumn_ = info.srWindow.Left;
  originRow_ = info.srWindow.Top;
  windowColumns_ = info.srWindow.Right - info.srWindow.Left + 1;
  windowRows_ = info.srWindow.Bottom - info.srWindow.Top + 1;
}

void Win32ConsoleDisplay::writeCells(CellPlace from, Bytes bytes) {
  if (bytes.empty()) return;
  plainLast_ = false;
  std::vector<CHAR_INFO> cells;
  cells.reserve(bytes.size());
  for (const char c : bytes) cells.push_back(cellOf(static_cast<unsigned char>(c)));
  const int left = originColumn_ + from.column - 1;
  const int top = originRow_ + from.row - 1;
  SMALL_RECT region{coordinate(left), coordinate(top), coordinate(left + static_cast<int>(bytes.size()) - 1),
                    coordinate(top)};
  const COORD size{static_cast<SHORT>(cells.size()), 1};
  // The console clips the run at its buffer's edge; one that has gone takes it silently.
  ::WriteConsoleOutputW(handleOf(screen_), cells.data(), size, COORD{0, 0}, &region);
}

void Win32ConsoleDisplay::scrollUp(int top, int bottom) {
  plainLast_ = false;
  const int left = originColumn_;
  const int right = originColumn_ + windowColumns_ - 1;
  // Rows top+1..bottom move to row top; the clip rectangle top..bottom keeps
  // every other row, row H among them, as it is, and the row left free at
  // the bottom is filled with blanks.
  const SMALL_RECT moved{coordinate(left), coordinate(originRow_ + top), coordinate(right),
                         coordinate(originRow_ + bottom - 1)};
  const SMALL_RECT clip{coordinate(left), coordinate(originRow_ + top - 1), coordinate(right),
                        coordinate(originRow_ + bottom - 1)};
  CHAR_INFO fill = cellOf(' ');
  if (bottom > top) {
    ::ScrollConsoleScreenBufferW(handleOf(screen_), &moved, &clip,
                                 COORD{coordinate(left), coordinate(originRow_ + top - 1)}, &fill);
  } else {
    blankRows(bottom, bottom);
  }
}

void Win32ConsoleDisplay::blankRows(int first, int last) {
  plainLast_ = false;
  if (last < first || windowColumns_ <= 0) return;
  const int rows = last - first + 1;
  const std::vector<CHAR_INFO> blanks(static_cast<std::size_t>(rows) * static_cast<std::size_t>(windowColumns_),
                                      cellOf(' '));
  SMALL_RECT region{coordinate(originColumn_), coordinate(originRow_ + first - 1),
                    coordinate(originColumn_ + windowColumns_ - 1), coordinate(originRow_ + last - 1)};
  const COORD size{coordinate(windowColumns_), coordinate(rows)};
  ::WriteConsoleOutputW(handleOf(screen_), blanks.data(), size, COORD{0, 0}, &region);
}

void Win32ConsoleDisplay::bell() {
  if (haveFoundOutputMode_ && (foundOutputMode_ & ENABLE_PROCESSED_OUTPUT) != 0) {
    DWORD written = 0;
    ::WriteConsoleW(handleOf(screen_), L"\a", 1, &written, nullptr);  // BEL does not move the cursor
  } else {
    ::Beep(750, 200);
  }
}

// The console's cursor at `place` of the window. A place outside the window
// would make the console move its window after the cursor, so the
// pending-wrap column W + 1 lies on the window's last column when the window
// is W wide, as a terminal's cursor stops at its last column.
void Win32ConsoleDisplay::moveConsoleCursor(CellPlace place) {
  int column = originColumn_ + place.column - 1;
  int row = originRow_ + place.row - 1;
  if (windowColumns_ > 0) column = std::min(column, originColumn_ + windowColumns_ - 1);
  if (windowRows_ > 0) row = std::min(row, originRow_ + windowRows_ - 1);
  ::SetConsoleCursorPosition(handleOf(screen_), COORD{coordinate(column), coordinate(row)});
}

void Win32ConsoleDisplay::showCursorMark(bool shown) {
  const CONSOLE_CURSOR_INFO cursor{foundCursorSize_, shown ? TRUE : FALSE};
  ::SetConsoleCursorInfo(handleOf(screen_), &cursor);
}

void Win32ConsoleDisplay::handOver(CellPlace cursor) {
  plainLast_ = false;
  moveConsoleCursor(cursor);
  showCursorMark(true);
}

std::optional<CellPlace> Win32ConsoleDisplay::takeBack() {
  std::optional<CellPlace> place;
  learnWindow();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(handleOf(screen_), &info)) {
    place = CellPlace{info.dwCursorPosition.Y - originRow_ + 1, info.dwCursorPosition.X - originColumn_ + 1};
    if (place->row < 1 || place->row > height_ || place->column < 1 || place->column > width_) {
      place = CellPlace{height_, std::clamp(place->column, 1, width_)};  // outside W x H: the bottom row
    }
  }
  // A child may have changed how the console treats text written to it.
  if (haveFoundOutputMode_) ::SetConsoleMode(handleOf(screen_), foundOutputMode_);
  showCursorMark(false);
  return place;
}

void Win32ConsoleDisplay::beginPlainOutput(CellPlace cursor) {
  moveConsoleCursor(cursor);
  plainLast_ = true;
}

void Win32ConsoleDisplay::restore(CellPlace cursor) {
  learnWindow();
  if (haveFoundOutputMode_) ::SetConsoleMode(handleOf(screen_), foundOutputMode_);
  // Plain output may have scrolled the window: its cursor stays where that output left it.
  if (!plainLast_) moveConsoleCursor(cursor);
  showCursorMark(true);
  restored_ = true;
}

std::unique_ptr<Display> makeWin32Display(const Geometry& geometry) {
  if (geometry.stream) return std::make_unique<NullDisplay>();
  return std::make_unique<Win32ConsoleDisplay>(standardOutputHandle(), geometry.width, geometry.height);
}

}  // namespace darvelo
