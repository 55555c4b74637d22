/*
 * Turns the program's arguments into a CommandLine or a UsageProblem. The arguments after /C are
 * joined into one text, split again at blanks, and the first word is looked up in kVerbs. That
 * table also decides how many paths a verb needs and how a refusal words it, and verbName reads
 * the same rows.
 */
#include "cmd/command_line.h"

#include <algorithm>
#include <cstddef>

namespace darvelo {

namespace {

struct VerbRow {
  Verb verb;
  std::string_view name;
  std::size_t pathCount;
  std::string_view takes;
};

constexpr VerbRow kVerbs[] = {
    {Verb::kCopy, "copy", 2, "a source and a destination"},
    {Verb::kDel, "del", 1, "one path"},
};

}  // namespace

std::vector<std::string> splitAtBlanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    // For a last word that runs to the end, find gives npos; min turns it into text.size(), which
    // also ends the loop.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    words.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

std::variant<CommandLine, UsageProblem> parseArguments(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    return UsageProblem{"runs only commands given as /C \"copy SOURCE DESTINATION\" or /C \"del PATH\""};
  }
  if (!equalsIgnoringCase(arguments[0], "/C")) {
    return UsageProblem{arguments[0] + ": expected /C and a command text"};
  }
  // Joining before splitting loses the argument borders: "copy a" and "b" become copy, a and b, so
  // a path cannot contain a blank.
  std::string text;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (i > 1) text += ' ';
    text += arguments[i];
  }
  std::vector<std::string> words = splitAtBlanks(text);
  if (words.empty()) return UsageProblem{"/C: no command given"};
  for (const VerbRow& row : kVerbs) {
    if (!equalsIgnoringCase(words[0], row.name)) continue;
    const std::size_t given = words.size() - 1;
    if (given != row.pathCount) {
      return UsageProblem{std::string(row.name) + ": takes " + std::string(row.takes) + ", got " +
                          std::to_string(given) + (given == 1 ? " word" : " words")};
    }
    // What remains is exactly pathCount paths, so runInterpreter can index them without a check of
    // its own.
    words.erase(words.begin());
    return CommandLine{row.verb, std::move(words)};
  }
  return UsageProblem{words[0] + ": unknown command; only copy and del are understood"};
}

std::string_view verbName(Verb verb) {
  for (const VerbRow& row : kVerbs) {
    if (row.verb == verb) return row.name;
  }
  return "?";
}

}  // namespace darvelo
