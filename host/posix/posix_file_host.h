// The host's files on a POSIX system: drive C: is the root directory, its
// current directory is the process's working directory, and no other drive
// has one. Shaped paths find their files through resolveHostPath.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/posix/posix_directories.h"
#include "textio/file_host.h"

namespace darvelo {

/// The POSIX FileHost: files opened O_RDONLY|O_CLOEXEC|O_NOCTTY, the keyboard
/// as /dev/tty, the serial ports as /dev/ttyS0 and /dev/ttyS1. Drive C:'s
/// current directory is `workingDirectory` (an absolute host path), taken
/// once; the process's working directory when it is empty.
std::unique_ptr<FileHost> makePosixFileHost(std::string workingDirectory = {});

}  // namespace darvelo
