/*
 * Serves opens, reads and closes from files in memory and records what was asked. A handle is an
 * index into the list of streams, which does not shrink, so a closed handle is not given out again
 * and its later use throws.
 */
#include "testing/fake_file_host.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace darvelo::testing {

std::optional<std::string> FakeFileHost::currentDirectory(char drive) const {
  const auto it = currentDirectories.find(drive);
  if (it == currentDirectories.end()) return std::nullopt;
  return it->second;
}

OpenResult FakeFileHost::openFile(std::string_view shapedPath) {
  const auto it = files.find(std::string(shapedPath));
  if (it == files.end()) return {-1, error::kFileNotFound};
  return openStream(it->second);
}

OpenResult FakeFileHost::openStream(const File& file) {
  if (file.openError != 0) return {-1, file.openError};
  // The stream points at the test's own File, which must stay in place while the handle is in use.
  streams_.push_back(Stream{&file});
  ++openHandles;
  return {static_cast<FileHandle>(streams_.size() - 1), 0};
}

ReadResult FakeFileHost::read(FileHandle handle, std::span<char> buffer) {
  Stream& stream = streams_.at(static_cast<std::size_t>(handle));
  if (!stream.open) throw std::logic_error("read from a closed handle");
  readSizes.push_back(buffer.size());
  if (stream.offset >= stream.file->failAt) return {0, stream.file->readError};
  const std::size_t left = stream.file->bytes.size() - std::min(stream.offset, stream.file->bytes.size());
  // With 10 bytes, chunk 4 and failAt 6, large reads bring 4 bytes, then 2, and the third fails.
  // At the end of the bytes the count is 0 with error 0.
  const std::size_t count = std::min({buffer.size(), left, chunk, stream.file->failAt - stream.offset});
  std::memcpy(buffer.data(), stream.file->bytes.data() + stream.offset, count);
  stream.offset += count;
  return {count, 0};
}

bool FakeFileHost::makeRaw(FileHandle handle) {
  if (rawFails) return false;
  madeRaw.push_back(handle);
  return true;
}

int FakeFileHost::close(FileHandle handle) {
  Stream& stream = streams_.at(static_cast<std::size_t>(handle));
  if (!stream.open) throw std::logic_error("handle closed twice");
  // The handle counts as closed even when closeError is returned.
  stream.open = false;
  --openHandles;
  return stream.file->closeError;
}

}  // namespace darvelo::testing
