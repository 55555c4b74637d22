// A board's files as a map, for tests that must show that a run lost or
// replaced nothing: every entry by its path, a file by the hash of its bytes.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace darvelo::testing {

/// `bytes` as their size and FNV-1a hash, e.g. "5:12638187200555641996".
std::string hashOf(const std::string& bytes);

/// Every entry below `root`, by its path from there (`/` separated): a file
/// by hashOf its bytes, a directory as "dir", a symbolic link by its target.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

/// The entries of a snapshot a line each, for a message.
std::string listed(const std::map<std::string, std::string>& entries);

}  // namespace darvelo::testing
