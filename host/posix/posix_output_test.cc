/*
 * Runs both sinks against real files, pipes, FIFOs and device nodes, so that the errno values come
 * from the system itself. Files and FIFOs live in a TemporaryDirectory made anew for each test
 * that needs one. Raised failures are caught through failureNumberOf and failureOf, and what
 * reached a file is read back with contentsOf.
 */
#include "host/posix/posix_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/failure_capture.h"
#include "testing/file_contents.h"

namespace darvelo {
namespace {

using testing::failureNumberOf;
using testing::failureOf;

namespace fs = std::filesystem;

// Makes a directory of its own and removes it with its contents at the end, ignoring errors. The
// path is empty when it could not be made, which the tests check first.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (fs::temp_directory_path() / "darvelo-output-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so pattern holds the final path
    // afterwards.
    path_ = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

using testing::contentsOf;

TEST(StandardOutputSink, KeepsBytesUntilFlushOrUntilMuchHasPiledUp) {
  TemporaryDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path file = dir.path() / "out";
  OwnedDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  ASSERT_TRUE(fd.valid());
  {
    StandardOutputSink sink(fd.get());
    sink.write("line\r\n", CallPlace::current());
    EXPECT_EQ(contentsOf(file), "");
    sink.flush();
    EXPECT_EQ(contentsOf(file), "line\r\n");
    // 70000 bytes are more than the threshold of 65536, so write sends them without a flush.
    const std::string big(70000, 'b');
    sink.write(big, CallPlace::current());
    EXPECT_EQ(contentsOf(file), "line\r\n" + big);
    // Four bytes stay below the threshold; only the sink's destructor at the end of the block
    // sends them, while fd is still open.
    sink.write("tail", CallPlace::current());
  }
  EXPECT_EQ(contentsOf(file), "line\r\n" + std::string(70000, 'b') + "tail");
}

TEST(StandardOutputSink, AReaderThatHasGoneIsIgnoredQuietly) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  OwnedDescriptor reader(ends[0]);
  OwnedDescriptor writer(ends[1]);
  // Closes the read end, so that each flush below meets EPIPE.
  reader = OwnedDescriptor();
  sigset_t maskBefore;
  // With a null set the call changes nothing and only reads the current mask.
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore), 0);
  StandardOutputSink sink(writer.get());
  sink.write("nobody reads this", CallPlace::current());
  sink.flush();  // no SIGPIPE ends the test, nothing is raised
  sink.write("nor this", CallPlace::current());
  sink.flush();
  sigset_t maskAfter;
  sigset_t pending;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter), 0);
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&maskAfter, SIGPIPE), sigismember(&maskBefore, SIGPIPE));
  // A SIGPIPE left pending would show here, so this checks that writeAll took it away.
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(PrinterSink, FailuresByWhatTheDeviceSays) {
  TemporaryDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path noReader = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(noReader.c_str(), 0600), 0);
  struct Case {
    std::string path;
    int failure;
  };
  // A failure of 0 stands for none raised. The missing file and the FIFO already fail at open
  // (ENOENT, ENXIO), /dev/full fails at the write with ENOSPC, and the directory's EISDIR falls to
  // the default case.
  const Case cases[] = {
      {"/dev/null", 0},
      {(dir.path() / "missing").string(), error::kDeviceUnavailable},
      {"/dev/full", error::kOutOfPaper},
      {noReader.string(), error::kDeviceUnavailable},  // opened for writing, nobody takes a byte
      {dir.path().string(), error::kDeviceIoError},    // a directory
  };
  for (const Case& c : cases) {
    PrinterSink printer(c.path);
    EXPECT_EQ(failureNumberOf([&] { printer.write("echo\r\n", CallPlace::current()); }), c.failure) << c.path;
  }
}

TEST(PrinterSink, OpensAtTheFirstByteAndRaisesAtTheCallersPlace) {
  PrinterSink printer("/nonexistent/lp0");
  // An empty write returns before the open, so the missing path raises nothing yet.
  printer.write("", CallPlace::current());
  const CallPlace here = CallPlace::current();
  const std::optional<RunFailure> failure = failureOf([&] { printer.write("x", here); });
  ASSERT_TRUE(failure) << "a missing printer took a byte";
  EXPECT_EQ(failure->errorNumber(), error::kDeviceUnavailable);
  EXPECT_EQ(failure->where().line(), here.line());
  EXPECT_EQ(failure->detail(), "printer /nonexistent/lp0: No such file or directory");
}

TEST(PrinterSink, APrinterThatStaysBusyIsNotReady) {
  TemporaryDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path busy = dir.path() / "busy";
  ASSERT_EQ(::mkfifo(busy.c_str(), 0600), 0);
  // Opened before the printer, since a non-blocking open for writing fails on a FIFO without a
  // reader.
  OwnedDescriptor reader(::open(busy.c_str(), O_RDONLY | O_NONBLOCK));  // there, but never reads
  ASSERT_TRUE(reader.valid());
  PrinterSink printer(busy.string(), 20);
  // 1 << 20 is 1048576 bytes, more than the pipe holds by default: the write fills it, gets
  // EAGAIN, and the 20 ms wait runs out.
  EXPECT_EQ(failureNumberOf([&] { printer.write(std::string(1 << 20, 'p'), CallPlace::current()); }),
            error::kDeviceTimeout);
}

}  // namespace
}  // namespace darvelo
