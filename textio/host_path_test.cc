/*
 * Resolves paths against a temporary tree on disk and, for a directory that cannot be listed,
 * against a small in-memory host. Cases are written as patterns, expanded with the tree's root,
 * resolved, and compared with the host spelling that should come out. The working directory is
 * handed in as an argument, so a test can place it at the tree's root, in a subdirectory or at
 * `/`. Misses are carried on into lookupReason, which takes the same host because it may list the
 * searched directory again.
 */
#include "textio/host_path.h"

#include <gtest/gtest.h>

#include <map>

#include "host/posix/posix_directories.h"
#include "testing/temp_tree.h"
#include "textio/lookup_reason.h"

namespace darvelo {
namespace {

// `@` stands for the tree's root in DOS form (\TMP\DV...), `%` for its host path.
std::string expanded(std::string_view pattern, const testing::TempTree& tree) {
  std::string out;
  // A marker is replaced wherever it stands, so a case cannot hold a literal `@` or `%`. With a
  // root of /tmp/dv1, `C:@\UP` becomes C:\TMP\DV1\UP and `%/Up` becomes /tmp/dv1/Up.
  for (char c : pattern) {
    if (c == '@')
      out += dosPathOf(tree.root().string());
    else if (c == '%')
      out += tree.root().string();
    else
      out += c;
  }
  return out;
}

// GoogleTest makes a new fixture object for each test, so what one test adds to tree_ is not part
// of another test's setup.
class HostPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.file("Up/A.ZIP", "a");
    tree_.file("Up/b.zip", "b");
    // The two Dup files, like Twin and TWIN below, differ in letter case alone. They need a
    // case-sensitive file system; elsewhere each pair would be one entry and the ambiguity cases
    // would fail.
    tree_.file("Dup/FILES.BBS");
    tree_.file("Dup/Files.bbs");
    tree_.file("mixed/Sub/Deep.txt");
    tree_.file("plain.txt");
    tree_.directory("Twin");
    tree_.directory("TWIN");
  }
  testing::TempTree tree_;
  PosixDirectoryHost host_;
};

TEST_F(HostPathTest, ResolvesComponentByComponent) {
  struct Case {
    const char* path;
    Lookup lookup;
    const char* hostPath;  // inside the tree; unchecked for kDirectoryMissing
  };
  // Matched components come back in the host's spelling, a missing last one as written:
  // `@\UP\NEW.ZIP` gives /Up/NEW.ZIP. Runs of separators shrink to one, while `.` and `..` stay in
  // the result, as in /Up/../plain.txt. An empty path and a bare `C:` both name the working
  // directory, here the tree's root.
  const Case cases[] = {
      {"C:@\\UP\\A.ZIP", Lookup::kFound, "/Up/A.ZIP"},
      {"c:@/up/a.zip", Lookup::kFound, "/Up/A.ZIP"},
      {"@\\Up\\B.ZIP", Lookup::kFound, "/Up/b.zip"},
      {"%/Up/A.ZIP", Lookup::kFound, "/Up/A.ZIP"},
      {"UP\\A.ZIP", Lookup::kFound, "/Up/A.ZIP"},
      {"C:up\\a.zip", Lookup::kFound, "/Up/A.ZIP"},
      {"@\\MIXED\\SUB\\DEEP.TXT", Lookup::kFound, "/mixed/Sub/Deep.txt"},
      // Two entries equal ignoring letter case: nothing matches, not even the exact one.
      {"@\\DUP\\FILES.BBS", Lookup::kLastMissing, "/Dup/FILES.BBS"},
      {"@\\DUP\\Files.bbs", Lookup::kLastMissing, "/Dup/Files.bbs"},
      {"@\\DUP\\files.BBS", Lookup::kLastMissing, "/Dup/files.BBS"},
      {"@\\twin\\X", Lookup::kDirectoryMissing, ""},
      {"@\\TWIN\\X", Lookup::kDirectoryMissing, ""},
      {"@\\UP\\NEW.ZIP", Lookup::kLastMissing, "/Up/NEW.ZIP"},
      {"@\\NOPE\\A.ZIP", Lookup::kDirectoryMissing, ""},
      {"@\\PLAIN.TXT\\A", Lookup::kDirectoryMissing, ""},
      {"D:@\\UP\\A.ZIP", Lookup::kDirectoryMissing, ""},
      {"D:UP\\A.ZIP", Lookup::kDirectoryMissing, ""},
      {"@\\\\UP//\\A.ZIP", Lookup::kFound, "/Up/A.ZIP"},
      {"@\\UP\\", Lookup::kFound, "/Up/"},
      {"@\\UP\\A.ZIP\\", Lookup::kFound, "/Up/A.ZIP/"},
      {"@\\UP\\.\\A.ZIP", Lookup::kFound, "/Up/./A.ZIP"},
      {"@\\UP\\..\\PLAIN.TXT", Lookup::kFound, "/Up/../plain.txt"},
      {"", Lookup::kFound, ""},
      {"C:", Lookup::kFound, ""},
  };
  for (const Case& c : cases) {
    const std::string path = expanded(c.path, tree_);
    const HostPath found = resolveHostPath(path, tree_.root().string(), host_);
    EXPECT_EQ(found.lookup, c.lookup) << path;
    if (c.lookup != Lookup::kDirectoryMissing) {
      EXPECT_EQ(found.path, tree_.root().string() + c.hostPath) << path;
    }
  }
}

TEST_F(HostPathTest, AMissSaysWhyAndWhere) {
  // Shaping turns this name into UPLOADS_.LON: eight characters, a `.` put in, three more, and the
  // final G dropped. A lookup of the shaped name therefore finds no entry, and the reason has to
  // point at the longer host name.
  tree_.directory("uploads_long");
  tree_.file("longfilename");
  struct Case {
    const char* path;
    const char* reason;      // `%` the tree's host path
    const char* lookedUpAs;  // likewise
  };
  // lookedUpAs joins what was found, in host spelling, to the rest as written: `UP\NOPE\A.ZIP`
  // becomes %/Up/NOPE/A.ZIP. For another drive nothing is looked up, so the path stays exactly as
  // given, backslashes included.
  const Case cases[] = {
      {"@\\UP\\NEW.ZIP", "No such file or directory", "%/Up/NEW.ZIP"},
      {"@\\NOPE\\A.ZIP", "Path not found: no directory \"NOPE\" in %", "%/NOPE/A.ZIP"},
      {"UP\\NOPE\\A.ZIP", "Path not found: no directory \"NOPE\" in %/Up", "%/Up/NOPE/A.ZIP"},
      {"@\\PLAIN.TXT\\A", "Path not found: \"PLAIN.TXT\" in % is not a directory", "%/PLAIN.TXT/A"},
      {"@\\twin\\X", "Path not found: \"twin\" matches more than one name in % in some letter case, so it names none",
       "%/twin/X"},
      {"@\\DUP\\files.BBS",
       "No such file or directory: \"files.BBS\" matches more than one name in %/Dup in some letter case, so it "
       "names none",
       "%/Dup/files.BBS"},
      // What path shaping made of a long name, and the host name it came from.
      {"@\\UPLOADS_.LON\\FILES.BBS",
       "Path not found: no directory \"UPLOADS_.LON\" in %; \"uploads_long\" there is cut to \"UPLOADS_.LON\" (a "
       "name keeps 8 characters and a 3-character extension)",
       "%/UPLOADS_.LON/FILES.BBS"},
      {"@\\LONGFILE.NAM",
       "No such file or directory; \"longfilename\" there is cut to \"LONGFILE.NAM\" (a name keeps 8 characters "
       "and a 3-character extension)",
       "%/LONGFILE.NAM"},
      {"D:\\UP\\A.ZIP", "Path not found: drive D: has no files here (C: is the root directory)", "D:\\UP\\A.ZIP"},
  };
  for (const Case& c : cases) {
    const std::string path = expanded(c.path, tree_);
    SCOPED_TRACE(path);
    const HostPath found = resolveHostPath(path, tree_.root().string(), host_);
    // lookupReason only describes misses, so a path that is found after all ends the test here
    // instead of comparing a meaningless text.
    ASSERT_NE(found.lookup, Lookup::kFound);
    EXPECT_EQ(lookupReason(found, host_), expanded(c.reason, tree_));
    EXPECT_EQ(found.lookedUpAs, expanded(c.lookedUpAs, tree_));
  }
}

// The working directory's own components are not looked up again: a twin of
// one of them in another letter case is never taken for it.
TEST_F(HostPathTest, APathInTheWorkingDirectoryGoesOnFromIt) {
  // board and BOARD are twins, so a search from the root would match neither. The cases below
  // succeed only because resolution goes on from the working directory.
  tree_.file("board/sort.dat", "the operator's");
  tree_.file("BOARD/SORT.DAT", "another user's");
  tree_.file("board/up/a.zip", "a");
  const std::string board = tree_.path("board");
  struct Case {
    const char* path;
    Lookup lookup;
    const char* hostPath;  // inside the tree
  };
  // With the working directory at board, `@\BOARD\SORT.DAT` has only SORT.DAT left to look up.
  // `@\BOARD\` has nothing left, so the result is the working directory itself, without a trailing
  // separator.
  const Case cases[] = {
      {"@\\BOARD\\SORT.DAT", Lookup::kFound, "/board/sort.dat"},
      {"C:@\\BOARD\\UP\\A.ZIP", Lookup::kFound, "/board/up/a.zip"},
      {"%/board/up/a.zip", Lookup::kFound, "/board/up/a.zip"},
      {"SORT.DAT", Lookup::kFound, "/board/sort.dat"},
      {"@\\BOARD\\", Lookup::kFound, "/board"},
      // Not in the working directory: looked up from the root, where "board" has a twin.
      {"@\\BOARD2\\SORT.DAT", Lookup::kDirectoryMissing, ""},
  };
  for (const Case& c : cases) {
    const std::string path = expanded(c.path, tree_);
    const HostPath found = resolveHostPath(path, board, host_);
    EXPECT_EQ(found.lookup, c.lookup) << path;
    if (c.lookup == Lookup::kFound) {
      EXPECT_EQ(found.path, tree_.root().string() + c.hostPath) << path;
    }
  }
  // A caller's twin of sort.dat in the working directory makes the name ambiguous, not the caller's.
  tree_.file("board/Sort.Dat", "a caller's");
  // sort.dat and Sort.Dat are now equal ignoring case, so neither is chosen. The relative and the
  // absolute form must agree, as both go on from board.
  EXPECT_EQ(resolveHostPath("SORT.DAT", board, host_).lookup, Lookup::kLastMissing);
  EXPECT_EQ(resolveHostPath(expanded("@\\BOARD\\SORT.DAT", tree_), board, host_).lookup, Lookup::kLastMissing);
}

// An absolute path without components is the host's root, even though the working directory passed
// in is the tree.
TEST_F(HostPathTest, RootOfDriveC) {
  const HostPath found = resolveHostPath("C:\\", tree_.root().string(), host_);
  EXPECT_EQ(found.lookup, Lookup::kFound);
  EXPECT_EQ(found.path, "/");
}

// The slash already at the end of the working directory must not be doubled: the result is
// Up/A.ZIP, not Up//A.ZIP.
TEST_F(HostPathTest, RelativePathStartsAtCurrentDirectoryWithTrailingSlash) {
  const HostPath found = resolveHostPath("a.zip", tree_.path("Up") + "/", host_);
  EXPECT_EQ(found.lookup, Lookup::kFound);
  EXPECT_EQ(found.path, tree_.path("Up/A.ZIP"));
}

TEST_F(HostPathTest, NulInsideComponentMatchesNothing) {
  // The length is passed because a string built from the bare literal would stop at the NUL. POSIX
  // calls stop there too, so a component with a NUL must be refused before it could pass for the
  // shorter name A.Z.
  const std::string path = tree_.root().string() + std::string("/Up/A.Z\0IP", 11);
  const HostPath found = resolveHostPath(path, "/", host_);
  EXPECT_EQ(found.lookup, Lookup::kLastMissing);
  // The same NUL in a component before the last makes the directory missing, not the file.
  const std::string middle = tree_.root().string() + std::string("/U\0p/A.ZIP", 10);
  EXPECT_EQ(resolveHostPath(middle, "/", host_).lookup, Lookup::kDirectoryMissing);
}

// A directory that may be passed through but not listed.
class UnlistableHost final : public DirectoryHost {
 public:
  // Keys are compared exactly, so a path in another letter case is kNone, as on a case-sensitive
  // file system.
  EntryKind kindOf(const std::string& path) const override {
    const auto it = kinds.find(path);
    return it == kinds.end() ? EntryKind::kNone : it->second;
  }
  // Only the root can be listed; /locked gives the empty list that stands for an unreadable
  // directory.
  std::vector<std::string> namesIn(const std::string& path) const override {
    return path == "/" ? std::vector<std::string>{"locked"} : std::vector<std::string>{};
  }
  std::map<std::string, EntryKind> kinds{{"/locked", EntryKind::kDirectory},
                                         {"/locked/Exact.TXT", EntryKind::kRegularFile}};
};

TEST(HostPath, DosPathOfAHostPath) {
  EXPECT_EQ(dosPathOf("/home/sysop/bbs"), "\\HOME\\SYSOP\\BBS");
  EXPECT_EQ(dosPathOf("/"), "\\");
  // Bytes above 127 pass through unchanged. The literal is split because a hex escape takes every
  // hex digit that follows, and `b` is one.
  EXPECT_EQ(dosPathOf("/Mixed/\xe4"
                      "b"),
            "\\MIXED\\\xe4"
            "B");
}

// LOCKED is matched through the root's listing, but /locked lists nothing. Exact.TXT can then be
// found only by asking for that very spelling, and EXACT.TXT has no listed name to match.
TEST(HostPath, ExactEntryOfUnlistableDirectoryIsFound) {
  const UnlistableHost host;
  const HostPath exact = resolveHostPath("C:\\LOCKED\\Exact.TXT", "/", host);
  EXPECT_EQ(exact.lookup, Lookup::kFound);
  EXPECT_EQ(exact.path, "/locked/Exact.TXT");
  EXPECT_EQ(resolveHostPath("C:\\LOCKED\\EXACT.TXT", "/", host).lookup, Lookup::kLastMissing);
}

}  // namespace
}  // namespace darvelo
