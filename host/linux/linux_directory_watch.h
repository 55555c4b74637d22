// A directory watched by inotify: every entry removed from it or moved out
// of it while the watch lives, as the kernel reports it, by the name it had
// when the watch began (a rename within the directory, as to a hidden name
// before a removal, is followed). On a network file system it sees only
// what this machine does.
#pragma once

#include <memory>
#include <string>

#include "sorter/board_files.h"

namespace darvelo {

/// A watch on the directory `path`; null when inotify cannot watch it.
std::unique_ptr<DirectoryWatch> inotifyWatch(const std::string& path);

}  // namespace darvelo
