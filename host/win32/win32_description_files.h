// The description files on Windows: whole reads by a handle, appends flushed
// with FlushFileBuffers, and a replacement by a new file beside the old one
// that takes its name while a handle that shares no writing holds the old
// one, from the check until the new file has the name: no program writes
// the old file meanwhile. Where the system can give a name to a file while
// the file that had it is still open (POSIX semantics, Windows 10 and later
// on NTFS) the name passes in one step; elsewhere (wine, FAT) the old file
// first takes a second, hidden name, and a run cut short between the two
// renames leaves it there, for the next run to give its name back.
// Reparse points (symbolic links, junctions) are refused, never followed.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "sorter/description_files.h"

namespace darvelo {

/// The Windows DescriptionFiles. `atStep`, for tests alone, is called at the
/// named steps of a replacement ("naming": its checks done and its new file
/// written, just before the name passes; "second name": where the name
/// cannot pass in one step, once the old file has its second name; "named":
/// once the new file has the name), so that a test can bring a writer in
/// there, or end the process. Its symbolicLink finds none: a reparse point is
/// no link that is followed here, and read, append and replace refuse it.
std::unique_ptr<DescriptionFiles> makeWin32DescriptionFiles(std::function<void(std::string_view step)> atStep = {});

}  // namespace darvelo
