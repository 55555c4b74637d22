#include "sorter/description_update.h"

#include <algorithm>
#include <set>

#include "base/ascii.h"
#include "console/display.h"
#include "control/diagnostic_log.h"
#include "sorter/description_files.h"
#include "textio/file_host.h"

namespace darvelo {

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr std::string_view kLineEnd = "\r\n";

// A line under a description that carries more of it, as multi-line
// descriptions are written: it begins with a blank or a TAB.
bool continues(const TextLine& line) {
  return !line.content.empty() && (line.content.front() == ' ' || line.content.front() == '\t');
}

std::string numbersText(const std::vector<int>& lines) {
  std::string text = lines.size() == 1 ? "line " : "lines ";
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(lines[i]);
  return text;
}

std::string joinedNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// `refused` as a refusal of the file `target`, which it names.
Refusal refusalOf(const std::string& target, const Refusal& refused) {
  return refused ? Refusal(target + ": " + refused.why()) : Refusal();
}

// The bytes to put before lines added at the end of `bytes`: a line end when
// its last line has none.
std::string_view lineEndBefore(std::string_view bytes) {
  return bytes.empty() || bytes.back() == kCr || bytes.back() == kLf ? std::string_view() : kLineEnd;
}

}  // namespace

void DescriptionUpdate::beforeScan(Bytes descriptionFile) {
  shown_ = std::string(descriptionFile);
  const HostPath found = board_.resolve(descriptionFile);
  path_ = found.lookup == Lookup::kFound ? found.path : std::string();
  shared_ = path_.empty() ? std::string() : board_.sharedFileSystemOf(path_);
  noted_ = path_.empty() ? FileFacts{} : shared_.empty() ? board_.entryFacts(path_) : board_.freshFacts(path_);
}

Refusal DescriptionUpdate::notSettledSince(const FileFacts& read) const {
  if (shared_.empty()) return {};
  // No lease tells of another machine's writer there: the file must be as read, and unchanged for a while.
  const FileFacts now = board_.freshFacts(path_);
  if (!sameFileUnchanged(read, now)) return "it changed since the run read it; the next run moves them";
  return notSettled(now, board_.now(), settleSeconds_, shared_, "replaced");
}

void DescriptionUpdate::tellKept(const std::vector<int>& lines, const std::string& why) {
  errors_.write(diagnosticLine(shown_ + ": the descriptions of " + numbersText(lines) + " stay in it: " + why),
                CallPlace::current());
  errors_.flush();
}

std::string DescriptionUpdate::descriptionBytes(int line) const {
  const Description& description = descriptions_.at(line);
  const TextLine& last = lines_.lines[description.last];
  std::string bytes =
      bytes_.substr(lines_.lines[description.first].start, last.end - lines_.lines[description.first].start);
  if (!last.ended) bytes += kLineEnd;
  return bytes;
}

Refusal DescriptionUpdate::addTo(const std::string& category, const std::vector<int>& lines) {
  const std::string name = lastComponentOf(path_);
  std::vector<std::string> names = namesakesOf(name, board_.namesIn(category));
  // A directory that may be passed through but not listed still has its exact entry.
  if (names.empty() && board_.entryFacts(joinHostPath(category, name)).exists()) names.push_back(name);
  if (names.size() > 1) {
    return category + " holds " + joinedNames(names) + ", more than one of its name in some letter case";
  }
  if (names.empty()) {
    std::string text;
    for (const int line : lines) text += descriptionBytes(line);
    const std::string target = joinHostPath(category, name);
    return refusalOf(target, files_.append(target, text, true, noted_.permissions & 0666));
  }
  const std::string target = joinHostPath(category, names.front());
  const FileText there = files_.read(target);
  if (!there.problem.empty()) return target + ": " + there.problem;
  // A line there already was added by a run that ended before it could take
  // the line out of the upload description file.
  const TextLines theirs = splitTextLines(there.bytes);
  std::set<std::string> present;
  for (const TextLine& line : theirs.lines) present.insert(line.content);
  std::string text;
  for (const int line : lines) {
    if (present.count(lines_.lines[descriptions_.at(line).first].content) == 0) text += descriptionBytes(line);
  }
  if (text.empty()) return {};
  const std::string_view data = std::string_view(there.bytes).substr(0, theirs.dataEnd);
  if (theirs.dataEnd == there.bytes.size()) {
    return refusalOf(target, files_.append(target, std::string(lineEndBefore(data)) + text, false, 0));
  }
  // Lines after a Ctrl-Z are hidden from every reader that stops there, as
  // DOS programs do: the lines go in before it, the file replaced whole.
  return refusalOf(target, files_.replace(target, there.facts,
                                          std::string(data) + std::string(lineEndBefore(data)) + text +
                                              there.bytes.substr(theirs.dataEnd)));
}

void DescriptionUpdate::moveDescriptions(const std::vector<SortedLine>& sorted,
                                         const std::function<std::string(int)>& scanLine,
                                         const std::function<bool(const FileIdentity&)>& wasRead) {
  if (sorted.empty()) return;
  std::vector<int> all;
  for (const SortedLine& line : sorted) all.push_back(line.lineNumber);
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());

  if (!noted_.exists() || !wasRead({noted_.device, noted_.inode})) {
    return tellKept(all, "it is not the file the run read (it was replaced or moved)");
  }
  const FileText upload = files_.read(path_);
  if (!upload.problem.empty()) return tellKept(all, upload.problem);
  if (!sameFileUnchanged(noted_, upload.facts)) {
    return tellKept(all, "it changed while the run read it; the next run moves them");
  }
  // A file that cannot be replaced (a writer holds it, no lease can tell)
  // keeps its lines, and the categories take none: a line in both files
  // would stay there for as long as that lasts.
  if (const Refusal refused = notSettledSince(upload.facts)) return tellKept(all, refused.why());
  if (const Refusal refused = files_.replaceWouldRefuse(path_)) return tellKept(all, refused.why());
  bytes_ = upload.bytes;
  lines_ = splitTextLines(bytes_);
  descriptions_.clear();
  for (const int line : all) {
    const std::size_t index = static_cast<std::size_t>(line) - 1;
    if (line < 1 || index >= lines_.lines.size() || asciiUpperCased(lines_.lines[index].content) != scanLine(line)) {
      return tellKept(all, "line " + std::to_string(line) + " is not the line the run read");
    }
    Description description{index, index};
    while (description.last + 1 < lines_.lines.size() && continues(lines_.lines[description.last + 1])) {
      ++description.last;
    }
    descriptions_[line] = description;
  }

  // Each category's lines in the order of the file, the categories in the order met.
  std::vector<std::pair<std::string, std::vector<int>>> categories;
  for (const SortedLine& line : sorted) {
    auto it =
        std::find_if(categories.begin(), categories.end(), [&](const auto& c) { return c.first == line.category; });
    if (it == categories.end()) it = categories.insert(categories.end(), {line.category, {}});
    if (std::find(it->second.begin(), it->second.end(), line.lineNumber) == it->second.end()) {
      it->second.push_back(line.lineNumber);
    }
  }
  std::set<int> kept;
  for (auto& [category, lines] : categories) {
    std::sort(lines.begin(), lines.end());
    if (const Refusal refused = addTo(category, lines)) {
      tellKept(lines, refused.why() + "; the next run moves them");
      kept.insert(lines.begin(), lines.end());
    }
  }
  // A line sorted into two categories leaves only when both took it.
  std::vector<int> leaving;
  std::set<std::size_t> gone;
  for (const int line : all) {
    if (kept.count(line) != 0) continue;
    leaving.push_back(line);
    for (std::size_t i = descriptions_.at(line).first; i <= descriptions_.at(line).last; ++i) gone.insert(i);
  }
  if (leaving.empty()) return;
  std::string rest;
  for (std::size_t i = 0; i < lines_.lines.size(); ++i) {
    const TextLine& line = lines_.lines[i];
    if (gone.count(i) == 0) rest.append(bytes_, line.start, line.end - line.start);
  }
  rest.append(bytes_, lines_.dataEnd, std::string::npos);
  // The categories took a while: a writer on another machine may have come since.
  Refusal refused = notSettledSince(upload.facts);
  if (!refused) refused = files_.replace(path_, upload.facts, rest);
  if (refused) {
    tellKept(leaving, refused.why() + " (they are in their categories' files already; the next run takes them out)");
  }
}

void DescriptionUpdate::tellRefusal() {
  if (path_.empty()) return;
  Refusal refused = notSettledSince(noted_);
  if (!refused) refused = files_.replaceWouldRefuse(path_);
  if (refused) {
    errors_.write(diagnosticLine(
                      shown_ + ": --move-descriptions would leave the lines of sorted uploads in it: " + refused.why()),
                  CallPlace::current());
    errors_.flush();
  }
}

}  // namespace darvelo
