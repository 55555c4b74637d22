/*
 * Lowers the ASCII letters in a copy of the single argument, so that "--HELP" matches "--help"; no
 * argument or several give kNone at once.
 */
#include "app/command_words.h"

namespace darvelo {

Word wordOf(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) return Word::kNone;
  std::string word = arguments[0];
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (word == "--help") return Word::kHelp;
  if (word == "--version") return Word::kVersion;
  if (word == "--dry-run") return Word::kDryRun;
  return Word::kNone;
}

}  // namespace darvelo
