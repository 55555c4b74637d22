// A real terminal for end-to-end tests: a program run in a tmux pane of a
// chosen size, its screen read back row by row, keys sent to it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace darvelo::testing {

class TmuxScreen {
 public:
  struct Options {
    int width = 80;
    int height = 25;
    std::filesystem::path directory;                 // working directory of the program
    std::map<std::string, std::string> environment;  // added to the program's environment
    bool stdinFromNull = false;                      // standard input from /dev/null
  };

  /// Starts `argv` in a new tmux server of its own, in a pane of exactly
  /// width x height cells with no status line. The terminal's modes are
  /// recorded (stty -g) before and after the program; the pane then stays
  /// as the program left it until the test ends.
  TmuxScreen(std::vector<std::string> argv, Options options);
  ~TmuxScreen();
  TmuxScreen(const TmuxScreen&) = delete;
  TmuxScreen& operator=(const TmuxScreen&) = delete;

  /// The pane's rows, 1 to height, each padded with blanks to the full width.
  std::vector<std::string> rows() const;
  /// The whole screen, a row a line, for failure messages.
  std::string dump() const;
  /// Row `row` (from 1).
  std::string row(int row) const;
  /// Waits until `condition` holds for the rows; false when it never does within `limit`.
  bool waitFor(const std::function<bool(const std::vector<std::string>&)>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  /// Waits until the screen shows `text` somewhere.
  bool waitForText(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  /// Sends keys as tmux names them ("C-s", "Enter", "x").
  void sendKeys(const std::string& keys) const;
  /// Sends `signalNumber` to the program.
  void signal(int signalNumber) const;
  /// Whether the program runs a child process (a command) right now.
  bool programHasChildren() const;
  /// Waits for the program to end; its exit status, or nullopt when it did not end within `limit`.
  std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  /// Whether the terminal's modes after the program equal those before it.
  bool modesUnchanged() const;
  /// The pane's cursor (row, column from 1).
  std::pair<int, int> cursor() const;
  /// What tmux tells of the pane's terminal modes: the scrolling region's
  /// rows (from 1), whether the cursor mark shows and whether auto-wrap is on,
  /// as "region 1-25 cursor 1 wrap 1".
  std::string terminalModes() const;

 private:
  std::string tmux(const std::vector<std::string>& arguments) const;
  /// The program's process id, 0 when it is not running.
  int programPid() const;

  Options options_;
  std::filesystem::path scratch_;
  std::string socket_;
};

}  // namespace darvelo::testing
