#include "cmd/commands.h"

#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "base/ascii.h"
#include "cmd/copy_record.h"

namespace darvelo {

namespace {

// The host's own wording for the refusals that the commands find themselves.
constexpr std::string_view kNoSuchFile = "No such file or directory";
constexpr std::string_view kNotDirectory = "Not a directory";
constexpr std::string_view kFileExists = "File exists";
constexpr std::string_view kSameFile = "Source and destination are the same file";
constexpr std::string_view kSourceChanged = "Source changed while it was being copied";
constexpr std::string_view kNoWorkingDirectory = "The working directory cannot be found";
constexpr std::string_view kOpenedForWriting = "Opened for writing while it was being copied";
constexpr std::string_view kRecordUnreadable = "The record of its copy cannot be read";
constexpr std::string_view kNotTheCopiedFile = "Not the file that was copied";
constexpr std::string_view kChangedSinceCopied = "Changed since it was copied";
// The note of a copy that finds its bytes already in place.
constexpr std::string_view kAlreadyCopied = "Already holds the same bytes; nothing was copied";

// Adds the line "darvelo-cmd: COMMAND: PATH: REASON" to `errors`.
void errorLine(std::string& errors, Verb verb, std::string_view path, std::string_view reason) {
  errors.append("darvelo-cmd: ").append(verbName(verb)).append(": ").append(path).append(": ").append(reason);
  errors.push_back('\n');
}

int fail(std::string& errors, Verb verb, std::string_view path, std::string_view reason) {
  errorLine(errors, verb, path, reason);
  return 1;
}

bool endsWithSeparator(std::string_view path) { return !path.empty() && isPathSeparator(path.back()); }

// A host path split into its directory and its last component.
struct Entry {
  std::string directory;
  std::string name;
};

Entry splitHostPath(const std::string& hostPath) { return {parentOfHostPath(hostPath), lastComponentOf(hostPath)}; }

// `written` (a directory as the command wrote it) and `name`, joined by the
// kind of separator the command text uses: that of `written`, else that of
// `other` (the source as written), else `\`.
std::string joinWritten(const std::string& written, const std::string& other, const std::string& name) {
  if (endsWithSeparator(written)) return written + name;
  auto separatorIn = [](const std::string& text) -> char {
    const std::size_t last = text.find_last_of("\\/");
    return last == std::string::npos ? '\0' : text[last];
  };
  char separator = separatorIn(written);
  if (separator == '\0') separator = separatorIn(other);
  return written + (separator == '\0' ? '\\' : separator) + name;
}

// Where a copy goes: the entry to create and the path that failure lines name.
struct Target {
  Entry entry;
  std::string shown;
};

// Finds the copy's target for destination `written`, resolved to `destination`,
// for the source written `sourceWritten` at host path `sourcePath`; false and
// the reason otherwise.
bool findTarget(const std::string& written, const std::string& sourceWritten, const HostPath& destination,
                const std::string& sourcePath,
                const FileOps& ops, Target* target, std::string* reason) {
  target->shown = written;
  if (destination.lookup == Lookup::kDirectoryMissing) {
    *reason = kNoSuchFile;
    return false;
  }
  const bool found = destination.lookup == Lookup::kFound;
  const EntryKind kind = found ? ops.kindOf(destination.path) : EntryKind::kNone;
  if (kind == EntryKind::kDirectory) {
    target->entry = {destination.path, splitHostPath(sourcePath).name};
    target->shown = joinWritten(written, sourceWritten, target->entry.name);
    return true;
  }
  if (endsWithSeparator(written)) {
    *reason = found ? kNotDirectory : kNoSuchFile;
    return false;
  }
  target->entry = splitHostPath(destination.path);
  if (target->entry.name.empty() || target->entry.name == "." || target->entry.name == "..") {
    *reason = kNoSuchFile;
    return false;
  }
  return true;
}

// What the directory of `entry` already holds under its name in any letter
// case: nothing, the source itself, only regular files with the source's
// bytes (a copy made before, whose del never ran), or something else.
enum class Occupant { kNone, kSource, kSameBytes, kOther };

// The occupant of `entry`'s name for a copy of `source`, and the host paths
// of the entries that hold the name in `*paths`.
Occupant occupantOf(const Entry& entry, const SourceFile& source, FileOps& ops, std::vector<std::string>* paths) {
  FileFacts facts;
  std::string ignored;
  const std::string exact = joinHostPath(entry.directory, entry.name);
  if (ops.entryFacts(exact, &facts, &ignored)) paths->push_back(exact);
  for (const std::string& name : ops.namesIn(entry.directory)) {
    if (name != entry.name && equalsIgnoringCase(name, entry.name)) {
      paths->push_back(joinHostPath(entry.directory, name));
    }
  }
  if (paths->empty()) return Occupant::kNone;
  bool allSame = true;
  for (const std::string& path : *paths) {
    if (!ops.entryFacts(path, &facts, &ignored)) return Occupant::kOther;  // gone meanwhile: not ours to judge
    if (facts.device == source.facts().device && facts.inode == source.facts().inode) return Occupant::kSource;
    // A file that cannot be compared is not known to be the same.
    bool same = false;
    allSame = allSame && ops.holdsSameBytes(path, source, &same, &ignored) && same;
  }
  return allSame ? Occupant::kSameBytes : Occupant::kOther;
}

// Whether the source's bytes are still those that were read: the same file,
// unchanged, that no other process has opened for writing meanwhile; the
// facts it ends with in `*now`, or the reason otherwise.
bool sourceStayedStill(const SourceFile& input, FileFacts* now, std::string* reason) {
  if (!input.factsNow(now, reason)) return false;
  if (!input.unopenedForWriting()) {
    *reason = kOpenedForWriting;
    return false;
  }
  if (!sameFileUnchanged(input.facts(), *now)) {
    *reason = kSourceChanged;
    return false;
  }
  return true;
}

// Records that host path `path` was copied with `facts`; 0, or 1 with a line.
int recordCopy(CopyRecords& records, const std::string& path, const FileFacts& facts, const FileOps& ops,
               std::string& errors) {
  std::string reason;
  if (!records.write(recordName(path), formatRecord(path, facts), &reason)) {
    return fail(errors, Verb::kCopy, ops.recordsLocation(), reason);
  }
  return 0;
}

// A copy whose target already holds the source's bytes: the copy is made
// already (a move stopped between its copy and its del); it is synced and
// recorded so that the del then runs.
int finishEarlierCopy(const Target& target, const std::vector<std::string>& copies, const SourceFile& input,
                      const std::string& sourcePath, const std::string& sourceHostPath, CopyRecords& records,
                      FileOps& ops, std::string& errors) {
  std::string reason;
  FileFacts now;
  if (!sourceStayedStill(input, &now, &reason)) return fail(errors, Verb::kCopy, sourcePath, reason);
  for (const std::string& copy : copies) {
    if (!ops.syncFile(copy, &reason)) return fail(errors, Verb::kCopy, target.shown, reason);
  }
  if (!ops.syncDirectory(target.entry.directory, &reason)) return fail(errors, Verb::kCopy, target.shown, reason);
  if (recordCopy(records, sourceHostPath, now, ops, errors) != 0) return 1;
  errorLine(errors, Verb::kCopy, target.shown, kAlreadyCopied);
  return 0;
}

}  // namespace

int copyCommand(const std::string& sourcePath, const std::string& destinationPath, FileOps& ops,
                std::string& errors) {
  const std::string workingDirectory = ops.workingDirectory();
  if (workingDirectory.empty()) return fail(errors, Verb::kCopy, sourcePath, kNoWorkingDirectory);

  const HostPath source = resolveHostPath(sourcePath, workingDirectory, ops);
  if (source.lookup != Lookup::kFound) return fail(errors, Verb::kCopy, sourcePath, kNoSuchFile);
  std::string reason;
  const std::unique_ptr<SourceFile> input = ops.openSource(source.path, &reason);
  if (!input) return fail(errors, Verb::kCopy, sourcePath, reason);
  const std::unique_ptr<CopyRecords> records = ops.openRecords(&reason);
  if (!records) return fail(errors, Verb::kCopy, ops.recordsLocation(), reason);

  Target target;
  const HostPath destination = resolveHostPath(destinationPath, workingDirectory, ops);
  if (!findTarget(destinationPath, sourcePath, destination, source.path, ops, &target, &reason)) {
    return fail(errors, Verb::kCopy, target.shown, reason);
  }
  std::vector<std::string> occupants;
  switch (occupantOf(target.entry, *input, ops, &occupants)) {
    case Occupant::kNone:
      break;
    case Occupant::kSource:
      return fail(errors, Verb::kCopy, target.shown, kSameFile);
    case Occupant::kSameBytes:
      return finishEarlierCopy(target, occupants, *input, sourcePath, source.path, *records, ops, errors);
    case Occupant::kOther:
      return fail(errors, Verb::kCopy, target.shown, kFileExists);
  }

  const std::unique_ptr<NewFile> copy = ops.createNewFile(target.entry.directory, &reason);
  if (!copy || !copy->fillFrom(*input, &reason) || !copy->seal(input->facts(), &reason)) {
    return fail(errors, Verb::kCopy, target.shown, reason);
  }
  FileFacts now;
  if (!sourceStayedStill(*input, &now, &reason)) return fail(errors, Verb::kCopy, sourcePath, reason);
  if (!copy->publish(target.entry.name, &reason)) return fail(errors, Verb::kCopy, target.shown, reason);
  return recordCopy(*records, source.path, now, ops, errors);
}

int delCommand(const std::string& path, FileOps& ops, std::string& errors) {
  const std::string workingDirectory = ops.workingDirectory();
  if (workingDirectory.empty()) return fail(errors, Verb::kDel, path, kNoWorkingDirectory);

  const HostPath found = resolveHostPath(path, workingDirectory, ops);
  if (found.lookup != Lookup::kFound) return fail(errors, Verb::kDel, path, kNoSuchFile);
  const Entry entry = splitHostPath(found.path);
  std::string reason;
  const std::unique_ptr<RemovableFile> file = ops.openForRemoval(entry.directory, entry.name, &reason);
  if (!file) return fail(errors, Verb::kDel, path, reason);
  const std::unique_ptr<CopyRecords> records = ops.openRecords(&reason);
  if (!records) return fail(errors, Verb::kDel, ops.recordsLocation(), reason);

  // When a copy of this path recorded what it copied, only that file, as it
  // was then, may go: bytes written to it since are in no copy.
  const std::string name = recordName(found.path);
  std::optional<std::string> bytes;
  if (!records->read(name, &bytes, &reason)) return fail(errors, Verb::kDel, ops.recordsLocation(), reason);
  if (bytes) {
    const std::optional<CopyRecord> record = parseRecord(*bytes);
    if (!record) return fail(errors, Verb::kDel, path, kRecordUnreadable);
    const FileFacts& now = file->facts();
    if (record->path != found.path || record->facts.device != now.device || record->facts.inode != now.inode) {
      return fail(errors, Verb::kDel, path, kNotTheCopiedFile);
    }
    if (!sameFileUnchanged(record->facts, now)) return fail(errors, Verb::kDel, path, kChangedSinceCopied);
  }
  if (!file->remove(&reason)) return fail(errors, Verb::kDel, path, reason);
  if (bytes) records->forget(name);
  return 0;
}

int runInterpreter(const std::vector<std::string>& arguments, FileOps& ops, std::string& errors) {
  const auto parsed = parseArguments(arguments);
  if (const auto* problem = std::get_if<UsageProblem>(&parsed)) {
    errors.append("darvelo-cmd: ").append(problem->text).push_back('\n');
    return 1;
  }
  const CommandLine& command = std::get<CommandLine>(parsed);
  switch (command.verb) {
    case Verb::kCopy:
      return copyCommand(command.paths[0], command.paths[1], ops, errors);
    case Verb::kDel:
      return delCommand(command.paths[0], ops, errors);
  }
  return 1;
}

}  // namespace darvelo
