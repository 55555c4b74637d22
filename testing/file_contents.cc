#include "testing/file_contents.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace darvelo::testing {

namespace {

std::optional<std::string> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // A read can fail after the open: a file of /proc whose process ended
  // meanwhile answers ESRCH, which the stream's buffer throws.
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
}

}  // namespace

std::string contentsOf(const std::filesystem::path& path) { return bytesOf(path).value_or(std::string()); }

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status judges a link itself rather than its target, and with an error_code a missing
  // path gives nullopt instead of a throw.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) return std::nullopt;
  return bytesOf(path);
}

}  // namespace darvelo::testing
