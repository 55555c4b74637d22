#include "sorter/description_update.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/ascii.h"
#include "console/display.h"
#include "control/diagnostic_log.h"
#include "sorter/description_files.h"
#include "sorter/move_guard.h"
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

// `refused` as a refusal of the file `target`, which it names.
Refusal refusalOf(const std::string& target, const Refusal& refused) {
  return refused ? Refusal(target + ": " + refused.why()) : Refusal();
}

// What the lines of an upload moved by this run need when they stay in the
// upload description file before any category took them: the next run finds
// the upload sorted and leaves them there.
constexpr std::string_view kByHand =
    "copy these descriptions into their categories' files by hand, and a run then takes them out of here";
// What the lines that stay need when a category's file could not take them.
constexpr std::string_view kOnceMended =
    "; once that is mended, copy these descriptions into it by hand, and a run then takes them out of here";
constexpr std::string_view kInCategories =
    " (they are in their categories' files already; the next run takes them out)";
constexpr std::string_view kInCategoriesTillMended =
    " (they are in their categories' files already; once that is mended, a run takes them out)";
// The most symbolic links followed to the upload description file.
constexpr int kMaxLinks = 8;
constexpr std::uint32_t kRoot = 0;

std::string namesText(std::uint64_t links) { return "it has " + std::to_string(links) + " names (hard links)"; }

// The bytes to put before lines added at the end of `bytes`: a line end when
// its last line has none.
std::string_view lineEndBefore(std::string_view bytes) {
  return bytes.empty() || bytes.back() == kCr || bytes.back() == kLf ? std::string_view() : kLineEnd;
}

}  // namespace

void DescriptionUpdate::beforeScan(Bytes descriptionFile) {
  shown_ = std::string(descriptionFile);
  HostPath found = board_.resolve(descriptionFile);
  // A replacement cut short between its two renames left the file without its name.
  if (found.lookup == Lookup::kLastMissing) {
    files_.recoverName(found.path);
    found = board_.resolve(descriptionFile);
  }
  path_ = found.lookup == Lookup::kFound ? found.path : std::string();
  notFollowed_ = path_.empty() ? Refusal() : followLinks();
  shared_ = path_.empty() ? std::string() : board_.sharedFileSystemOf(path_);
  noted_ = path_.empty() ? FileFacts{} : shared_.empty() ? board_.entryFacts(path_) : board_.freshFacts(path_);
}

Refusal DescriptionUpdate::followLinks() {
  // A link that another user may have put there would have darvelo replace
  // a file of that user's choosing: such a link is not followed, as the
  // kernel's protected symlinks rule follows none in a shared directory.
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    const LinkFacts link = files_.symbolicLink(path_);
    if (link.target.empty()) return {};
    if (link.owner != board_.runningUser() && link.owner != kRoot) {
      return "it is a symbolic link of user " + std::to_string(link.owner) +
             "'s, which is not followed: make it a file, or a link of root's or of the user darvelo runs as";
    }
    path_ = link.target;
  }
  return "it is a symbolic link to a symbolic link, " + std::to_string(kMaxLinks) +
         " deep or more: make it a file, or a link to one";
}

Refusal DescriptionUpdate::notSettledSince(const FileFacts& read) const {
  if (shared_.empty()) return {};
  // No lease tells of another machine's writer there: the file must be as read, and unchanged for a while.
  const FileFacts now = board_.freshFacts(path_);
  if (!sameFileUnchanged(read, now)) return "it changed since the run read it";
  return notSettled(now, board_.now(), settleSeconds_, shared_, "replaced");
}

void DescriptionUpdate::tellKept(const std::vector<int>& lines, const std::string& why, bool lasting) {
  if (lasting) ++lasting_;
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

bool DescriptionUpdate::holds(const TextLines& theirs, int line) const {
  const Description& description = descriptions_.at(line);
  const std::size_t count = description.last - description.first + 1;
  for (std::size_t at = 0; at + count <= theirs.lines.size(); ++at) {
    std::size_t same = 0;
    while (same < count && theirs.lines[at + same].content == lines_.lines[description.first + same].content) ++same;
    if (same == count && (at + count == theirs.lines.size() || !continues(theirs.lines[at + count]))) return true;
  }
  return false;
}

DescriptionUpdate::Added DescriptionUpdate::addTo(const std::string& category, const std::vector<int>& lines,
                                                  const std::set<int>& earlier) {
  const std::string name = lastComponentOf(path_);
  const std::vector<std::string> names = namesakesOf(
      name, board_.namesIn(category), [&] { return board_.entryFacts(joinHostPath(category, name)).exists(); });
  if (names.size() > 1) {
    return {
        category + " holds " + joinedNames(names) + ", more than one of its name in some letter case: keep one of them",
        {},
        {}};
  }
  const std::string target = joinHostPath(category, names.empty() ? name : names.front());
  files_.removeLeftovers(target);
  Added added;
  std::string text;
  if (names.empty()) {
    for (const int line : lines) {
      if (earlier.count(line) != 0) {
        added.unheld.push_back(line);
      } else {
        text += descriptionBytes(line);
        added.writing.push_back(line);
      }
    }
    if (!text.empty()) added.refused = refusalOf(target, files_.append(target, text, true, noted_.permissions & 0666));
    return added;
  }
  const FileText there = files_.read(target);
  if (!there.problem.empty()) return {target + ": " + there.problem, {}, {}};
  // Lines added there would be lines added here, or show under each name.
  if (there.facts.sameFileAs(read_)) {
    return {target + " is the upload description file itself: give the category a description file of its own", {}, {}};
  }
  if (there.facts.links > 1) {
    return {target + ": " + namesText(there.facts.links) + ", and its lines would be under each: leave it one", {}, {}};
  }
  // A description there already was added by a run that ended before it
  // could take it out of the upload description file.
  const TextLines theirs = splitTextLines(there.bytes);
  for (const int line : lines) {
    if (holds(theirs, line)) continue;
    if (earlier.count(line) != 0) {
      added.unheld.push_back(line);
    } else {
      text += descriptionBytes(line);
      added.writing.push_back(line);
    }
  }
  if (text.empty()) return added;
  const std::string_view data = std::string_view(there.bytes).substr(0, theirs.dataEnd);
  if (theirs.dataEnd == there.bytes.size()) {
    added.refused = refusalOf(target, files_.append(target, std::string(lineEndBefore(data)) + text, false, 0));
    return added;
  }
  // Lines after a Ctrl-Z are hidden from every reader that stops there, as
  // DOS programs do: the lines go in before it, the file replaced whole.
  added.refused = refusalOf(target, files_.replace(target, there.facts,
                                                   std::string(data) + std::string(lineEndBefore(data)) + text +
                                                       there.bytes.substr(theirs.dataEnd)));
  return added;
}

std::optional<DescriptionUpdate::Unread> DescriptionUpdate::readUploadFile(
    const std::vector<int>& lines, const std::function<std::string(int)>& scanLine,
    const std::function<bool(const FileIdentity&)>& wasRead, bool movedNow) {
  if (notFollowed_) return Unread{notFollowed_.why(), true};
  if (!noted_.exists() || !wasRead({noted_.device, noted_.inode})) {
    return Unread{"it is not the file the run read (it was replaced or moved)", movedNow, true};
  }
  const FileText upload = files_.read(path_);
  if (!upload.problem.empty()) return Unread{upload.problem, movedNow};
  // Lines added since the scan (a caller's upload) stay, and the lines read
  // must still be there, unchanged; another file in its place keeps them all.
  if (!upload.facts.sameFileAs(noted_)) {
    return Unread{"it changed while the run read it (another file took its name)", movedNow, true};
  }
  if (upload.facts.links > 1) {
    return Unread{namesText(upload.facts.links) +
                      ", and a new file in its place would leave its old lines under the other: leave it one",
                  true};
  }
  read_ = upload.facts;
  bytes_ = upload.bytes;
  lines_ = splitTextLines(bytes_);
  descriptions_.clear();
  for (const int line : lines) {
    const std::size_t index = static_cast<std::size_t>(line) - 1;
    if (line < 1 || index >= lines_.lines.size() || asciiUpperCased(lines_.lines[index].content) != scanLine(line)) {
      return Unread{"line " + std::to_string(line) + " is not the line the run read", movedNow, true};
    }
    Description description{index, index};
    while (description.last + 1 < lines_.lines.size() && continues(lines_.lines[description.last + 1])) {
      ++description.last;
    }
    descriptions_[line] = description;
  }
  return std::nullopt;
}

void DescriptionUpdate::addMoved(const SortedLine& moved, const std::function<std::string(int)>& scanLine,
                                 const std::function<bool(const FileIdentity&)>& wasRead) {
  // What keeps the description out (of either file) is told once, by the
  // update at the run's end, which tries again and finds it there otherwise.
  if (path_.empty() || moved.sortedBefore) return;
  if (readUploadFile({moved.lineNumber}, scanLine, wasRead, true)) return;
  if (!addTo(moved.category, {moved.lineNumber}, {}).refused) added_.insert(moved.lineNumber);
}

void DescriptionUpdate::moveDescriptions(const std::vector<SortedLine>& sorted,
                                         const std::function<std::string(int)>& scanLine,
                                         const std::function<bool(const FileIdentity&)>& wasRead) {
  // What a replacement cut short left here goes first, lines to move or none.
  if (!path_.empty() && !notFollowed_) files_.removeLeftovers(path_);
  if (sorted.empty()) return;
  std::vector<int> all;
  bool movedNow = false;
  for (const SortedLine& line : sorted) {
    all.push_back(line.lineNumber);
    movedNow = movedNow || !line.sortedBefore;
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());

  // Lines that stay before any category took them stay for good when this
  // run moved their uploads: the next run finds those sorted.
  if (const std::optional<Unread> unread = readUploadFile(all, scanLine, wasRead, movedNow)) {
    // The descriptions that their moves added already are the next run's to take out.
    std::vector<int> added;
    std::vector<int> rest;
    for (const int line : all) (added_.count(line) != 0 ? added : rest).push_back(line);
    if (!rest.empty()) {
      tellKept(rest, unread->why + (unread->byHand ? ": " + std::string(kByHand) : std::string()), unread->lasting);
    }
    if (!added.empty()) {
      const bool lasting = unread->lasting && !unread->byHand;
      tellKept(added, unread->why + std::string(lasting ? kInCategoriesTillMended : kInCategories), lasting);
    }
    return;
  }

  // Each category's lines in the order of the file, the categories in the order met.
  std::vector<std::pair<std::string, std::vector<int>>> categories;
  std::map<std::string, std::set<int>> earlier;  // by category, the lines whose uploads an earlier run sorted
  for (const SortedLine& line : sorted) {
    auto it =
        std::find_if(categories.begin(), categories.end(), [&](const auto& c) { return c.first == line.category; });
    if (it == categories.end()) it = categories.insert(categories.end(), {line.category, {}});
    if (std::find(it->second.begin(), it->second.end(), line.lineNumber) == it->second.end()) {
      it->second.push_back(line.lineNumber);
    }
    if (line.sortedBefore) earlier[line.category].insert(line.lineNumber);
  }
  std::set<int> kept;
  std::set<int> unheld;
  for (auto& [category, lines] : categories) {
    std::sort(lines.begin(), lines.end());
    const Added added = addTo(category, lines, earlier[category]);
    if (added.refused) {
      // Those whose descriptions it holds (added by their moves) leave all the same.
      const std::vector<int>& staying = added.writing.empty() ? lines : added.writing;
      tellKept(staying, added.refused.why() + std::string(kOnceMended), true);
      kept.insert(staying.begin(), staying.end());
    }
    unheld.insert(added.unheld.begin(), added.unheld.end());
  }
  // A line that names an old file of the category, or whose upload was moved
  // by hand or by a run without --move-descriptions, is for the sysop to
  // look at: told once, in one line. It is no refusal of a file: the files
  // are as they should be.
  for (const int line : kept) unheld.erase(line);
  if (!unheld.empty()) {
    tellKept(std::vector<int>(unheld.begin(), unheld.end()),
             "their uploads are in their categories since an earlier run, whose description files do not hold them: "
             "copy them there by hand (a run then takes them out of here), or take them out",
             false);
    kept.insert(unheld.begin(), unheld.end());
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
  Refusal refused = notSettledSince(read_);
  if (!refused) refused = files_.replace(path_, read_, rest);
  if (refused) {
    // Without the rights to a lease no run like this one ever replaces it.
    const Writers writers = board_.writersOf(path_);
    const bool lasting = writers == Writers::kNoLeaseRights || writers == Writers::kNoLeases;
    tellKept(leaving, refused.why() + std::string(lasting ? kInCategoriesTillMended : kInCategories), lasting);
  }
}

void DescriptionUpdate::tellRefusal() {
  if (path_.empty()) return;
  Refusal refused = notFollowed_;
  if (!refused) refused = notSettledSince(noted_);
  if (!refused && noted_.links > 1) {
    refused = namesText(noted_.links) +
              ", and a new file in its place would leave its old lines under the other: leave it one";
  }
  if (!refused) refused = files_.replaceWouldRefuse(path_);
  if (refused) {
    errors_.write(diagnosticLine(
                      shown_ + ": --move-descriptions would leave the lines of sorted uploads in it: " + refused.why()),
                  CallPlace::current());
    errors_.flush();
  }
}

}  // namespace darvelo
