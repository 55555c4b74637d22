// The description files on Windows, on real files under wine: whole reads
// with the facts the move checks see, appends, and a replacement that no
// writer gets into, cut short at each of its steps.
#include "host/win32/win32_description_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/win32/win32_board_files.h"
#include "host/win32/win32_handle.h"
#include "host/win32/win32_names.h"
#include "testing/temp_tree.h"

namespace darvelo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLines = "A.ZIP a game GAM\r\nB.ZIP a tool UTL\r\n";

// The names in `directory`, sorted.
std::vector<std::string> namesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// `path` opened as a program that writes it opens it, sharing everything; invalid when refused.
HANDLE openForWriting(const std::string& path) {
  return ::CreateFileW(fs::path(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

struct CutShort : std::runtime_error {
  CutShort() : std::runtime_error("cut short") {}
};

class Win32DescriptionFilesTest : public ::testing::Test {
 protected:
  Win32DescriptionFilesTest() { tree.file("up/FILES.BBS", kLines); }
  FileFacts factsOf(const std::string& relative) const { return board->entryFacts(tree.path(relative)); }

  testing::TempTree tree;
  std::unique_ptr<BoardFiles> board = makeWin32BoardFiles(tree.root().string());
};

TEST_F(Win32DescriptionFilesTest, ReadsWholeWithTheFactsTheChecksSee) {
  const std::unique_ptr<DescriptionFiles> owned = makeWin32DescriptionFiles();
  DescriptionFiles& files = *owned;
  const FileText text = files.read(tree.path("up/FILES.BBS"));
  EXPECT_EQ(text.problem, "");
  EXPECT_EQ(text.bytes, kLines);
  EXPECT_TRUE(sameFileUnchanged(factsOf("up/FILES.BBS"), text.facts)) << "the board's own facts of it";
  EXPECT_EQ(text.facts.links, 1u);
}

TEST_F(Win32DescriptionFilesTest, WhatCannotBeReadOrReplacedSaysWhy) {
  tree.directory("up/DIR.BBS");
  tree.file("up/TWO.BBS", kLines);
  ASSERT_TRUE(::CreateHardLinkW(fs::path(tree.path("up/OTHER.BBS")).c_str(), fs::path(tree.path("up/TWO.BBS")).c_str(),
                                nullptr));
  tree.file("up/RO.BBS", kLines);
  ASSERT_TRUE(::SetFileAttributesW(fs::path(tree.path("up/RO.BBS")).c_str(), FILE_ATTRIBUTE_READONLY));
  tree.file("up/BIG.BBS");
  {
    const OwnedHandle big(
        ::CreateFileW(fs::path(tree.path("up/BIG.BBS")).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER size{};
    size.QuadPart = (std::int64_t{64} << 20) + 1;
    ASSERT_TRUE(::SetFilePointerEx(big.get(), size, nullptr, FILE_BEGIN) && ::SetEndOfFile(big.get()));
  }
  tree.file("up/HELD.BBS", kLines);
  const OwnedHandle writer(openForWriting(tree.path("up/HELD.BBS")));
  ASSERT_TRUE(writer.valid());
  struct Row {
    const char* name;
    std::string read;     // what read says; empty when it reads
    std::string replace;  // what replace says
  };
  const std::string writerHolds =
      "another program holds it open for writing (or without sharing it); run again when it is closed";
  const Row rows[] = {
      {"up/NONE.BBS", "it cannot be opened: " + win32ErrorText(ERROR_FILE_NOT_FOUND),
       "it cannot be opened: " + win32ErrorText(ERROR_FILE_NOT_FOUND)},
      {"up/DIR.BBS", "it is a directory, where a regular file belongs: put one in its place",
       "it is a directory, where a regular file belongs: put one in its place"},
      {"up/BIG.BBS",
       "it is larger than 64 MiB, the most that is read of a description file: move some of its lines to another file",
       ""},
      {"up/TWO.BBS", "",
       "it has 2 names (hard links), and a new file in its place would leave its old lines under the other: leave it "
       "one"},
      {"up/RO.BBS", "", "it is read-only, and a new file cannot take its place: clear its read-only attribute"},
      {"up/HELD.BBS", "", writerHolds},
  };
  const std::unique_ptr<DescriptionFiles> owned = makeWin32DescriptionFiles();
  DescriptionFiles& files = *owned;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = tree.path(row.name);
    const FileText text = files.read(path);
    EXPECT_EQ(text.problem, row.read);
    if (row.replace.empty()) continue;
    const std::vector<std::string> before = namesIn(tree.root() / "up");
    EXPECT_EQ(files.replace(path, text.problem.empty() ? text.facts : factsOf(row.name), "new"), row.replace);
    EXPECT_EQ(namesIn(tree.root() / "up"), before) << "no file left beside it";
    if (text.problem.empty()) {
      EXPECT_EQ(tree.read(row.name), kLines) << "unchanged";
    }
  }
  EXPECT_EQ(files.replaceWouldRefuse(tree.path("up/HELD.BBS")), writerHolds);
  EXPECT_EQ(files.replaceWouldRefuse(tree.path("up/RO.BBS")),
            "it is read-only, and a new file cannot take its place: clear its read-only attribute");
  EXPECT_EQ(files.replaceWouldRefuse(tree.path("up/FILES.BBS")), "");
  EXPECT_EQ(files.symbolicLink(tree.path("up/FILES.BBS")).target, "") << "no link is followed here";
  ::SetFileAttributesW(fs::path(tree.path("up/RO.BBS")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32DescriptionFilesTest, AReplacementTakesThePlaceWholeAndLeavesNoOtherFile) {
  const std::unique_ptr<DescriptionFiles> owned = makeWin32DescriptionFiles();
  DescriptionFiles& files = *owned;
  const FileText text = files.read(tree.path("up/FILES.BBS"));
  ASSERT_EQ(text.problem, "");
  EXPECT_EQ(files.replace(tree.path("up/FILES.BBS"), text.facts, "B.ZIP a tool UTL\r\n"), "");
  EXPECT_EQ(tree.read("up/FILES.BBS"), "B.ZIP a tool UTL\r\n");
  EXPECT_EQ(namesIn(tree.root() / "up"), std::vector<std::string>{"FILES.BBS"});
  EXPECT_FALSE(factsOf("up/FILES.BBS").sameFileAs(text.facts)) << "a new file";
  // The old facts no longer fit: a second replacement from them is refused.
  EXPECT_EQ(files.replace(tree.path("up/FILES.BBS"), text.facts, "x"), "it changed since the run read it");
  EXPECT_EQ(tree.read("up/FILES.BBS"), "B.ZIP a tool UTL\r\n");

  // Named in another letter case, the new file has the name as the directory lists it.
  tree.file("up/lower.bbs", kLines);
  const FileText lower = files.read(tree.path("up/LOWER.BBS"));
  ASSERT_EQ(lower.problem, "");
  EXPECT_EQ(files.replace(tree.path("up/LOWER.BBS"), lower.facts, "x\r\n"), "");
  EXPECT_EQ(namesIn(tree.root() / "up"), (std::vector<std::string>{"FILES.BBS", "lower.bbs"}));
  EXPECT_EQ(tree.read("up/lower.bbs"), "x\r\n");
}

TEST_F(Win32DescriptionFilesTest, NoWriterGetsInFromTheCheckUntilTheNewFileHasTheName) {
  // At each step a program tries to open the file for writing: refused
  // before the name passes, and then it opens the new file, whose lines stay.
  std::vector<std::string> opened;
  const std::string path = tree.path("up/FILES.BBS");
  const std::unique_ptr<DescriptionFiles> owned = makeWin32DescriptionFiles([&](std::string_view step) {
    const OwnedHandle writer(openForWriting(path));
    opened.push_back(std::string(step) + (writer.valid() ? " opened" : " refused"));
    if (writer.valid() && step == "named") {
      DWORD written = 0;
      ASSERT_TRUE(::WriteFile(writer.get(), "C.ZIP new GAM\r\n", 15, &written, nullptr));
    }
  });
  const FileText text = owned->read(path);
  ASSERT_EQ(owned->replace(path, text.facts, "B.ZIP a tool UTL\r\n"), "");
  EXPECT_EQ(opened.front(), "naming refused");
  EXPECT_EQ(opened.back(), "named opened");
  for (std::size_t step = 0; step + 1 < opened.size(); ++step)
    EXPECT_TRUE(opened[step].ends_with(" refused")) << opened[step];
  EXPECT_EQ(tree.read("up/FILES.BBS"), "B.ZIP a tool UTL\r\nC.ZIP new GAM\r\n");
}

TEST_F(Win32DescriptionFilesTest, AReplacementCutShortAtAnyStepLosesNoLine) {
  // Cut short at each step in turn (as a run ended there), then as the next
  // run begins: the file's name is given back where it was left without it,
  // and what was left beside it goes. The file holds either its old lines or
  // its new ones, whole.
  for (const std::string stop : {"naming", "second name", "named"}) {
    SCOPED_TRACE(stop);
    testing::TempTree fresh;
    fresh.file("up/FILES.BBS", kLines);
    const std::string path = fresh.path("up/FILES.BBS");
    const std::unique_ptr<DescriptionFiles> cut = makeWin32DescriptionFiles([&](std::string_view step) {
      if (step == stop) throw CutShort();
    });
    const FileText text = cut->read(path);
    bool stopped = false;
    try {
      (void)cut->replace(path, text.facts, "B.ZIP a tool UTL\r\n");
    } catch (const CutShort&) {
      stopped = true;
    }
    EXPECT_TRUE(stopped);
    const std::unique_ptr<DescriptionFiles> next = makeWin32DescriptionFiles();
    next->recoverName(path);
    next->removeLeftovers(path);
    const std::string now = fresh.read("up/FILES.BBS");
    EXPECT_TRUE(now == kLines || now == "B.ZIP a tool UTL\r\n") << now;
    EXPECT_EQ(namesIn(fresh.root() / "up"), std::vector<std::string>{"FILES.BBS"});
  }
}

TEST_F(Win32DescriptionFilesTest, ANewFileLeftBehindGoesUnlessAProgramHoldsIt) {
  tree.file("up/.FILES.BBS.darvelo-0123456789ab", "left by a kill");
  tree.file("up/.FILES.BBS.darvelo-ba9876543210", "still open");
  tree.file("up/.OTHER.BBS.darvelo-0123456789ab", "another file's");
  const OwnedHandle holder(openForWriting(tree.path("up/.FILES.BBS.darvelo-ba9876543210")));
  ASSERT_TRUE(holder.valid());
  const std::unique_ptr<DescriptionFiles> owned = makeWin32DescriptionFiles();
  DescriptionFiles& files = *owned;
  files.removeLeftovers(tree.path("up/FILES.BBS"));
  EXPECT_EQ(namesIn(tree.root() / "up"), (std::vector<std::string>{".FILES.BBS.darvelo-ba9876543210",
                                                                   ".OTHER.BBS.darvelo-0123456789ab", "FILES.BBS"}));
  // A name given back only where the file has none.
  tree.file("up/.FILES.BBS.darvelo-was-0123456789ab", "an old file");
  files.recoverName(tree.path("up/FILES.BBS"));
  EXPECT_EQ(tree.read("up/FILES.BBS"), kLines);
  ASSERT_TRUE(::DeleteFileW(fs::path(tree.path("up/FILES.BBS")).c_str()));
  files.recoverName(tree.path("up/FILES.BBS"));
  EXPECT_EQ(tree.read("up/FILES.BBS"), "an old file");
}

TEST_F(Win32DescriptionFilesTest, AppendsMakeAFileOrAddToOneAndNoWriterIsBesideThem) {
  const std::unique_ptr<DescriptionFiles> owned = makeWin32DescriptionFiles();
  DescriptionFiles& files = *owned;
  const std::string made = tree.path("up/NEW.BBS");
  EXPECT_EQ(files.append(made, "A.ZIP a game GAM\r\n", true, 0644), "");
  EXPECT_EQ(files.append(made, "B.ZIP a tool UTL\r\n", false, 0), "");
  EXPECT_EQ(tree.read("up/NEW.BBS"), kLines);
  EXPECT_EQ(files.append(made, "x\r\n", true, 0644), "a file of that name came meanwhile");
  EXPECT_EQ(files.append(tree.path("up/NONE.BBS"), "x\r\n", false, 0),
            "it cannot be opened for writing: " + win32ErrorText(ERROR_FILE_NOT_FOUND));
  const OwnedHandle writer(openForWriting(made));
  ASSERT_TRUE(writer.valid());
  EXPECT_EQ(files.append(made, "x\r\n", false, 0),
            "another program holds it open for writing (or without sharing it); run again when it is closed");
  EXPECT_EQ(tree.read("up/NEW.BBS"), kLines);
}

}  // namespace
}  // namespace darvelo
