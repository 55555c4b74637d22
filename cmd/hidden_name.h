// The hidden names that darvelo-cmd gives its new files where a file system
// cannot make unnamed ones: ".darvelo-cmd.", sixteen lower-case hexadecimal
// digits and "~". The "~" keeps them apart from every name a caller can
// upload (darvelo moves only plain names, which hold no "~"), and no copy
// ever publishes a file under a name of this shape, so a file of this shape
// that belongs to the running user was left behind by one of its own copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace darvelo {

/// The hidden name made of `random`.
std::string hiddenNewFileName(std::uint64_t random);

/// Whether `name` is of exactly the shape of those names.
bool isHiddenNewFileName(std::string_view name);

}  // namespace darvelo
