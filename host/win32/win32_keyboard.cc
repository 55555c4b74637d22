#include "host/win32/win32_keyboard.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <thread>

#include "console/cp437.h"

namespace darvelo {

namespace {

constexpr char kPauseKeyByte = 19;  // Ctrl+S
constexpr char kExtendedKeyByte = 0;

// What the console control handler writes. The system calls the handler on
// a thread of its own with nothing but the event's kind, so this is the one
// piece of state outside the run context; it holds flags and two events.
struct ControlEvents {
  std::atomic<bool> waiting{false};
  std::atomic<int> interrupts{0};
  std::atomic<bool> terminate{false};
  std::atomic<bool> commandRunning{false};
  std::atomic<int> commandBreaks{0};  // breaks that came while the last command ran
  // Manual-reset events, made once and kept for the life of the process: a
  // control handler may still wait on runEnded while the process ends.
  std::atomic<HANDLE> arrived{nullptr};   // a control event came: the pause and the key prompt wake
  std::atomic<HANDLE> runEnded{nullptr};  // restore ran: a close may let the system end the process
};
ControlEvents gControl;

// What a run that dies of an abort or a crash must still put back: the input
// mode as found and the cursor mark. Written before the console is taken.
struct FoundConsole {
  HANDLE input = nullptr;
  DWORD inputMode = 0;
  std::atomic<bool> taken{false};
};
FoundConsole gFound;

void noteControlEvent() {
  gControl.waiting.store(true);
  if (const HANDLE arrived = gControl.arrived.load()) ::SetEvent(arrived);
}

BOOL WINAPI onControlEvent(DWORD kind) {
  switch (kind) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // While a command runs the break goes to the command as well (the
      // handler stays installed: an ignore setting would be inherited by the
      // command), and the run stops once the command has ended, whatever the
      // command made of it: cmd.exe's copy takes the break and ends with
      // status 0. The system calls this handler on a thread of its own, so a
      // break pressed during a command may reach it after the command's end;
      // it is the program's break then, taken at the next statement check.
      if (gControl.commandRunning.load()) {
        gControl.commandBreaks.fetch_add(1);
      } else {
        gControl.interrupts.fetch_add(1);
        noteControlEvent();
      }
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      gControl.terminate.store(true);
      noteControlEvent();
      // The system ends the process once this returns: let the run end first
      // (the system's own time limit still holds).
      if (const HANDLE ended = gControl.runEnded.load()) ::WaitForSingleObject(ended, INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

// Input mode as found, the cursor mark shown.
void putConsoleBack() {
  if (gFound.taken.exchange(false)) ::SetConsoleMode(gFound.input, gFound.inputMode);
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_CURSOR_INFO cursor{};
  if (out != INVALID_HANDLE_VALUE && ::GetConsoleCursorInfo(out, &cursor)) {
    cursor.bVisible = TRUE;
    ::SetConsoleCursorInfo(out, &cursor);
  }
}

void onAbort(int signal) {
  putConsoleBack();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

LONG WINAPI onCrash(EXCEPTION_POINTERS*) {
  putConsoleBack();
  return EXCEPTION_CONTINUE_SEARCH;
}

HANDLE eventMadeOnce(std::atomic<HANDLE>& slot) {
  if (slot.load() == nullptr) slot.store(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  return slot.load();
}

// The code page 437 byte whose glyph is `c`; '?' for a character without one.
char pcByteOf(char16_t c) {
  if (c < 0x80) return static_cast<char>(c);
  for (int byte = 1; byte < 256; ++byte) {
    if (cp437CodePoint(static_cast<unsigned char>(byte)) == c) return static_cast<char>(byte);
  }
  return '?';
}

bool typesNothing(unsigned short virtualKey) {
  switch (virtualKey) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

constexpr DWORD kProgramInputOff =
    ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT;
// One look reads at most this many batches of events; the rest waits for the next look.
constexpr int kBatchesPerLook = 64;

class Win32Keyboard final : public KeyboardHost {
 public:
  Win32Keyboard() {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    in_ = in == INVALID_HANDLE_VALUE ? nullptr : in;
    DWORD mode = 0;
    inputIsConsole_ = in_ != nullptr && ::GetConsoleMode(in_, &mode);
    DWORD outputMode = 0;
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    outputIsConsole_ = out != INVALID_HANDLE_VALUE && out != nullptr && ::GetConsoleMode(out, &outputMode);

    ::ResetEvent(eventMadeOnce(gControl.arrived));
    ::ResetEvent(eventMadeOnce(gControl.runEnded));
    gControl.interrupts.store(0);
    gControl.terminate.store(false);
    gControl.commandRunning.store(false);
    gControl.commandBreaks.store(0);
    gControl.waiting.store(false);
    ::SetConsoleCtrlHandler(onControlEvent, TRUE);
    savedAbort_ = std::signal(SIGABRT, onAbort);
    savedCrashFilter_ = ::SetUnhandledExceptionFilter(onCrash);

    if (inputIsConsole_) {
      foundMode_ = mode;
      // Processed input stays on: Ctrl+C is then the system's control event,
      // which reaches this program and a running command alike. Without line
      // input the console does not take Ctrl+S for its own output pause.
      programMode_ = (mode & ~kProgramInputOff) | ENABLE_PROCESSED_INPUT;
      gFound.input = in_;
      gFound.inputMode = foundMode_;
      takeConsole();
      startWatcher();
    }
  }

  ~Win32Keyboard() override { restore(); }
  Win32Keyboard(const Win32Keyboard&) = delete;
  Win32Keyboard& operator=(const Win32Keyboard&) = delete;

  bool eventsWaiting() const noexcept override {
    return gControl.waiting.load(std::memory_order_relaxed) || unwatched_;
  }

  KeyArrivals collect() override {
    gControl.waiting.store(false);
    ::ResetEvent(gControl.arrived.load());
    KeyArrivals arrivals;
    arrivals.interrupts = gControl.interrupts.exchange(0);
    arrivals.terminate = gControl.terminate.load();
    if (inputIsConsole_ && !restored_) {
      readAvailable(arrivals.bytes);
      if (rearm_ != nullptr) ::SetEvent(rearm_);
    }
    return arrivals;
  }

  void waitForInput() override {
    const HANDLE handles[2] = {gControl.arrived.load(), in_};
    const DWORD count = inputIsConsole_ && !restored_ ? 2 : 1;
    ::WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    gControl.waiting.store(true);
  }

  bool consoleBothWays() const override { return inputIsConsole_ && outputIsConsole_; }

  void emptyInput() override {
    if (inputIsConsole_) ::FlushConsoleInputBuffer(in_);
  }

  void waitForOneKey() override {
    if (!inputIsConsole_ || restored_) return;
    gControl.interrupts.store(0);
    ::ResetEvent(gControl.arrived.load());
    for (;;) {
      if (gControl.terminate.load() || gControl.interrupts.load() > 0) return;
      const HANDLE handles[2] = {gControl.arrived.load(), in_};
      const DWORD woken = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      if (woken == WAIT_OBJECT_0) {
        ::ResetEvent(handles[0]);
        continue;
      }
      if (woken != WAIT_OBJECT_0 + 1) return;  // no console left to wait on
      std::string bytes;
      if (!readAvailable(bytes) || !bytes.empty()) return;  // a key, or a console that is gone
    }
  }

  void suspendForCommand() override {
    gControl.commandBreaks.store(0);
    gControl.commandRunning.store(true);
    giveConsoleBack();
  }

  void resumeAfterCommand() override {
    if (inputIsConsole_ && !restored_) takeConsole();
    gControl.commandRunning.store(false);
    gControl.waiting.store(true);  // what was typed during the command is looked at now
  }

  bool breakCameDuringCommand() const override { return gControl.commandBreaks.load() > 0; }

  void restore() override {
    if (restored_) return;
    restored_ = true;
    giveConsoleBack();
    stopWatcher();
    ::SetConsoleCtrlHandler(onControlEvent, FALSE);
    std::signal(SIGABRT, savedAbort_);
    ::SetUnhandledExceptionFilter(savedCrashFilter_);
    gControl.commandRunning.store(false);
    ::SetEvent(gControl.runEnded.load());
  }

 private:
  void takeConsole() {
    gFound.taken.store(true);
    ::SetConsoleMode(in_, programMode_);
    consoleTaken_ = true;
  }

  void giveConsoleBack() {
    if (!consoleTaken_) return;
    consoleTaken_ = false;
    gFound.taken.store(false);
    ::SetConsoleMode(in_, foundMode_);
  }

  // The watcher only records that input is there; the statement check reads
  // it. After each record it waits until a collect() has read the input.
  void startWatcher() {
    stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    rearm_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (stop_ == nullptr || rearm_ == nullptr) {
      unwatched_ = true;  // every statement check looks at the console itself
      return;
    }
    gControl.waiting.store(true);  // input typed before now
    try {
      watcher_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
      unwatched_ = true;
    }
  }

  void watch() {
    const HANDLE forInput[2] = {stop_, in_};
    const HANDLE forRearm[2] = {stop_, rearm_};
    for (;;) {
      if (::WaitForMultipleObjects(2, forInput, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
      gControl.waiting.store(true);
      if (::WaitForMultipleObjects(2, forRearm, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
    }
    if (::WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) unwatched_ = true;  // the wait failed
  }

  void stopWatcher() {
    if (stop_ != nullptr) ::SetEvent(stop_);
    if (watcher_.joinable()) watcher_.join();
    for (HANDLE* event : {&stop_, &rearm_}) {
      if (*event != nullptr) ::CloseHandle(*event);
      *event = nullptr;
    }
  }

  // Reads every event the console input holds, keeping the bytes of key
  // events; false when the console cannot be read.
  bool readAvailable(std::string& bytes) {
    std::array<INPUT_RECORD, 64> records{};
    for (int batch = 0; batch < kBatchesPerLook; ++batch) {
      DWORD count = 0;
      if (!::GetNumberOfConsoleInputEvents(in_, &count)) return false;
      if (count == 0) return true;
      DWORD got = 0;
      if (!::ReadConsoleInputW(in_, records.data(), std::min<DWORD>(count, records.size()), &got)) return false;
      for (DWORD i = 0; i < got; ++i) {
        if (records[i].EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
        bytes += bytesOfKeyPress({key.bKeyDown != FALSE, static_cast<char16_t>(key.uChar.UnicodeChar),
                                  key.wVirtualKeyCode, key.wRepeatCount});
      }
      if (got == 0) return true;
    }
    return true;
  }

  HANDLE in_ = nullptr;
  bool inputIsConsole_ = false;
  bool outputIsConsole_ = false;
  bool consoleTaken_ = false;
  bool restored_ = false;
  std::atomic<bool> unwatched_{false};
  DWORD foundMode_ = 0;
  DWORD programMode_ = 0;
  HANDLE stop_ = nullptr;
  HANDLE rearm_ = nullptr;
  std::thread watcher_;
  void (*savedAbort_)(int) = SIG_DFL;
  LPTOP_LEVEL_EXCEPTION_FILTER savedCrashFilter_ = nullptr;
};

}  // namespace

std::string bytesOfKeyPress(const KeyPress& key) {
  if (!key.down) return {};
  const std::size_t strikes = std::max<unsigned short>(key.repeat, 1);
  if (key.virtualKey == VK_PAUSE) return std::string(strikes, kPauseKeyByte);
  if (key.character != 0) return std::string(strikes, pcByteOf(key.character));
  if (typesNothing(key.virtualKey)) return {};
  return std::string(strikes, kExtendedKeyByte);
}

std::unique_ptr<KeyboardHost> startWin32Keyboard() { return std::make_unique<Win32Keyboard>(); }

}  // namespace darvelo
