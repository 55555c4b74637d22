// The Windows console display, output sinks and keyboard against the real
// system: files and pipes in a temporary directory, and, when the test runs
// in a console (win32_console_check.sh runs it in an 80 x 25 tmux pane
// under wine), a screen buffer of its own and the console's input.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/null_display.h"
#include "control/statement_check.h"
#include "host/win32/win32_console.h"
#include "host/win32/win32_console_output.h"
#include "host/win32/win32_keyboard.h"
#include "host/win32/win32_names.h"
#include "testing/failure_capture.h"
#include "testing/file_contents.h"
#include "testing/temp_tree.h"
#include "testing/wait.h"

namespace darvelo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testing::contentsOf;
using testing::waitFor;

// --- The geometry decision --------------------------------------------------

TEST(ConsoleGeometry, DisplayModeOnlyOnAConsoleWindowOfAtLeastEightyByTwentyFive) {
  struct Case {
    ConsoleFacts facts;
    bool stream;
    int height;
  };
  // Rows of 43 and 50 must match exactly: 44 and 60 fall back to 25. Width never changes the
  // result beyond the minimum of 80, so 100 x 43 still gives 43 rows. The stream cases expect 80 x
  // 25 because the height is touched in display mode only.
  const Case cases[] = {
      {{false, 80, 25}, true, 25},  // standard output a file or a pipe
      {{true, 79, 25}, true, 25},   {{true, 80, 24}, true, 25},   {{true, 0, 0}, true, 25},
      {{true, 80, 25}, false, 25},  {{true, 132, 60}, false, 25},  // larger: used from its top-left
      {{true, 80, 43}, false, 43},  {{true, 80, 50}, false, 50},  {{true, 80, 44}, false, 25},
      {{true, 100, 43}, false, 43},
  };
  for (const Case& c : cases) {
    const Geometry geometry = chooseConsoleGeometry(c.facts);
    SCOPED_TRACE(std::to_string(c.facts.windowColumns) + "x" + std::to_string(c.facts.windowRows));
    EXPECT_EQ(geometry.stream, c.stream);
    EXPECT_EQ(geometry.width, 80);
    EXPECT_EQ(geometry.height, c.height);
  }
}

// --- Key events ---------------------------------------------------------------

TEST(KeyPressBytes, KeysGiveTheirPcBytesAndKeysWithoutCharacterGiveByteZero) {
  struct Case {
    KeyPress key;
    std::string bytes;
  };
  // The last number of a key is how often it was struck: x with 3 gives three bytes, F1 with 2
  // gives two zero bytes. Zero bytes are built with a count, since a plain literal converted to a
  // string would end at the first of them.
  const Case cases[] = {
      {{true, u'a', 'A', 1}, "a"},
      {{false, u'a', 'A', 1}, ""},     // a release gives nothing
      {{true, u'x', 'X', 3}, "xxx"},   // held down: once per strike
      {{true, 0x13, 'S', 1}, "\x13"},  // Ctrl+S, the pause key
      {{true, 0x10, 'P', 1}, "\x10"},  // Ctrl+P, the printer-echo key
      {{true, u'\r', VK_RETURN, 1}, "\r"},
      {{true, u'\x1b', VK_ESCAPE, 1}, "\x1b"},
      {{true, u'\u00e9', 'E', 1}, "\x82"},  // é is byte 130 of the PC's set
      {{true, u'\u2591', 0, 1}, "\xb0"},    // ░
      {{true, u'\u00a0', 0, 1}, "\xff"},
      {{true, u'\u4e2d', 0, 1}, "?"},  // no PC glyph
      {{true, 0, VK_LEFT, 1}, std::string(1, '\0')},
      {{true, 0, VK_F1, 2}, std::string(2, '\0')},
      {{true, 0, VK_SHIFT, 1}, ""},
      {{true, 0, VK_CONTROL, 1}, ""},
      {{true, 0, VK_CAPITAL, 1}, ""},
      {{true, 0, VK_PAUSE, 1}, "\x13"},  // the PC's Pause key pauses
  };
  for (const Case& c : cases) {
    // Puts both codes into one number for the failure message: the letter a on key A gives 97 *
    // 1000 + 65 = 97065. Its press and its release share that number.
    SCOPED_TRACE(static_cast<int>(c.key.character) * 1000 + c.key.virtualKey);
    EXPECT_EQ(bytesOfKeyPress(c.key), c.bytes);
  }
}

// --- Standard output and the printer -------------------------------------------

HANDLE openForWriting(const fs::path& path) {
  // Share mode 0 keeps others from opening the file while this handle is open, so a test must
  // close it before reading the file back.
  return ::CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
}

TEST(StandardOutputSink, BytesReachTheFileUnchangedAndInOrder) {
  testing::TempTree tree;
  const fs::path file = tree.root() / "out.txt";
  const HANDLE handle = openForWriting(file);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // Twelve bytes, among them 0x1A, which text-mode reading on Windows takes as the end of the
  // file, and bytes above 127, which a conversion between code pages would change.
  std::string expected = "TEST\r\n\x01\xb0\xff\x1a\r\n";
  expected += std::string(70000, 'x');  // past the point where the sink sends by itself
  expected += "end\r\n";
  {
    // The sink borrows the handle and may still write in its destructor, so its scope ends before
    // the handle is closed.
    Win32StandardOutputSink sink(handle);
    // Eleven bytes cut the text between \r and \n, and they are only kept. The second write brings
    // the total to 12 + 70000 + 5 = 70017, past 65536, so everything leaves from within that
    // write, in order.
    sink.write(expected.substr(0, 11), CallPlace::current());
    sink.write(expected.substr(11), CallPlace::current());
  }
  ::CloseHandle(handle);
  EXPECT_EQ(contentsOf(file), expected);
}

// A write that fails takes the bytes without raising, and the sink keeps the
// system's error of the first failure for the run's end to tell.
TEST(StandardOutputSink, AFailedWriteIsKeptWithTheSystemsError) {
  testing::TempTree tree;
  tree.file("read-only.txt", "");
  struct Case {
    const char* name;
    std::function<HANDLE()> open;  // the handle the sink writes to
    std::vector<DWORD> errors;     // the error the sink may keep; empty for none
  };
  const Case cases[] = {
      {"a reader that has gone",
       [] {
         HANDLE reader = nullptr;
         HANDLE writer = nullptr;
         if (!::CreatePipe(&reader, &writer, nullptr, 0)) return INVALID_HANDLE_VALUE;
         ::CloseHandle(reader);
         return writer;
       },
       {ERROR_NO_DATA, ERROR_BROKEN_PIPE}},
      {"a handle opened for reading only",
       [&] {
         return ::CreateFileW(fs::path(tree.path("read-only.txt")).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
       },
       {ERROR_ACCESS_DENIED}},
      {"a file that takes every byte", [&] { return openForWriting(tree.root() / "out.txt"); }, {}},
  };
  for (const Case& c : cases) {
    const HANDLE handle = c.open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << c.name;
    Win32StandardOutputSink sink(handle);
    const int failure = testing::failureNumberOf([&] {
      sink.write("lost\r\n", CallPlace::current());
      sink.flush();
      sink.write(std::string(100000, 'y'), CallPlace::current());
      sink.flush();
    });
    ::CloseHandle(handle);
    EXPECT_EQ(failure, 0) << c.name << ": no failure is raised";
    if (c.errors.empty()) {
      EXPECT_EQ(sink.writeError(), 0u) << c.name;
    } else {
      EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), sink.writeError()), c.errors.end())
          << c.name << ": " << sink.writeError();
    }
  }
  EXPECT_EQ(win32WriteErrorLine(ERROR_DISK_FULL).rfind("write error: ", 0), 0u);
  EXPECT_GT(win32WriteErrorLine(ERROR_DISK_FULL).size(), std::string("write error: ").size()) << "the system's words";
}

TEST(PrinterSink, EchoedBytesReachThePrinterInOrder) {
  testing::TempTree tree;
  tree.file("printer.out");  // the device exists; the sink never makes one
  const fs::path printer = tree.root() / "printer.out";
  {
    Win32PrinterSink sink(printer.wstring());
    sink.write("pass 1 ", CallPlace::current());
    // An empty write returns at once and leaves the offset alone. The next text therefore starts
    // at byte 7, right after "pass 1 "; without the running offset it would overwrite the start of
    // the file.
    sink.write("", CallPlace::current());
    sink.write("keys\r\n", CallPlace::current());
  }
  EXPECT_EQ(contentsOf(printer), "pass 1 keys\r\n");
}

// The log line of the failure names the printer and gives the system's reason.
TEST(PrinterSink, NoPrinterIsFailureSixtyEightAtTheEchoingStatement) {
  testing::TempTree tree;
  // The directory is missing, not just the file, so that the system answers with
  // ERROR_PATH_NOT_FOUND, whose text is compared below.
  const fs::path path = tree.root() / "no such directory" / "printer";
  Win32PrinterSink sink(path.wstring());
  // Taken once and handed in, so the line compared below is the one the sink was given and not a
  // line of its own.
  const CallPlace where = CallPlace::current();
  const std::optional<RunFailure> failure = testing::failureOf([&] { sink.write("x", where); });
  ASSERT_TRUE(failure) << "no failure raised";
  EXPECT_EQ(failure->errorNumber(), error::kDeviceUnavailable);
  EXPECT_EQ(failure->where().line(), where.line());
  const std::string reason = win32ErrorText(ERROR_PATH_NOT_FOUND);
  ASSERT_FALSE(reason.empty()) << "the system has no words for a missing directory";
  EXPECT_EQ(failure->detail(), "printer " + bytesOrMarks(path.wstring()) + ": " + reason);
}

TEST(PrinterSink, APrinterThatTakesNothingWithinTheTimeoutIsFailureTwentyFour) {
  // The process id in the name keeps two runs of the test at the same time from meeting on one
  // pipe.
  const std::wstring name = L"\\\\.\\pipe\\darvelo-printer-" + std::to_wstring(::GetCurrentProcessId());
  // A printer whose buffer is full: a pipe that nobody reads.
  const HANDLE pipe =
      ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1, 1, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  // The bytes written below are exactly one largest piece, 1 << 20, so a single write stays
  // pending in the one-byte pipe. After 300 ms the sink cancels it and raises, which spares the
  // test the default wait of 20 seconds.
  Win32PrinterSink sink(name, 300);
  const std::optional<RunFailure> failure =
      testing::failureOf([&] { sink.write(std::string(1 << 20, 'p'), CallPlace::current()); });
  ::CloseHandle(pipe);
  ASSERT_TRUE(failure) << "a printer that takes nothing took the bytes";
  EXPECT_EQ(failure->errorNumber(), error::kDeviceTimeout);
  EXPECT_EQ(failure->detail(), "printer " + bytesOrMarks(name) + ": not ready within 300 ms");
}

// --- The console display --------------------------------------------------------

bool runsInAConsole() {
  DWORD mode = 0;
  // GetConsoleMode succeeds on console handles only, so a file or pipe on either side is told
  // apart here. Both sides are asked because the display tests need the output and the keyboard
  // tests the input.
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) &&
         ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode);
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave only the helper, and the test would run on.
#define SKIP_WITHOUT_A_CONSOLE() \
  if (!runsInAConsole()) GTEST_SKIP() << "standard input and output are not a console"

// A screen buffer of its own, 100 x 60, its window (80 x 25 unless asked)
// from buffer row 10: as a console with lines scrolled out of the window
// above it. It is never shown, so the test leaves its own console as it was.
class ScreenBuffer {
 public:
  // An 80 x 25 window covers buffer rows 10 to 34, which leaves marked rows above and below it and
  // 20 marked columns to its right to catch stray writes.
  static constexpr int kOriginRow = 10;
  static constexpr int kColumns = 100;
  static constexpr int kRows = 60;

  explicit ScreenBuffer(int windowColumns = 80, int windowRows = 25)
      : windowColumns_(windowColumns), windowRows_(windowRows) {
    handle_ = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          CONSOLE_TEXTMODE_BUFFER, nullptr);
    ::SetConsoleScreenBufferSize(handle_, COORD{kColumns, kRows});
    // The buffer is given its size first, since the console refuses a window that does not fit
    // inside its buffer.
    placeWindow(kOriginRow);
    // Every cell marked, so that a cell the display leaves alone shows.
    for (int row = 0; row < kRows; ++row) {
      // Row 10 is all K, row 11 all L, and so on, starting again at A after 26 rows. The attribute
      // filled in with it is not the display's 7, so a cell with the right character but an
      // untouched colour shows as well.
      const std::wstring mark(kColumns, static_cast<wchar_t>(L'A' + row % 26));
      DWORD written = 0;
      ::WriteConsoleOutputCharacterW(handle_, mark.c_str(), kColumns, COORD{0, static_cast<SHORT>(row)}, &written);
      ::FillConsoleOutputAttribute(handle_, 0x1E, kColumns, COORD{0, static_cast<SHORT>(row)}, &written);
    }
    ::SetConsoleCursorInfo(handle_, &kFoundCursor);
  }
  ~ScreenBuffer() { ::CloseHandle(handle_); }

  // The constructor does not look at the results of its calls. This reads back what the console
  // really granted, and tests that need the window skip themselves when it is not what was asked.
  bool usable() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    return handle_ != INVALID_HANDLE_VALUE && ::GetConsoleScreenBufferInfo(handle_, &info) &&
           info.dwSize.X == kColumns && info.srWindow.Top == windowTop_ && info.srWindow.Left == 0 &&
           info.srWindow.Right == windowColumns_ - 1 && info.srWindow.Bottom == windowTop_ + windowRows_ - 1;
  }
  void placeWindow(int top) {
    // Kept even if the console refuses the move, because usable compares this wish with the real
    // window. The rectangle's edges are inclusive: 25 rows from row 10 end at row 34.
    windowTop_ = top;
    const SMALL_RECT window{0, static_cast<SHORT>(top), static_cast<SHORT>(windowColumns_ - 1),
                            static_cast<SHORT>(top + windowRows_ - 1)};
    ::SetConsoleWindowInfo(handle_, TRUE, &window);
  }
  HANDLE handle() const { return handle_; }

  /// The characters of buffer row `row` (from 0), columns `first` to `first + count - 1`.
  std::wstring text(int row, int first = 0, int count = 80) const {
    std::wstring line(static_cast<std::size_t>(count), L'\0');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(handle_, line.data(), static_cast<DWORD>(count),
                                  COORD{static_cast<SHORT>(first), static_cast<SHORT>(row)}, &read);
    // Cut to what was really read, so a failed or short read fails the comparison by its length
    // and does not leave zero characters to be compared.
    line.resize(read);
    return line;
  }
  /// The attributes of buffer row `row`, columns `first` to `first + count - 1`.
  std::vector<WORD> attributes(int row, int first = 0, int count = 80) const {
    std::vector<WORD> cells(static_cast<std::size_t>(count));
    DWORD read = 0;
    ::ReadConsoleOutputAttribute(handle_, cells.data(), static_cast<DWORD>(count),
                                 COORD{static_cast<SHORT>(first), static_cast<SHORT>(row)}, &read);
    cells.resize(read);
    return cells;
  }
  CONSOLE_CURSOR_INFO cursor() const {
    CONSOLE_CURSOR_INFO info{};
    ::GetConsoleCursorInfo(handle_, &info);
    return info;
  }
  COORD cursorPosition() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ::GetConsoleScreenBufferInfo(handle_, &info);
    return info.dwCursorPosition;
  }

  // Size 40 differs from the 25 the display falls back on when it cannot read the cursor, so
  // finding 40 again proves that the size was read and put back.
  static constexpr CONSOLE_CURSOR_INFO kFoundCursor{40, TRUE};

 private:
  int windowColumns_;
  int windowRows_;
  HANDLE handle_;
  int windowTop_ = kOriginRow;
};

// Must follow the same formula as the marks the ScreenBuffer constructor writes. It takes a row of
// the buffer, not of the window.
std::wstring marks(int bufferRow, int count = 80) {
  return std::wstring(static_cast<std::size_t>(count), static_cast<wchar_t>(L'A' + bufferRow % 26));
}

class ConsoleDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_A_CONSOLE();
    // The buffer is made with the fixture, before SetUp can skip, so its constructor has to get
    // through even where there is no console. Skipping here keeps the test body from running.
    if (!screen_.usable()) GTEST_SKIP() << "this console cannot place a window inside a larger buffer";
  }
  // Turns a window row counted from 1 into a buffer row counted from 0: row 1 is 10, row 25 is 34,
  // and row 26, the first below the window, is 35.
  static int row(int windowRow) { return ScreenBuffer::kOriginRow + windowRow - 1; }
  ScreenBuffer screen_;
};

TEST_F(ConsoleDisplayTest, CellsAreWrittenAtTheirWindowPlaceAsPcGlyphsInAttributeSeven) {
  Win32ConsoleDisplay display(screen_.handle(), 80, 25);
  // The length 8 is given because the text holds a zero byte, which would otherwise end it. That
  // byte appears as a blank, and the ninth cell read back below must still carry its mark and
  // attribute 0x1E.
  display.writeCells({1, 1}, std::string("Ab\0\x01\x7f\xb0\xdb\xff", 8));
  // Six letters from column 75 fill columns 75 to 80, which are buffer columns 74 to 79. A run one
  // cell too long would reach column 80, checked below.
  display.writeCells({25, 75}, "BANNER");  // up to the last column
  EXPECT_EQ(screen_.text(row(1), 0, 9), L"Ab \u263a\u2302\u2591\u2588\u00a0" + marks(row(1), 1));
  EXPECT_EQ(screen_.attributes(row(1), 0, 9), (std::vector<WORD>{7, 7, 7, 7, 7, 7, 7, 7, 0x1E}));
  EXPECT_EQ(screen_.text(row(25), 74, 6), L"BANNER");
  EXPECT_EQ(screen_.attributes(row(25), 74, 6), std::vector<WORD>(6, 7));
  EXPECT_EQ(screen_.text(row(25), 80, 20), marks(row(25), 20)) << "the buffer right of the window";
  EXPECT_EQ(screen_.text(row(1) - 1), marks(row(1) - 1)) << "the line above the window";
}

TEST_F(ConsoleDisplayTest, ScrollMovesRowsTwoToTwentyFourUpAndLeavesRowTwentyFiveAndTheBufferAlone) {
  Win32ConsoleDisplay display(screen_.handle(), 80, 25);
  // Every row, 25 included, is given its own number, so that a row that moved too far, or not at
  // all, can be named.
  for (int r = 1; r <= 25; ++r) display.writeCells({r, 1}, "row " + std::to_string(r));
  display.scrollUp(1, 24);
  for (int r = 1; r <= 23; ++r) {
    // After the scroll window row r holds what was in row r + 1, up to row 23, which holds "row
    // 24". Row 24 is the one left free.
    const std::string moved = "row " + std::to_string(r + 1);
    EXPECT_EQ(screen_.text(row(r), 0, static_cast<int>(moved.size())), std::wstring(moved.begin(), moved.end())) << r;
  }
  EXPECT_EQ(screen_.text(row(24)), std::wstring(80, L' '));
  EXPECT_EQ(screen_.attributes(row(24)), std::vector<WORD>(80, 7));
  EXPECT_EQ(screen_.text(row(25), 0, 6), L"row 25");
  EXPECT_EQ(screen_.text(row(1) - 1), marks(row(1) - 1)) << "the line above the window";
  EXPECT_EQ(screen_.text(row(26)), marks(row(26))) << "the line below the window";
}

TEST_F(ConsoleDisplayTest, BlankRowsBlanksTheWholeWindowWidthInAttributeSeven) {
  Win32ConsoleDisplay display(screen_.handle(), 80, 25);
  display.blankRows(1, 25);
  for (int r = 1; r <= 25; ++r) {
    EXPECT_EQ(screen_.text(row(r)), std::wstring(80, L' ')) << r;
    EXPECT_EQ(screen_.attributes(row(r)), std::vector<WORD>(80, 7)) << r;
  }
  // The neighbours above and below, buffer rows 9 and 35, both carry the letter J, since 35 % 26
  // is 9.
  EXPECT_EQ(screen_.text(row(1) - 1), marks(row(1) - 1));
  EXPECT_EQ(screen_.text(row(26)), marks(row(26)));
}

TEST_F(ConsoleDisplayTest, TheCursorMarkIsHiddenWhileTheProgramDrawsAndShownAtHandOverAndEnd) {
  {
    Win32ConsoleDisplay display(screen_.handle(), 80, 25);
    EXPECT_FALSE(screen_.cursor().bVisible);
    display.placeCursor({3, 4});
    EXPECT_FALSE(screen_.cursor().bVisible);

    // Column 81 would be buffer column 80, outside the window, and the console would move its
    // window to follow the cursor. The display holds it at buffer column 79.
    display.handOver({5, 81});  // the pending wrap: on the last column, the window stays where it is
    EXPECT_TRUE(screen_.cursor().bVisible);
    EXPECT_EQ(screen_.cursor().dwSize, ScreenBuffer::kFoundCursor.dwSize);
    EXPECT_EQ(screen_.cursorPosition().X, 79);
    EXPECT_EQ(screen_.cursorPosition().Y, row(5));

    ::SetConsoleCursorPosition(screen_.handle(), COORD{6, static_cast<SHORT>(row(9))});  // where a child left it
    // The cursor stands at buffer row 18 and column 6; counted from the window's top-left at row
    // 10 and column 0 that is row 18 - 10 + 1 = 9 and column 7.
    EXPECT_EQ(display.takeBack(), (CellPlace{9, 7}));
    EXPECT_FALSE(screen_.cursor().bVisible);

    // The hand-over came after any plain output, so restore moves the cursor to the place given:
    // column 3 is buffer column 2.
    display.restore({12, 3});
    EXPECT_TRUE(screen_.cursor().bVisible);
    EXPECT_EQ(screen_.cursor().dwSize, ScreenBuffer::kFoundCursor.dwSize);
    EXPECT_EQ(screen_.cursorPosition().X, 2);
    EXPECT_EQ(screen_.cursorPosition().Y, row(12));
  }
  EXPECT_TRUE(screen_.cursor().bVisible) << "the display that went after restore left it shown";
}

TEST_F(ConsoleDisplayTest, AWindowMovedByAChildsOutputIsFollowedAfterTakeBack) {
  Win32ConsoleDisplay display(screen_.handle(), 80, 25);
  display.handOver({25, 1});
  // The child wrote three lines past the window's bottom: the console moved
  // the window down after its cursor.
  screen_.placeWindow(ScreenBuffer::kOriginRow + 3);
  ::SetConsoleCursorPosition(screen_.handle(), COORD{4, static_cast<SHORT>(ScreenBuffer::kOriginRow + 3 + 24)});
  // Buffer row 37 in a window that now starts at row 13 is window row 25. The old origin would
  // give 28, which is brought back to 25 as well, so this place alone does not show that the move
  // was noticed.
  EXPECT_EQ(display.takeBack(), (CellPlace{25, 5}));
  // This does show it: row 1 must land in buffer row 13, where the window now starts, and not in
  // row 10.
  display.writeCells({1, 1}, "top");
  EXPECT_EQ(screen_.text(ScreenBuffer::kOriginRow + 3, 0, 3), L"top");
}

TEST(ConsoleDisplay, ACursorLeftOutsideEightyByTwentyFiveInALargerWindowComesBackOnTheBottomRow) {
  SKIP_WITHOUT_A_CONSOLE();
  ScreenBuffer screen(90, 30);
  if (!screen.usable()) GTEST_SKIP() << "this console has no window of 90 x 30";
  Win32ConsoleDisplay display(screen.handle(), 80, 25);
  display.handOver({1, 1});
  ::SetConsoleCursorPosition(screen.handle(), COORD{85, ScreenBuffer::kOriginRow + 2});
  // Buffer column 85 is column 86, outside the 80 in use, though row 3 is inside. The display then
  // gives up the row for the bottom one and brings the column back to 80.
  EXPECT_EQ(display.takeBack(), (CellPlace{25, 80}));
  ::SetConsoleCursorPosition(screen.handle(), COORD{4, ScreenBuffer::kOriginRow + 27});
  // Here the row is outside, 37 - 10 + 1 = 28, while column 5 is kept. The cursor is still within
  // the 30 rows of the window, so the console has no reason to move it.
  EXPECT_EQ(display.takeBack(), (CellPlace{25, 5}));
  display.writeCells({1, 1}, "top");
  EXPECT_EQ(screen.text(ScreenBuffer::kOriginRow, 0, 3), L"top") << "the window did not move";
}

TEST_F(ConsoleDisplayTest, AnOutputModeAChildChangedIsPutBackAtTakeBack) {
  DWORD found = 0;
  ASSERT_TRUE(::GetConsoleMode(screen_.handle(), &found));
  // Made before the mode is changed below, because the constructor learns the mode that takeBack
  // later puts back.
  Win32ConsoleDisplay display(screen_.handle(), 80, 25);
  display.handOver({1, 1});
  ::SetConsoleMode(screen_.handle(), found & ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT));
  display.takeBack();
  DWORD now = 0;
  ASSERT_TRUE(::GetConsoleMode(screen_.handle(), &now));
  EXPECT_EQ(now, found);
}

// --- The keyboard ---------------------------------------------------------------

INPUT_RECORD keyRecord(wchar_t character, WORD virtualKey, bool down = true) {
  // Starts from zeros, so the scan code and the state of the control keys stay 0. A character of 0
  // stands for a key that has none, such as an arrow or Shift.
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  return record;
}

void type(const std::vector<INPUT_RECORD>& records) {
  DWORD written = 0;
  ::WriteConsoleInputW(::GetStdHandle(STD_INPUT_HANDLE), records.data(), static_cast<DWORD>(records.size()), &written);
  // A failed assertion here leaves only this function and marks the test as failed; the caller
  // goes on to its next line.
  ASSERT_EQ(written, records.size());
}

DWORD inputMode() {
  DWORD mode = 0;
  ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode);
  return mode;
}

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_A_CONSOLE();
    ::FlushConsoleInputBuffer(::GetStdHandle(STD_INPUT_HANDLE));
    found_ = inputMode();
  }
  void TearDown() override {
    // The framework calls TearDown even when SetUp skipped, and without a console there is no mode
    // to compare.
    if (runsInAConsole()) {
      // The keyboard was a local of the test body and is gone by now, so tests that never call
      // restore are held to this as well.
      EXPECT_EQ(inputMode(), found_) << "the input mode put back as found";
    }
  }

  /// Collects until `enough` holds for what has arrived, looking only when the host says so.
  static KeyArrivals collectUntil(KeyboardHost& keyboard, auto&& enough) {
    KeyArrivals all;
    // Whether the wait succeeded is not passed on: after the limit the caller gets what has
    // arrived so far, and its own expectations report what is missing.
    waitFor([&] {
      // Collecting only when events are announced makes this a test of the announcement too; a key
      // that was never announced would not turn up in the result.
      if (keyboard.eventsWaiting()) {
        const KeyArrivals some = keyboard.collect();
        all.bytes += some.bytes;
        all.interrupts += some.interrupts;
        all.terminate = all.terminate || some.terminate;
      }
      return enough(all);
    });
    return all;
  }

  DWORD found_ = 0;
};

TEST_F(KeyboardTest, TheProgramsInputModeKeepsProcessedInputWithoutLineInputOrEcho) {
  auto keyboard = startWin32Keyboard();
  const DWORD mode = inputMode();
  // Processed input has the system turn Ctrl+C into a break event instead of a key. Without line
  // input a read need not wait for Enter.
  EXPECT_NE(mode & ENABLE_PROCESSED_INPUT, 0u);
  EXPECT_EQ(mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT), 0u);
  keyboard->suspendForCommand();
  EXPECT_EQ(inputMode(), found_) << "a command gets the console input as found";
  keyboard->resumeAfterCommand();
  EXPECT_EQ(inputMode(), mode);
  keyboard->restore();
  EXPECT_EQ(inputMode(), found_);
  EXPECT_TRUE(keyboard->consoleBothWays());
}

TEST_F(KeyboardTest, TypedKeysAreSeenWaitingAndCollectedInTheOrderTyped) {
  auto keyboard = startWin32Keyboard();
  (void)keyboard->collect();  // what was there before
  EXPECT_FALSE(keyboard->eventsWaiting()) << "nothing typed, nothing to look at";
  type({keyRecord(L'a', 'A'), keyRecord(L'a', 'A', false), keyRecord(0, VK_SHIFT), keyRecord(0x13, 'S'),
        keyRecord(L'\u00e9', 'E'), keyRecord(0, VK_DOWN)});
  // Six records give four bytes: a, 0x13, 0x82 and a zero for the arrow key, while the release and
  // Shift give none. Waiting for all four keeps a first, partial collection from being compared.
  const KeyArrivals arrivals = collectUntil(*keyboard, [](const KeyArrivals& a) { return a.bytes.size() >= 4; });
  EXPECT_EQ(arrivals.bytes, std::string("a\x13\x82\0", 4));
  EXPECT_EQ(arrivals.interrupts, 0);
  EXPECT_FALSE(arrivals.terminate);
  // The watcher looks again once the input was read.
  type({keyRecord(L'z', 'Z')});
  EXPECT_EQ(collectUntil(*keyboard, [](const KeyArrivals& a) { return !a.bytes.empty(); }).bytes, "z");
}

TEST_F(KeyboardTest, CtrlCIsTheBreakAndWhileACommandRunsItStopsTheRunAfterTheCommand) {
  auto keyboard = startWin32Keyboard();
  (void)keyboard->collect();
  // Process group 0 sends the event to every process that shares the console, this one among them.
  // It must be counted as an interrupt.
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  EXPECT_EQ(collectUntil(*keyboard, [](const KeyArrivals& a) { return a.interrupts > 0; }).interrupts, 1);

  // A command without a break comes first, to show that the break already collected above is not
  // charged to it.
  keyboard->suspendForCommand();
  keyboard->resumeAfterCommand();
  EXPECT_FALSE(keyboard->breakCameDuringCommand()) << "a command without a break";

  keyboard->suspendForCommand();
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  // The system runs a console handler on a thread of its own, so the event may arrive some time
  // after the call returns. Resuming too early could miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the handler has run by now
  keyboard->resumeAfterCommand();
  EXPECT_TRUE(keyboard->breakCameDuringCommand()) << "the command's break stops the run after it";
  EXPECT_EQ(keyboard->collect().interrupts, 0) << "taken once, as the command's";

  keyboard->suspendForCommand();
  keyboard->resumeAfterCommand();
  EXPECT_FALSE(keyboard->breakCameDuringCommand()) << "each command's own";
  // After the commands a break must again arrive through collect, as it did before the first
  // suspension.
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  EXPECT_EQ(collectUntil(*keyboard, [](const KeyArrivals& a) { return a.interrupts > 0; }).interrupts, 1);
}

TEST_F(KeyboardTest, ThePauseWaitsWithoutProcessorTimeUntilTheNextKey) {
  Geometry stream;
  stream.stream = true;
  NullDisplay display;
  // A null handle makes the sink drop its bytes, and the printer is opened only by a byte sent to
  // it, so the console here writes nowhere.
  Win32StandardOutputSink out(nullptr);
  Win32PrinterSink printer;
  Console console(stream, display, out, printer);
  auto keyboard = startWin32Keyboard();
  StatementCheck check(*keyboard, console);
  check();  // what was there before

  // Both keys are in the input before the check looks, so it can pause and leave in one call. The
  // q is spent on leaving, hence the empty type-ahead below.
  type({keyRecord(0x13, 'S'), keyRecord(L'q', 'Q')});  // paused, and left at once
  ASSERT_TRUE(waitFor([&] { return keyboard->eventsWaiting(); }));
  check();
  EXPECT_FALSE(check.paused());
  EXPECT_EQ(check.typeAhead(), "");

  type({keyRecord(0x13, 'S')});
  std::atomic<bool> resumed{false};
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // Typed only while the pause still holds; had it ended early, the keys would be left over in
    // the input. The x leaves the pause and the k behind it must survive as type-ahead.
    if (!resumed) type({keyRecord(L'x', 'X'), keyRecord(L'k', 'K')});
  });
  FILETIME created, ended, kernelBefore, userBefore, kernelAfter, userAfter;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernelBefore, &userBefore);
  // The clock starts after the typist does, so the wait seen can be a little under 700 ms; the
  // bound of 500 leaves room for that.
  const auto start = Clock::now();
  ASSERT_TRUE(waitFor([&] { return keyboard->eventsWaiting(); }));
  check();  // waits out the pause
  resumed = true;
  const auto waited = Clock::now() - start;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernelAfter, &userAfter);
  typist.join();
  auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  // File times count steps of 100 nanoseconds, so ten make a microsecond: 1000000 ticks are 100
  // ms. Kernel and user time of all the process's threads are added, so a watching thread that
  // spins would show too.
  const auto busy =
      std::chrono::microseconds((ticks(kernelAfter) - ticks(kernelBefore) + ticks(userAfter) - ticks(userBefore)) / 10);
  EXPECT_GE(waited, std::chrono::milliseconds(500)) << "the pause held until the key";
  // With a pause of about 700 ms the process may use less than 350 ms of processor time, which a
  // loop that keeps polling would exceed.
  EXPECT_LT(busy, waited / 2) << "the pause spent its time waiting, not looking";
  EXPECT_FALSE(check.paused());
  EXPECT_EQ(check.typeAhead(), "k") << "the key that left the pause is used up";
}

TEST_F(KeyboardTest, TheKeyPromptEndsAtAKeyOrABreakButNotAtAReleaseOrAShiftKey) {
  auto keyboard = startWin32Keyboard();
  // The first round ends the prompt with a key, the second with Ctrl+C. A new keyboard is not made
  // between them, so the second also shows that the prompt can be used again.
  for (const bool byBreak : {false, true}) {
    std::atomic<bool> returned{false};
    std::thread typist([&] {
      type({keyRecord(L'a', 'A', false), keyRecord(0, VK_SHIFT)});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // The typist looks 300 ms after sending records that must not count; `returned` is atomic
      // because the other thread sets it.
      EXPECT_FALSE(returned) << "a release or a shift key ended the prompt";
      if (byBreak) {
        ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
      } else {
        type({keyRecord(L'y', 'Y')});
      }
    });
    keyboard->emptyInput();
    keyboard->waitForOneKey();
    returned = true;
    // Joined within the round, because the typist uses this round's `returned` and `byBreak` by
    // reference.
    typist.join();
  }
}

}  // namespace
}  // namespace darvelo
