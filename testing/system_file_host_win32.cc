/*
 * Gives tests the Win32 file host and board files behind the factory functions the POSIX source
 * also defines, so callers need no platform switch.
 */
#include "host/win32/win32_board_files.h"
#include "host/win32/win32_file_host.h"
#include "testing/system_file_host.h"

namespace darvelo::testing {

std::unique_ptr<FileHost> makeSystemFileHost(const std::string& workingDirectory) {
  return makeWin32FileHost(workingDirectory);
}

std::unique_ptr<BoardFiles> makeSystemBoardFiles(const std::string& workingDirectory) {
  return makeWin32BoardFiles(workingDirectory);
}

}  // namespace darvelo::testing
