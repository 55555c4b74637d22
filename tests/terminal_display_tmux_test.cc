// The terminal display on a real terminal: console_demo runs in a detached
// 80 x 25 tmux session, and the pane's text is compared row by row.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/file_contents.h"
#include "testing/temp_tree.h"
#include "testing/wait.h"

namespace {

namespace fs = std::filesystem;

using darvelo::testing::contentsOf;
using darvelo::testing::waitFor;

std::string quoted(const std::string& word) { return "'" + word + "'"; }

// A tmux server of its own: its socket lies in the test's own directory (so
// nothing is left behind), it reads no configuration file, and it is killed
// when the test ends.
class TmuxServer {
 public:
  explicit TmuxServer(const fs::path& socket) : socket_(socket.string()) {}
  ~TmuxServer() { run("kill-server >/dev/null 2>&1"); }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  /// Runs one tmux command on this server; its exit status.
  int run(const std::string& command) const {
    return std::system(("LANG=C.UTF-8 tmux -S " + quoted(socket_) + " -f /dev/null " + command).c_str());
  }

 private:
  std::string socket_;
};

std::vector<std::string> linesWithoutTrailingBlanks(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

TEST(TerminalDisplayInTmux, RowTwentyFiveStaysWhileTheWindowScrollsAndGlyphsAreCodePage437) {
  if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  darvelo::testing::TempTree dir;
  TmuxServer tmux(dir.root() / "tmux");
  const fs::path done = dir.root() / "done";
  const fs::path capture = dir.root() / "capture";

  const std::string program = "env LANG=C.UTF-8 " + quoted(DARVELO_CONSOLE_DEMO) + " " + quoted(done.string());
  ASSERT_EQ(tmux.run("new-session -d -x 80 -y 25 " + quoted(program)), 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(done) && !contentsOf(done).empty(); }, std::chrono::seconds(30)))
      << "console_demo did not finish";
  ASSERT_EQ(contentsOf(done), "display");

  std::vector<std::string> expected;
  for (int i = 11; i <= 30; ++i) expected.push_back("line " + std::to_string(i));
  expected.push_back(std::string(80, 'a'));  // the wrap, without the terminal's own
  expected.push_back("bbbbb");
  expected.push_back("☺♥⌂░█child+back");  // bytes 1, 3, 127, 176, 219; a child's text; the cursor read back
  expected.push_back("");
  expected.push_back("          BANNER ROW STAYS");  // row 25, column 11, never scrolled

  std::vector<std::string> shown;
  waitFor(
      [&] {
        if (tmux.run("capture-pane -p > " + quoted(capture.string())) != 0) return false;
        shown = linesWithoutTrailingBlanks(contentsOf(capture));
        return shown == expected;
      },
      std::chrono::seconds(10));
  EXPECT_EQ(shown, expected);

  // The cursor mark is back, at the console's cursor: row 24, column 1.
  const fs::path cursor = dir.root() / "cursor";
  ASSERT_EQ(tmux.run("display-message -p '#{cursor_y},#{cursor_x},#{cursor_flag}' > " + quoted(cursor.string())), 0);
  EXPECT_EQ(contentsOf(cursor), "23,0,1\n");
}

}  // namespace
