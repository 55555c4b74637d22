// Which file systems a read lease sees every opener on, and which renumber
// their files at each mount, on real files: the magic numbers told apart, a local file's writer seen by its lease, and a
// FUSE mount (bindfs) where no lease is taken, the description file is
// replaced without one, and the facts read fresh see a change made behind
// the mount at once.
#include "host/linux/linux_file_systems.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "host/linux/linux_description_files.h"
#include "host/linux/linux_writers.h"
#include "host/posix/owned_descriptor.h"
#include "host/posix/posix_file_facts.h"
#include "testing/scoped_mount.h"
#include "testing/temp_tree.h"

namespace darvelo {
namespace {

// A file system's name as a list gives it, `expected` (nullptr: not in the list).
void expectNamed(const char* name, const char* expected) {
  if (expected == nullptr) {
    EXPECT_EQ(name, nullptr) << name;
  } else {
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, expected);
  }
}

TEST(LinuxFileSystems, NetworkAndFuseFileSystemsAreToldByTheirMagicNumbers) {
  struct Case {
    std::uint32_t magic;
    const char* name;  // nullptr: a local file system
  };
  const Case cases[] = {
      {0x6969, "nfs"},        {0x517B, "smb"},       {0xFF534D42, "cifs"},  {0xFE534D42, "smb2"},
      {0x65735546, "fuse"},   {0x01021997, "9p"},    {0x00C36400, "ceph"},  {0x5346414F, "afs"},
      {0x6B414653, "afs"},    {0x73757245, "coda"},  {0x01161970, "gfs2"},  {0x7461636F, "ocfs2"},
      {0x0BD00BD0, "lustre"}, {0xEF53, nullptr},     {0x58465342, nullptr}, {0x9123683E, nullptr},
      {0x01021994, nullptr},  {0x794C7630, nullptr}, {0xF2F52010, nullptr}, {0x4D44, nullptr},
      {0x2011BAB0, nullptr},  {0x858458F6, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magic);
    expectNamed(sharedFileSystemNamed(c.magic), c.name);
  }
}

// Those that make up inode numbers at each mount; a path statfs cannot tell of counts as keeping them.
TEST(LinuxFileSystems, ThoseThatRenumberTheirFilesAtEachMountAreToldByTheirMagicNumbers) {
  struct Case {
    std::uint32_t magic;
    const char* name;  // nullptr: inode numbers last
  };
  const Case cases[] = {
      {0x4D44, "vfat"},      {0x2011BAB0, "exfat"}, {0x65735546, "fuse"},  {0x786F4256, "vboxsf"},
      {0xEF53, nullptr},     {0x58465342, nullptr}, {0x9123683E, nullptr}, {0x01021994, nullptr},
      {0x6969, nullptr},     {0xFF534D42, nullptr}, {0xFE534D42, nullptr}, {0x01021997, nullptr},
      {0x5346544E, nullptr}, {0x7366746E, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magic);
    expectNamed(renumberingFileSystemNamed(c.magic), c.name);
  }
  testing::TempTree tree;
  EXPECT_TRUE(inodeNumbersLastAt(tree.path("missing")));
}

// The facts a stat gives of `path`, its last link not followed.
FileFacts lstatFacts(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  return factsOfStat(info);
}

void expectSameFacts(const FileFacts& fresh, const FileFacts& cached) {
  EXPECT_TRUE(fresh.sameFileAs(cached));
  EXPECT_TRUE(sameFileUnchanged(fresh, cached));
  EXPECT_EQ(fresh.kind, cached.kind);
  EXPECT_EQ(fresh.owner, cached.owner);
  EXPECT_EQ(fresh.permissions, cached.permissions);
  EXPECT_EQ(fresh.links, cached.links);
}

TEST(LinuxFileSystems, OnALocalFileSystemTheLeaseTellsOfAWriter) {
  testing::TempTree tree;
  tree.file("A.ZIP", "the upload");
  const std::string path = tree.path("A.ZIP");
  const OwnedDescriptor reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  if (!leasesSeeEveryOpener(reader.get())) GTEST_SKIP() << "the temporary directory is on a network file system";
  EXPECT_EQ(sharedFileSystemAt(path), nullptr);
  EXPECT_EQ(writersOf(reader.get()), Writers::kNone);
  {
    const OwnedDescriptor writer(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writer.valid());
    EXPECT_EQ(writersOf(reader.get()), Writers::kSome);
  }
  expectSameFacts(freshEntryFacts(path), lstatFacts(path));
  ASSERT_EQ(::symlink(path.c_str(), tree.path("LINK").c_str()), 0);
  EXPECT_EQ(freshEntryFacts(tree.path("LINK")).kind, EntryKind::kOther) << "the link itself";
  EXPECT_FALSE(freshEntryFacts(tree.path("NONE")).exists());
}

// The lease-telling errors: rights, for the advice of CAP_LEASE; the others, a file system without leases.
TEST(LinuxFileSystems, ARefusedLeaseSaysWhy) {
  EXPECT_EQ(writersOfLeaseRefusal(EAGAIN), Writers::kSome);
  EXPECT_EQ(writersOfLeaseRefusal(EACCES), Writers::kNoLeaseRights);
  EXPECT_EQ(writersOfLeaseRefusal(EPERM), Writers::kNoLeaseRights);
  EXPECT_EQ(writersOfLeaseRefusal(EINVAL), Writers::kNoLeases);
  EXPECT_EQ(writersOfLeaseRefusal(ENOLCK), Writers::kNoLeases);
}

TEST(LinuxFileSystems, OnAFuseMountNoLeaseIsTakenAndTheFactsAreReadFresh) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a FUSE file system (run as root)";
  testing::TempTree tree;
  tree.file("server/A.ZIP", "the upload");
  tree.file("server/FILES.BBS", "A.ZIP a GAM\r\nB.ZIP b GAM\r\n");
  tree.directory("client");
  testing::ScopedMount mount;
  if (!mount.fuseBind(tree.path("server"), tree.path("client"))) {
    GTEST_SKIP() << "cannot mount a FUSE file system: " << mount.error();
  }
  const std::string path = tree.path("client/A.ZIP");
  ASSERT_STREQ(sharedFileSystemAt(path), "fuse");
  ASSERT_STREQ(sharedFileSystemAt(tree.path("client")), "fuse");
  EXPECT_FALSE(inodeNumbersLastAt(tree.path("client"))) << "a FUSE daemon may number its files anew at each start";
  const OwnedDescriptor reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  EXPECT_FALSE(leasesSeeEveryOpener(reader.get()));
  EXPECT_STREQ(sharedFileSystemOf(reader.get()), "fuse");
  {
    // Even a writer on this very machine goes untold: no lease is taken to see it.
    const OwnedDescriptor writer(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writer.valid());
    EXPECT_EQ(writersOf(reader.get()), Writers::kSharedFileSystem);
  }
  // A change made on the server, behind the client's back, is seen at once.
  const FileFacts before = freshEntryFacts(path);
  ASSERT_EQ(before.size, 10u);
  expectSameFacts(before, lstatFacts(path));
  tree.file("server/A.ZIP", "the upload, grown on the server");
  EXPECT_EQ(freshEntryFacts(path).size, 31u);

  // The description file is replaced without a lease (a writer there does not
  // refuse it: the caller's settle rule stands in for the lease).
  const std::string descriptions = tree.path("client/FILES.BBS");
  LinuxDescriptionFiles files;
  const FileText read = files.read(descriptions);
  ASSERT_EQ(read.problem, "");
  const OwnedDescriptor writer(::open(descriptions.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());
  EXPECT_EQ(files.replaceWouldRefuse(descriptions), "");
  EXPECT_EQ(files.replace(descriptions, read.facts, "B.ZIP b GAM\r\n"), "");
  EXPECT_EQ(tree.read("server/FILES.BBS"), "B.ZIP b GAM\r\n");
}

// The same writer on a local file system refuses the replacement, by the lease.
TEST(LinuxFileSystems, OnALocalFileSystemAWriterRefusesTheReplacement) {
  testing::TempTree tree;
  tree.file("FILES.BBS", "A.ZIP a GAM\r\nB.ZIP b GAM\r\n");
  const std::string descriptions = tree.path("FILES.BBS");
  if (sharedFileSystemAt(descriptions) != nullptr)
    GTEST_SKIP() << "the temporary directory is on a network file system";
  LinuxDescriptionFiles files;
  const FileText read = files.read(descriptions);
  const OwnedDescriptor writer(::open(descriptions.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());
  EXPECT_EQ(files.replace(descriptions, read.facts, "B.ZIP b GAM\r\n"),
            "another process holds it open for writing; run again when it is closed");
  EXPECT_EQ(tree.read("FILES.BBS"), "A.ZIP a GAM\r\nB.ZIP b GAM\r\n");
}

}  // namespace
}  // namespace darvelo
