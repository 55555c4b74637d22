#include "cmd/copy_record.h"

#include <charconv>
#include <cstdint>

namespace darvelo {

namespace {

constexpr std::string_view kFirstLine = "darvelo-cmd copy record 1\n";

// Reads a decimal number and the one byte `end` after it from the front of `text`.
bool takeNumber(std::string_view* text, char end, std::uint64_t* value) {
  const char* first = text->data();
  const char* last = first + text->size();
  const auto [stop, error] = std::from_chars(first, last, *value);
  if (error != std::errc{} || stop == first || stop == last || *stop != end) return false;
  text->remove_prefix(static_cast<std::size_t>(stop - first) + 1);
  return true;
}

}  // namespace

std::string recordName(std::string_view path) {
  // FNV-1a of 64 bits; a record also holds its whole path, so two paths of
  // one name are told apart.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : path) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) name[static_cast<std::size_t>(i)] = kDigits[hash & 15];
  return name;
}

std::string formatRecord(std::string_view path, const FileFacts& facts) {
  std::string record(kFirstLine);
  for (const std::uint64_t number :
       {facts.device, facts.inode, facts.size, static_cast<std::uint64_t>(facts.modified.seconds),
        static_cast<std::uint64_t>(facts.modified.nanoseconds), static_cast<std::uint64_t>(facts.changed.seconds),
        static_cast<std::uint64_t>(facts.changed.nanoseconds)}) {
    record += std::to_string(number);
    record += ' ';
  }
  record.back() = '\n';
  record += path;
  record += '\n';
  return record;
}

std::optional<CopyRecord> parseRecord(std::string_view bytes) {
  if (!bytes.starts_with(kFirstLine) || !bytes.ends_with('\n')) return std::nullopt;
  bytes.remove_prefix(kFirstLine.size());
  std::uint64_t numbers[7] = {};
  for (int i = 0; i < 7; ++i) {
    if (!takeNumber(&bytes, i < 6 ? ' ' : '\n', &numbers[i])) return std::nullopt;
  }
  // The path, and the line end after it.
  if (bytes.size() < 2) return std::nullopt;
  bytes.remove_suffix(1);
  CopyRecord record;
  record.path = bytes;
  record.facts.device = numbers[0];
  record.facts.inode = numbers[1];
  record.facts.size = numbers[2];
  record.facts.modified = {static_cast<std::int64_t>(numbers[3]), static_cast<std::int64_t>(numbers[4])};
  record.facts.changed = {static_cast<std::int64_t>(numbers[5]), static_cast<std::int64_t>(numbers[6])};
  return record;
}


}  // namespace darvelo
