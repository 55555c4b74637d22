#include "cmd/copy_record.h"

#include <charconv>
#include <cstdint>

namespace darvelo {

namespace {

constexpr std::string_view kFirstLine = "darvelo-cmd copy record 3\n";
constexpr int kSourceNumbers = 8;  // seven facts and the path's length
constexpr int kCopyNumbers = 9;    // five facts, whether named, the change time and the path's length
constexpr std::size_t kKeyDigits = 16;
constexpr char kDigits[] = "0123456789abcdef";

// Reads a decimal number and the one byte `end` after it from the front of `text`.
bool takeNumber(std::string_view* text, char end, std::uint64_t* value) {
  const char* first = text->data();
  const char* last = first + text->size();
  const auto [stop, error] = std::from_chars(first, last, *value);
  // For an unsigned number from_chars takes no sign and no leading blank, and it reports one too
  // large for 64 bits, so all of these are refused here. A number that runs to the end of the text
  // is refused before `*stop` is read.
  if (error != std::errc{} || stop == first || stop == last || *stop != end) return false;
  text->remove_prefix(static_cast<std::size_t>(stop - first) + 1);
  return true;
}

// Reads `count` numbers, separated by blanks and ended by a line end.
bool takeLine(std::string_view* text, int count, std::uint64_t* numbers) {
  for (int i = 0; i < count; ++i) {
    if (!takeNumber(text, i + 1 < count ? ' ' : '\n', &numbers[i])) return false;
  }
  return true;
}

// Reads `length` bytes and the line end after them.
bool takePath(std::string_view* text, std::uint64_t length, std::string* path) {
  // The size is compared before the byte at `length` is read, which also keeps `length + 1` below
  // from wrapping round. The path /x has length 2 and needs at least 3 bytes.
  if (length == 0 || text->size() <= length || (*text)[length] != '\n') return false;
  path->assign(text->substr(0, length));
  text->remove_prefix(length + 1);
  return true;
}

void appendLine(std::string& record, std::initializer_list<std::uint64_t> numbers) {
  for (const std::uint64_t number : numbers) {
    record += std::to_string(number);
    record += ' ';
  }
  // The blank after the last number becomes the line end. `numbers` must hold at least one number,
  // since otherwise this would write over the byte before the line.
  record.back() = '\n';
}

// A time of -5 seconds is written as 18446744073709551611, which asTime turns back into -5.
std::uint64_t asNumber(std::int64_t value) { return static_cast<std::uint64_t>(value); }
std::int64_t asTime(std::uint64_t value) { return static_cast<std::int64_t>(value); }

bool isLowerHex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void appendHex(std::string& text, std::uint64_t value) {
  for (int shift = 60; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 15];
}

}  // namespace

std::string recordName(std::string_view path) {
  // FNV-1a of 64 bits; a record also holds its whole path, so two paths of
  // one key are told apart.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : path) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  std::string name;
  appendHex(name, hash);
  return name;
}

std::string uniqueRecordName(std::string_view key, std::uint64_t random) {
  std::string name(key);
  name += '.';
  appendHex(name, random);
  return name;
}

bool isRecordName(std::string_view name) {
  return name.size() == 2 * kKeyDigits + 1 && name[kKeyDigits] == '.' && isLowerHex(name.substr(0, kKeyDigits)) &&
         isLowerHex(name.substr(kKeyDigits + 1));
}

bool isRecordNameOf(std::string_view name, std::string_view key) {
  return isRecordName(name) && name.substr(0, kKeyDigits) == key;
}

std::string formatRecord(const CopyRecord& record) {
  const FileFacts& source = record.facts;
  const FileFacts& copy = record.copyFacts;
  std::string bytes(kFirstLine);
  appendLine(bytes, {source.device, source.inode, source.size, asNumber(source.modified.seconds),
                     asNumber(source.modified.nanoseconds), asNumber(source.changed.seconds),
                     asNumber(source.changed.nanoseconds), record.path.size()});
  appendLine(bytes, {copy.device, copy.inode, copy.size, asNumber(copy.modified.seconds),
                     asNumber(copy.modified.nanoseconds), record.copyNamed ? 1U : 0U, asNumber(copy.changed.seconds),
                     asNumber(copy.changed.nanoseconds), record.copyPath.size()});
  bytes.append(record.path).push_back('\n');
  bytes.append(record.copyPath).push_back('\n');
  return bytes;
}

std::optional<CopyRecord> parseRecord(std::string_view bytes) {
  if (!bytes.starts_with(kFirstLine)) return std::nullopt;
  bytes.remove_prefix(kFirstLine.size());
  std::uint64_t source[kSourceNumbers] = {};
  std::uint64_t copy[kCopyNumbers] = {};
  CopyRecord record;
  if (!takeLine(&bytes, kSourceNumbers, source) || !takeLine(&bytes, kCopyNumbers, copy) || copy[5] > 1 ||
      !takePath(&bytes, source[7], &record.path) || !takePath(&bytes, copy[8], &record.copyPath) || !bytes.empty()) {
    return std::nullopt;
  }
  record.facts.kind = EntryKind::kRegularFile;
  record.facts.device = source[0];
  record.facts.inode = source[1];
  record.facts.size = source[2];
  record.facts.modified = {asTime(source[3]), asTime(source[4])};
  record.facts.changed = {asTime(source[5]), asTime(source[6])};
  record.copyFacts.kind = EntryKind::kRegularFile;
  record.copyFacts.device = copy[0];
  record.copyFacts.inode = copy[1];
  record.copyFacts.size = copy[2];
  record.copyFacts.modified = {asTime(copy[3]), asTime(copy[4])};
  record.copyNamed = copy[5] == 1;
  record.copyFacts.changed = {asTime(copy[6]), asTime(copy[7])};
  return record;
}

namespace {

// What a remount of any file system keeps of a regular file.
bool sameSizeAndTime(const FileFacts& recorded, const FileFacts& now) {
  return now.kind == EntryKind::kRegularFile && recorded.size == now.size && recorded.modified == now.modified;
}

}  // namespace

bool sameSourceUnchanged(const FileFacts& recorded, const FileFacts& now, bool numbersLast) {
  if (!numbersLast) return sameSizeAndTime(recorded, now);
  return sameSizeAndTime(recorded, now) && recorded.inode == now.inode && recorded.changed == now.changed;
}

bool sameCopy(const CopyRecord& record, const FileFacts& now, bool numbersLast) {
  const FileFacts& recorded = record.copyFacts;
  if (!numbersLast) return sameSizeAndTime(recorded, now);
  return sameSizeAndTime(recorded, now) && recorded.inode == now.inode &&
         (!record.copyNamed || recorded.changed == now.changed);
}

}  // namespace darvelo
