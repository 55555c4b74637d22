// A directory watched by inotify: every entry removed from it or moved out
// of it while the watch lives, as the kernel reports it. On a network file
// system it sees only what this machine does.
#pragma once

#include <memory>
#include <string>

#include "sorter/board_files.h"

namespace darvelo {

/// A watch on the directory `path`; null when inotify cannot watch it.
std::unique_ptr<DirectoryWatch> inotifyWatch(const std::string& path);

}  // namespace darvelo
