// Drives the Windows console display and keyboard for the console check:
// run it in an 80 x 25 console and compare what is shown.
//
//   win32_console_demo screen DONE-FILE
//     draws the same fixed screen as the terminal's console_demo, writes
//     "display" (or why it did not draw) to DONE-FILE, then waits for a key.
//   win32_console_demo failure DONE-FILE
//     fills the window to its bottom row, then writes a failure report's
//     lines straight to standard output as the failure stop does, and ends.
//   win32_console_demo keys LOG-FILE PRINTER-FILE
//     runs statement checks in a loop, a pass count on row 1, the keyboard
//     buffer on row 2 and the printer echo on row 3; the key "c" runs a
//     command (this program in child mode) that a break ends; a break ends
//     the loop with "break" in LOG-FILE and the exit status 130.
//   win32_console_demo child
//     counts on row 4 until a break ends it the system's way.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "console/console.h"
#include "control/statement_check.h"
#include "host/win32/win32_console.h"
#include "host/win32/win32_console_output.h"
#include "host/win32/win32_keyboard.h"
#include "testing/demo_screen.h"

using namespace darvelo;

namespace {

// What a child program prints at the console's cursor.
void writeAsChild(const char* text) {
  DWORD written = 0;
  ::WriteConsoleA(::GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

void waitForAKey() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  for (;;) {
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!::ReadConsoleInputW(in, &record, 1, &got) || got == 0) return;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

int drawTheScreen(const char* doneFile) {
  const Geometry geometry = learnConsoleGeometry();
  if (geometry.stream || geometry.height != 25) {
    std::ofstream(doneFile) << "not an 80 x 25 console";
    return 1;
  }
  {
    Win32StandardOutputSink out;
    Win32PrinterSink printer;
    Win32ConsoleDisplay display(standardOutputHandle(), geometry.width, geometry.height);
    Console console(geometry, display, out, printer);
    testing::drawDemoScreen(console, [] { writeAsChild("child"); });
  }
  std::ofstream(doneFile) << "display";
  waitForAKey();
  return 0;
}

int reportAFailure(const char* doneFile) {
  const Geometry geometry = learnConsoleGeometry();
  if (geometry.stream || geometry.height != 25) {
    std::ofstream(doneFile) << "not an 80 x 25 console";
    return 1;
  }
  {
    Win32StandardOutputSink out;
    Win32PrinterSink printer;
    Win32ConsoleDisplay display(standardOutputHandle(), geometry.width, geometry.height);
    Console console(geometry, display, out, printer);
    console.clearScreen();
    console.setCursor(25, 11);
    console.printText("BANNER", Ending::kNone);
    console.setCursor(1, 1);
    for (int i = 1; i <= 30; ++i) console.printText("line " + std::to_string(i), Ending::kEndLine);
    console.printText("last", Ending::kNone);
    console.beginPlainOutput();
    for (const char* text :
         {"\r\n", "Illegal function call in line No line number in module DARVELO3 at address 0F6A:00E7", "\r\n",
          "Hit any key to return to system", "\r\n"}) {
      out.write(text, CallPlace::current());
      if (text[0] == '\r') console.plainLineEnd();
    }
    out.flush();
    console.endOfRun();
  }
  std::ofstream(doneFile) << "display";
  waitForAKey();
  return 0;
}

std::string hexOf(const std::string& bytes) {
  std::string text;
  char two[4];
  for (const char c : bytes) {
    std::snprintf(two, sizeof two, "%02X ", static_cast<unsigned char>(c));
    text += two;
  }
  return text;
}

// Runs this program in child mode the way the interpreter call runs a command.
void runChild(KeyboardHost& keyboard, Console& console) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring commandLine = L"\"" + std::wstring(self) + L"\" child";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  keyboard.suspendForCommand();
  console.handOverScreen();
  if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  keyboard.resumeAfterCommand();
  console.takeBackScreen();
}

int watchTheKeys(const char* logFile, const char* printerFile) {
  const Geometry geometry = learnConsoleGeometry();
  if (geometry.stream) return 1;
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, printerFile, -1, nullptr, 0);
  std::wstring printerPath(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, printerFile, -1, printerPath.data(), size);
  printerPath.resize(static_cast<std::size_t>(size - 1));

  Win32StandardOutputSink out;
  Win32PrinterSink printer(printerPath);
  Win32ConsoleDisplay display(standardOutputHandle(), geometry.width, geometry.height);
  Console console(geometry, display, out, printer);
  auto keyboard = startWin32Keyboard();
  StatementCheck check(*keyboard, console);
  console.clearScreen();
  int status = 0;
  std::size_t childrenRun = 0;
  try {
    for (long pass = 1;; ++pass) {
      check();
      console.setCursor(1, 1);
      console.printText("pass " + std::to_string(pass) + " ", Ending::kNone);
      console.setCursor(2, 1);
      console.printText("keys " + hexOf(check.typeAhead()), Ending::kNone);
      console.setCursor(3, 1);
      console.printText(console.printerEcho() ? "echo on " : "echo off", Ending::kNone);
      const std::size_t asked = std::count(check.typeAhead().begin(), check.typeAhead().end(), 'c');
      if (asked > childrenRun) {
        ++childrenRun;
        console.setCursor(4, 1);
        runChild(*keyboard, console);
        // As darvelo.exe does: a break that came while the command ran stops
        // the run (one that reached the handler after the command's end is
        // the run's own, taken by the next check).
        if (keyboard->breakCameDuringCommand()) throw BreakStop{};
        console.setCursor(5, 1);
        console.printText("command " + std::to_string(childrenRun) + " ended", Ending::kNone);
      }
      console.flush();
      ::Sleep(20);
    }
  } catch (const BreakStop&) {
    std::ofstream(logFile) << (check.terminated() ? "terminate" : "break");
    status = 130;
  } catch (const RunFailure& failure) {
    std::ofstream(logFile) << "failure " << failure.errorNumber();
    status = 1;
  }
  console.setCursor(6, 1);
  console.printText("stopped", Ending::kNone);
  console.endOfRun();
  keyboard->restore();
  return status;
}

int countAsChild() {
  for (long count = 1;; ++count) {
    const std::string text = "\rchild " + std::to_string(count);
    writeAsChild(text.c_str());
    ::Sleep(50);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "screen" && argc == 3) return drawTheScreen(argv[2]);
  if (mode == "failure" && argc == 3) return reportAFailure(argv[2]);
  if (mode == "keys" && argc == 4) return watchTheKeys(argv[2], argv[3]);
  if (mode == "child") return countAsChild();
  std::fputs("usage: win32_console_demo screen DONE-FILE | failure DONE-FILE | keys LOG-FILE PRINTER-FILE | child\n",
             stderr);
  return 2;
}
