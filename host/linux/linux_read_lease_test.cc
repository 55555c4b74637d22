// The one read lease of the Linux host, on a real file, with a real writer in
// another process: its break is seen and given up at once (or holds the
// writer until given up, when asked so), a lease is refused while a writer
// has the file open, and one given up or gone holds no writer.
#include "host/linux/linux_read_lease.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "host/posix/owned_descriptor.h"
#include "testing/temp_tree.h"

namespace darvelo {
namespace {

// The errno of an open of `path` for writing by another process, without
// waiting or (`wait`) waiting at most ten seconds; 0 when it opened and wrote.
int otherProcessWrites(const std::string& path, bool wait) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(10);  // a writer held longer than that ends by SIGALRM
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (wait ? 0 : O_NONBLOCK));
    if (fd < 0) ::_exit(errno == EWOULDBLOCK ? 1 : 2);
    ::_exit(::write(fd, "x", 1) == 1 ? 0 : 2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The kernel signalled the break to this process before the child's open returned: handled by now.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
  return code == 0 ? 0 : code == 1 ? EWOULDBLOCK : EIO;
}

OwnedDescriptor openForReading(const std::string& path) {
  return OwnedDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

bool breakSignalAtDefault() {
  struct sigaction now {};
  return ::sigaction(SIGRTMIN + 1, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL;
}

TEST(ReadLease, AWriterBreaksItAndIsNotHeldUpAndTheBreakIsTold) {
  testing::TempTree tree;
  tree.file("UPLOAD.ZIP", "zip");
  const std::string path = tree.path("UPLOAD.ZIP");
  const OwnedDescriptor fd = openForReading(path);
  ASSERT_TRUE(breakSignalAtDefault());
  {
    ReadLease lease;
    if (lease.take(fd.get()) != 0) GTEST_SKIP() << "no read lease can be taken in /tmp here";
    EXPECT_TRUE(lease.taken());
    EXPECT_FALSE(lease.broke());
    EXPECT_NE(otherProcessWrites(path, false), 0) << "a writer that does not wait is refused while it stands";
    EXPECT_TRUE(lease.broke());
    EXPECT_EQ(otherProcessWrites(path, true), 0) << "given up at once: the writer went on";
    // The writer has gone: the lease is taken again, and the break is still told.
    EXPECT_EQ(lease.takeAgain(), 0);
    EXPECT_TRUE(lease.broke());
  }
  EXPECT_TRUE(breakSignalAtDefault()) << "the break signal is put back as found when no lease stands";
  EXPECT_EQ(tree.read("UPLOAD.ZIP"), "zipx");
}

TEST(ReadLease, RefusedWhileAWriterHasTheFileOpen) {
  testing::TempTree tree;
  tree.file("UPLOAD.ZIP", "zip");
  const std::string path = tree.path("UPLOAD.ZIP");
  int ready[2] = {-1, -1};
  int done[2] = {-1, -1};
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::alarm(10);
    ::close(done[1]);
    const int fd = ::open(path.c_str(), O_WRONLY);
    char byte = fd >= 0 ? 'y' : 'n';
    if (::write(ready[1], &byte, 1) != 1 || ::read(done[0], &byte, 1) < 0) ::_exit(2);
    ::_exit(0);  // the file closes as the writer ends
  }
  ::close(ready[1]);
  ::close(done[0]);
  char opened = 0;
  ASSERT_EQ(::read(ready[0], &opened, 1), 1);
  ASSERT_EQ(opened, 'y');
  const OwnedDescriptor fd = openForReading(path);
  ReadLease lease;
  const int error = lease.take(fd.get());
  ::close(done[1]);
  int status = 0;
  ::waitpid(writer, &status, 0);
  ::close(ready[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer held the file until told";
  if (error != 0 && lease.refusal() != LeaseRefusal::kWriterHasIt) {
    GTEST_SKIP() << "no read lease can be taken in /tmp here";
  }
  EXPECT_EQ(error, EAGAIN);
  EXPECT_EQ(lease.refusal(), LeaseRefusal::kWriterHasIt);
  EXPECT_FALSE(lease.taken());
  EXPECT_FALSE(lease.broke());
  // The writer gone, it is granted.
  ASSERT_EQ(lease.take(fd.get()), 0);
  EXPECT_EQ(lease.refusal(), LeaseRefusal::kNone);
  EXPECT_FALSE(lease.broke());
}

// A lease that holds its writer keeps it out until it is given up; one given
// up or gone keeps none out.
TEST(ReadLease, HeldWritersWaitUntilItIsGivenUp) {
  testing::TempTree tree;
  tree.file("FILES.BBS", "A\r\n");
  const std::string path = tree.path("FILES.BBS");
  const OwnedDescriptor fd = openForReading(path);
  ReadLease lease;
  if (lease.take(fd.get(), ReadLease::OnBreak::kHoldTheWriter) != 0) {
    GTEST_SKIP() << "no read lease can be taken in /tmp here";
  }
  EXPECT_EQ(otherProcessWrites(path, false), EWOULDBLOCK);
  EXPECT_TRUE(lease.broke());
  EXPECT_EQ(otherProcessWrites(path, false), EWOULDBLOCK) << "still held while it is being broken";
  lease.giveUp();
  EXPECT_EQ(otherProcessWrites(path, false), 0);
  // One that goes gives its lease up.
  {
    ReadLease again;
    ASSERT_EQ(again.take(fd.get(), ReadLease::OnBreak::kHoldTheWriter), 0);
  }
  EXPECT_EQ(otherProcessWrites(path, false), 0);
  EXPECT_EQ(tree.read("FILES.BBS"), "A\r\nxx");
}

TEST(ReadLease, RefusalsByTheKernelsReason) {
  const struct {
    int error;
    LeaseRefusal refusal;
  } cases[] = {
      {0, LeaseRefusal::kNone},         {EAGAIN, LeaseRefusal::kWriterHasIt},  {EACCES, LeaseRefusal::kNotOwner},
      {EPERM, LeaseRefusal::kNotOwner}, {EINVAL, LeaseRefusal::kNoLeasesHere},
  };
  for (const auto& c : cases) EXPECT_EQ(leaseRefusalOf(c.error), c.refusal) << c.error;
}

}  // namespace
}  // namespace darvelo
