// The hidden names that darvelo-cmd gives its new files where a file system
// cannot make unnamed ones: ".darvelo-cmd.", sixteen lower-case hexadecimal
// digits and "~". The "~" keeps them apart from every name a caller can
// upload (darvelo moves only plain names, which hold no "~"), and no copy
// ever publishes a file under a name of this shape, so a file of this shape
// that belongs to the running user was left behind by one of its own copies.
//
// A del holds the upload it removes under a hidden name of another shape of
// the same family (textio/held_upload_name.h). No new file of a copy ever has
// that shape, so what copies leave behind is never taken for such an upload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "textio/held_upload_name.h"

namespace darvelo {

/// The hidden name made of `random`.
std::string hiddenNewFileName(std::uint64_t random);

/// Whether `name` is of exactly the shape of those names.
bool isHiddenNewFileName(std::string_view name);

}  // namespace darvelo
