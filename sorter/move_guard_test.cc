// darvelo's own checks around a move, on an in-memory board: the upload
// directory /up holding the uploads, the category directory /games.
#include "sorter/move_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/fake_board_files.h"

namespace darvelo {
namespace {

using testing::FakeBoardFiles;

struct GuardBoard {
  GuardBoard() {
    files.directory("/games");
    files.file("/up/A.ZIP", "the upload");
  }
  FakeBoardFiles files;
  MoveGuard guard{files};
};

TEST(MoveGuard, BeforeTheCopy) {
  struct Case {
    const char* name;
    std::function<void(FakeBoardFiles&)> setUp;
    const char* source;
    const char* destination;
    std::string refusal;  // empty: the copy may run
  };
  const Case cases[] = {
      {"a free name", [](FakeBoardFiles&) {}, "C:\\UP\\A.ZIP", "C:\\GAMES\\", ""},
      {"a free name, the destination without a separator", [](FakeBoardFiles&) {}, "C:\\UP\\A.ZIP", "C:\\GAMES", ""},
      {"a host path destination through a link", [](FakeBoardFiles& f) { f.link("/alias", "/games"); },
       "C:\\UP\\A.ZIP", "/alias/", ""},
      {"no upload", [](FakeBoardFiles&) {}, "C:\\UP\\B.ZIP", "C:\\GAMES\\", "it is not there"},
      {"no upload directory", [](FakeBoardFiles&) {}, "C:\\NOWHERE\\A.ZIP", "C:\\GAMES\\", "it is not there"},
      {"a directory upload", [](FakeBoardFiles& f) { f.directory("/up/D.ZIP"); }, "C:\\UP\\D.ZIP", "C:\\GAMES\\",
       "it is a directory"},
      {"a link upload", [](FakeBoardFiles& f) { f.link("/up/L.ZIP", "/etc/secret"); f.file("/etc/secret", "s"); },
       "C:\\UP\\L.ZIP", "C:\\GAMES\\", "it is not a regular file (a link, a device or a pipe)"},
      {"a device upload", [](FakeBoardFiles& f) { f.device("/up/DEV"); }, "C:\\UP\\DEV", "C:\\GAMES\\",
       "it is not a regular file (a link, a device or a pipe)"},
      {"a missing destination", [](FakeBoardFiles&) {}, "C:\\UP\\A.ZIP", "C:\\NODIR",
       "the destination C:\\NODIR is not an existing directory"},
      {"a file as destination", [](FakeBoardFiles& f) { f.file("/games.zip", "x"); }, "C:\\UP\\A.ZIP",
       "C:\\GAMES.ZIP", "the destination C:\\GAMES.ZIP is not an existing directory"},
      {"the upload directory", [](FakeBoardFiles&) {}, "C:\\UP\\A.ZIP", "C:\\UP\\",
       "the destination C:\\UP\\ is the upload directory"},
      {"the upload directory through a link", [](FakeBoardFiles& f) { f.link("/alias", "/up"); }, "C:\\UP\\A.ZIP",
       "C:\\ALIAS\\", "the destination C:\\ALIAS\\ is the upload directory"},
      {"the name taken", [](FakeBoardFiles& f) { f.file("/games/A.ZIP", "older"); }, "C:\\UP\\A.ZIP", "C:\\GAMES\\",
       "the destination C:\\GAMES\\ already holds A.ZIP"},
      {"the name taken by as many bytes", [](FakeBoardFiles& f) { f.file("/games/A.ZIP", "other byte"); },
       "C:\\UP\\A.ZIP", "C:\\GAMES\\", "the destination C:\\GAMES\\ already holds A.ZIP"},
      {"the name taken in other letters", [](FakeBoardFiles& f) { f.file("/games/a.zip", "the upload"); f.file("/games/A.Zip", "older"); },
       "C:\\UP\\A.ZIP", "C:\\GAMES\\", "the destination C:\\GAMES\\ already holds A.Zip"},
      {"a directory of the name", [](FakeBoardFiles& f) { f.directory("/games/a.zip"); }, "C:\\UP\\A.ZIP",
       "C:\\GAMES\\", "the destination C:\\GAMES\\ already holds a.zip"},
      {"a link of the name", [](FakeBoardFiles& f) { f.link("/games/A.ZIP", "/up/A.ZIP"); }, "C:\\UP\\A.ZIP",
       "C:\\GAMES\\", "the destination C:\\GAMES\\ already holds A.ZIP"},
      {"the upload itself under the name", [](FakeBoardFiles& f) { f.hardLink("/games/A.ZIP", "/up/A.ZIP"); },
       "C:\\UP\\A.ZIP", "C:\\GAMES\\", "the destination C:\\GAMES\\ already holds A.ZIP"},
      {"the upload's bytes from a move cut short", [](FakeBoardFiles& f) { f.file("/games/a.zip", "the upload"); },
       "C:\\UP\\A.ZIP", "C:\\GAMES\\", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardBoard board;
    c.setUp(board.files);
    EXPECT_EQ(board.guard.checkBeforeCopy(c.source, c.destination), c.refusal);
  }
}

TEST(MoveGuard, BeforeTheDel) {
  struct Case {
    const char* name;
    int copyStatus;
    std::function<void(FakeBoardFiles&)> copy;  // what the copy did
    std::string refusal;
  };
  const Case cases[] = {
      {"copied", 0, [](FakeBoardFiles& f) { f.file("/games/A.ZIP", "the upload"); }, ""},
      {"copied under the name in other letters", 0, [](FakeBoardFiles& f) { f.file("/games/a.zip", "the upload"); },
       ""},
      {"the copy failed", 1, [](FakeBoardFiles&) {}, "the copy failed: it ended with status 1"},
      {"the copy's end unknown", -1, [](FakeBoardFiles& f) { f.file("/games/A.ZIP", "the upload"); },
       "the copy failed: its end could not be learnt"},
      {"exit 0 but no copy", 0, [](FakeBoardFiles&) {}, "the destination C:\\GAMES\\ holds no copy of its size"},
      {"a short copy", 0, [](FakeBoardFiles& f) { f.file("/games/A.ZIP", "the up"); },
       "the destination C:\\GAMES\\ holds no copy of its size"},
      {"a directory made instead", 0, [](FakeBoardFiles& f) { f.directory("/games/A.ZIP"); },
       "the destination C:\\GAMES\\ holds no copy of its size"},
      {"the upload grew meanwhile", 0,
       [](FakeBoardFiles& f) {
         f.file("/games/A.ZIP", "the upload");
         f.file("/up/A.ZIP", "the upload and more");
       },
       "it changed while it was copied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardBoard board;
    ASSERT_EQ(board.guard.checkBeforeCopy("C:\\UP\\A.ZIP", "C:\\GAMES\\"), "");
    c.copy(board.files);
    EXPECT_EQ(board.guard.checkBeforeDelete(c.copyStatus), c.refusal);
  }
}

TEST(MoveGuard, IdentityOfAnUpload) {
  GuardBoard board;
  board.files.hardLink("/up/SECOND.BBS", "/up/A.ZIP");
  board.files.link("/up/LINK.BBS", "/up/A.ZIP");
  const FileIdentity upload = board.guard.identityOf("C:\\UP\\A.ZIP");
  EXPECT_TRUE(upload.known());
  EXPECT_EQ(board.guard.identityOf("c:\\up\\second.bbs"), upload);
  EXPECT_EQ(board.guard.identityOf("C:\\UP\\LINK.BBS"), upload) << "a link is what it names";
  EXPECT_FALSE(board.guard.identityOf("C:\\UP\\NONE").known());
}

}  // namespace
}  // namespace darvelo
