// The whole contents of a file, as the tests read it back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace darvelo::testing {

/// The bytes of `path` (through a link); empty when it cannot be read.
std::string contentsOf(const std::filesystem::path& path);

/// The bytes of the regular file `path` itself; nullopt when there is no
/// regular file there (nothing, a link, a directory) or it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

}  // namespace darvelo::testing
