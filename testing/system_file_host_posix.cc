/*
 * Gives tests the POSIX file host and board files through the same two factory functions the Win32
 * source defines, so a program links one of the two.
 */
#include "host/posix/posix_board_files.h"
#include "host/posix/posix_file_host.h"
#include "testing/system_file_host.h"

namespace darvelo::testing {

std::unique_ptr<FileHost> makeSystemFileHost(const std::string& workingDirectory) {
  return makePosixFileHost(workingDirectory);
}

std::unique_ptr<BoardFiles> makeSystemBoardFiles(const std::string& workingDirectory) {
  return std::make_unique<PosixBoardFiles>(workingDirectory);
}

}  // namespace darvelo::testing
