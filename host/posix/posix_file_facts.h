// The board's files on a POSIX host as both programs see them: the facts of
// a stat, the comparison of two files' bytes that reads only their data (a
// hole reads as zeros, so a huge sparse file compares at once).
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "textio/file_facts.h"

namespace darvelo {

/// The facts of `info`.
FileFacts factsOfStat(const struct stat& info);

/// Whether the regular files open on `a` and `b`, both `size` bytes long,
/// hold the same bytes, in `*same`: only their data ranges (SEEK_DATA,
/// SEEK_HOLE) are read, each once. 0, or the error number of a failed read.
int compareDataRanges(int a, int b, std::uint64_t size, bool* same);

}  // namespace darvelo
