// For tests: the file host of the system the tests run on, so that the same
// tests read real files on every host.
#pragma once

#include <memory>
#include <string>

#include "sorter/board_files.h"
#include "textio/file_host.h"

namespace darvelo::testing {

/// The host's real FileHost (POSIX or Windows), with `workingDirectory` as
/// the current directory of its drive; the process's own when it is empty.
std::unique_ptr<FileHost> makeSystemFileHost(const std::string& workingDirectory = {});

/// The host's real BoardFiles, relative paths starting at `workingDirectory`.
std::unique_ptr<BoardFiles> makeSystemBoardFiles(const std::string& workingDirectory);

}  // namespace darvelo::testing
