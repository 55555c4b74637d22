#include "testing/tmux_screen.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/file_contents.h"

namespace darvelo::testing {

namespace {

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
      // added and the string reopened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs a command line and gives back what it printed.
std::string capture(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  std::array<char, 4096> buffer;
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
  ::pclose(pipe);
  return output;
}

}  // namespace

TmuxScreen::TmuxScreen(std::vector<std::string> argv, Options options) : options_(std::move(options)) {
  // mkdtemp replaces the X's in place, so the pattern must be a writable string. The unique
  // directory name also goes into the socket name, which gives this object a tmux server of its
  // own.
  std::string pattern = (std::filesystem::temp_directory_path() / "darvelo-tmux.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  scratch_ = pattern;
  socket_ = "darvelo-" + scratch_.filename().string();

  // The temporary stream closes at the end of this statement, so the settings are on disk before
  // tmux reads them.
  std::ofstream(scratch_ / "tmux.conf") << "set -g status off\n"

                                        << "set -g default-terminal screen\n"
                                        << "set -g history-limit 0\n";

  std::string program;
  for (const auto& word : argv) program += shellQuote(word) + " ";
  // These become assignments in front of the command. Values are quoted but names are not, so a
  // name must be a valid shell variable name. A LANG from the options comes later on the line and
  // overrides this one.
  std::string environment = "LANG=C.UTF-8 ";
  for (const auto& [name, value] : options_.environment) environment += name + "=" + shellQuote(value) + " ";
  const std::string dir = shellQuote(scratch_.string());
  // The wrapper records the modes, the pid and the exit status around the program.
  // The wrapper catches the break and quit keys itself (the program gets them at their
  // default) so that a break meant for the program does not end the wrapper.
  const std::string script = "trap : INT QUIT; stty -g >" + dir + "/before; echo $$ >" + dir + "/shell; " +
                             environment + program + (options_.stdinFromNull ? "</dev/null" : "") + "; echo $? >" +
                             dir + "/status.tmp; stty -g >" + dir + "/after; mv " + dir + "/status.tmp " + dir +
                             "/status; exec sleep 3600";
  // tmux reads the -f file when its server starts, so it goes with this first command. The script
  // is quoted here for the pane's shell and once more in tmux() for popen's shell.
  tmux({"-f", (scratch_ / "tmux.conf").string(), "new-session", "-d", "-x", std::to_string(options_.width), "-y",
        std::to_string(options_.height), "-c", options_.directory.string(), "sh -c " + shellQuote(script)});
}

TmuxScreen::~TmuxScreen() {
  tmux({"kill-server"});
  std::error_code ignored;
  std::filesystem::remove_all(scratch_, ignored);
}

// Standard error and the exit status are dropped, so a failed command looks like one that printed
// nothing.
std::string TmuxScreen::tmux(const std::vector<std::string>& arguments) const {
  std::string command = "tmux -L " + shellQuote(socket_);
  for (const auto& argument : arguments) command += " " + shellQuote(argument);
  return capture(command + " 2>/dev/null");
}

// Missing lines are filled in up to the height, so even a failed capture gives a full set of blank
// rows.
std::vector<std::string> TmuxScreen::rows() const {
  const std::string text = tmux({"capture-pane", "-p", "-N", "-t", "0"});
  std::vector<std::string> result;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line) && static_cast<int>(result.size()) < options_.height) result.push_back(line);
  while (static_cast<int>(result.size()) < options_.height) result.emplace_back();
  for (auto& row : result) {
    // Pad by characters, not bytes: a glyph is several bytes of UTF-8.
    int cells = 0;
    // Counts the bytes that do not continue a UTF-8 character: é is C3 A9, where C3 counts and A9
    // does not, so a row of just é gets 79 blanks at width 80.
    for (const char c : row) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (cells < options_.width) row.append(static_cast<std::size_t>(options_.width - cells), ' ');
  }
  return result;
}

std::string TmuxScreen::dump() const {
  std::string text = "\n";
  for (const auto& r : rows()) text += "|" + r + "|\n";
  return text;
}

// Row 1 is index 0; a row outside 1 to height makes at() throw std::out_of_range.
std::string TmuxScreen::row(int row) const { return rows().at(static_cast<std::size_t>(row - 1)); }

bool TmuxScreen::waitFor(const std::function<bool(const std::vector<std::string>&)>& condition,
                         std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    if (condition(rows())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  // One last look after the deadline, since the screen may have changed during the final sleep.
  return condition(rows());
}

bool TmuxScreen::waitForText(const std::string& text, std::chrono::milliseconds limit) const {
  return waitFor(
      [&](const std::vector<std::string>& screen) {
        for (const auto& r : screen) {
          if (r.find(text) != std::string::npos) return true;
        }
        return false;
      },
      limit);
}

void TmuxScreen::sendKeys(const std::string& keys) const { tmux({"send-keys", "-t", "0", keys}); }

int TmuxScreen::programPid() const {
  // The program is the one child of the wrapper shell.
  const std::string shell = contentsOf(scratch_ / "shell");
  // Nothing to read until the wrapper has written its pid.
  if (shell.empty()) return 0;
  std::istringstream children(contentsOf("/proc/" + std::to_string(std::stoi(shell)) + "/task/" +
                                         std::to_string(std::stoi(shell)) + "/children"));
  int child = 0;
  // After the program ends, the wrapper turns into sleep under the same pid and has no child,
  // which gives 0.
  return children >> child ? child : 0;
}

void TmuxScreen::signal(int signalNumber) const {
  if (const int pid = programPid(); pid != 0) ::kill(pid, signalNumber);
}

bool TmuxScreen::programHasChildren() const {
  const int pid = programPid();
  if (pid == 0) return false;
  const std::string children =
      contentsOf("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  // The kernel lists child pids separated by blanks, so any other character means there is a
  // child.
  return children.find_first_not_of(" \n") != std::string::npos;
}

std::optional<int> TmuxScreen::waitForExit(std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // The status file appears by a rename, so it is complete once it exists, and the wrapper has
    // written the modes afterwards by then. The number is the shell's $?, which is above 128 for a
    // program ended by a signal.
    if (std::filesystem::exists(scratch_ / "status")) return std::stoi(contentsOf(scratch_ / "status"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

bool TmuxScreen::modesUnchanged() const {
  const std::string before = contentsOf(scratch_ / "before");
  // An empty record before the program would otherwise equal a missing one after it and pass as
  // unchanged.
  return !before.empty() && before == contentsOf(scratch_ / "after");
}

std::pair<int, int> TmuxScreen::cursor() const {
  std::istringstream place(tmux({"display-message", "-p", "-t", "0", "#{cursor_y} #{cursor_x}"}));
  int y = 0, x = 0;
  // tmux counts from 0, so "24 79" becomes row 25, column 80. An empty reply leaves both at 0 and
  // gives (1, 1).
  place >> y >> x;
  return {y + 1, x + 1};
}

}  // namespace darvelo::testing

namespace darvelo::testing {

std::string TmuxScreen::terminalModes() const {
  std::istringstream told(tmux({"display-message", "-p", "-t", "0",
                                "#{scroll_region_upper} #{scroll_region_lower} #{cursor_flag} #{wrap_flag}"}));
  int upper = -1, lower = -1, shown = -1, wrap = -1;
  told >> upper >> lower >> shown >> wrap;
  return "region " + std::to_string(upper + 1) + "-" + std::to_string(lower + 1) + " cursor " + std::to_string(shown) +
         " wrap " + std::to_string(wrap);
}

}  // namespace darvelo::testing
