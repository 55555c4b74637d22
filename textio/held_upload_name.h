// The hidden names of darvelo-cmd's own, which both programs know: darvelo
// so that an upload that darvelo-cmd holds while it removes it, gives back or
// removes at last is never taken for a file of the board's that a del took.
//
// A name of this family is a prefix of the companion's, sixteen lower-case
// hexadecimal digits and "~": the "~" keeps it apart from every name a caller
// can upload (darvelo moves only plain names, which hold no "~").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace darvelo {

/// The hidden name of prefix `prefix` made of `random`.
std::string hiddenNameOf(std::string_view prefix, std::uint64_t random);

/// Whether `name` is of exactly the shape of a hidden name of prefix `prefix`.
bool isHiddenNameOf(std::string_view prefix, std::string_view name);

/// The name under which a del of darvelo-cmd holds the upload it removes,
/// ".darvelo-cmd-held.", the digits of `random` and "~": from the moment the
/// upload's own name is taken away until it is removed, or, when a writer
/// came, given its name back.
std::string heldUploadName(std::uint64_t random);

/// Whether `name` is of exactly the shape of a held upload's name.
bool isHeldUploadName(std::string_view name);

}  // namespace darvelo
