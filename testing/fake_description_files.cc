#include "testing/fake_description_files.h"

namespace darvelo::testing {

FileText FakeDescriptionFiles::read(const std::string& path) const {
  FileText text;
  const FileFacts facts = board_.entryFacts(path);
  const std::string* bytes = board_.bytesOf(path);
  if (!board_.linkTargetOf(path).empty()) {
    text.problem = "it is a symbolic link";
    return text;
  }
  if (facts.kind != EntryKind::kRegularFile || bytes == nullptr) {
    text.problem = "it is not a regular file";
    return text;
  }
  text.bytes = *bytes;
  text.facts = facts;
  return text;
}

Refusal FakeDescriptionFiles::append(const std::string& path, std::string_view bytes, bool create, std::uint32_t) {
  if (const auto refused = refusals.find(path); refused != refusals.end()) return refused->second;
  if (create) {
    // Creation must not overwrite, even when the file appeared after the caller looked.
    if (board_.entryFacts(path).exists()) return "a file of that name came meanwhile";
    board_.file(path, std::string(bytes));
    log.push_back("make " + path);
    return {};
  }
  const std::string* before = board_.bytesOf(path);
  if (before == nullptr) return "it is not a regular file";
  // Written in place: the file keeps its inode and gets new times.
  board_.rewrite(path, *before + std::string(bytes));
  log.push_back("append " + path);
  return {};
}

Refusal FakeDescriptionFiles::replace(const std::string& path, const FileFacts& expected, std::string_view bytes) {
  if (const auto refused = refusals.find(path); refused != refusals.end()) return refused->second;
  if (!sameFileUnchanged(expected, board_.entryFacts(path))) return "it changed since the run read it";
  if (Refusal refused = replaceWouldRefuse(path)) return refused;
  // Unlike an append, this puts a new inode at the path, so facts read before no longer describe
  // the file.
  board_.file(path, std::string(bytes));
  log.push_back("replace " + path);
  return {};
}

LinkFacts FakeDescriptionFiles::symbolicLink(const std::string& path) const {
  const std::string target = board_.linkTargetOf(path);
  if (target.empty()) return {};
  const auto owner = linkOwners.find(path);
  return {target, owner == linkOwners.end() ? board_.runningUser() : owner->second};
}

void FakeDescriptionFiles::removeLeftovers(const std::string& path) { log.push_back("tidy " + path); }

void FakeDescriptionFiles::recoverName(const std::string& path) {
  log.push_back("recover " + path);
  const auto kept = withoutName.find(path);
  if (kept == withoutName.end() || board_.bytesOf(path)) return;
  board_.file(path, kept->second);
  withoutName.erase(kept);
}

Refusal FakeDescriptionFiles::replaceWouldRefuse(const std::string& path) const {
  switch (board_.writersOf(path)) {
    case Writers::kSome:
      return "another process holds it open for writing";
    case Writers::kUnknown:
    case Writers::kNoLeaseRights:
    case Writers::kNoLeases:
      return "no lease can be taken on it";
    case Writers::kSharedFileSystem:
    case Writers::kNone:
      return {};
  }
  return {};
}

}  // namespace darvelo::testing
