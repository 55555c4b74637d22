#include "cmd/commands.h"

#include <memory>
#include <string_view>
#include <variant>

#include "cmd/temporary_name.h"

namespace darvelo {

namespace {

// The host's own wording for the refusals that the commands find themselves.
constexpr std::string_view kNoSuchFile = "No such file or directory";
constexpr std::string_view kIsDirectory = "Is a directory";
constexpr std::string_view kNotDirectory = "Not a directory";
constexpr std::string_view kNotRegular = "Not a regular file";
constexpr std::string_view kFileExists = "File exists";
constexpr std::string_view kSameFile = "Source and destination are the same file";
constexpr std::string_view kSourceChanged = "Source changed while it was being copied";
constexpr std::string_view kNoWorkingDirectory = "The working directory cannot be found";

// A temporary name is tried with serial numbers 1 to this one.
constexpr int kMaxTemporarySerial = 1000;

int fail(std::ostream& errors, Verb verb, std::string_view path, std::string_view reason) {
  errors << "darvelo-cmd: " << verbName(verb) << ": " << path << ": " << reason << '\n';
  return 1;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool endsWithSeparator(std::string_view path) { return !path.empty() && isSeparator(path.back()); }

// A host path split into its directory and its last component.
struct Entry {
  std::string directory;
  std::string name;
};

Entry splitHostPath(const std::string& hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return {".", hostPath};
  return {slash == 0 ? "/" : hostPath.substr(0, slash), hostPath.substr(slash + 1)};
}

std::string joinHostPath(const std::string& directory, const std::string& name) {
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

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

// Whether `entry` may be created: nothing of its name, nor of its name in
// another letter case, is in its directory, and it is not the source itself.
bool nameIsFree(const Entry& entry, const FileFacts& source, const FileOps& ops, std::string* reason) {
  FileFacts existing;
  std::string ignored;
  if (ops.entryFacts(joinHostPath(entry.directory, entry.name), &existing, &ignored)) {
    const bool same = existing.device == source.device && existing.inode == source.inode;
    *reason = same ? kSameFile : kFileExists;
    return false;
  }
  for (const std::string& name : ops.namesIn(entry.directory)) {
    if (equalsIgnoringCase(name, entry.name)) {
      *reason = kFileExists;
      return false;
    }
  }
  return true;
}

// Removes the abandoned temporaries of earlier copies from `directory`; an
// entry that cannot be removed stays, the copy goes on.
void removeAbandonedTemporaries(const std::string& directory, FileOps& ops) {
  for (const std::string& name : ops.namesIn(directory)) {
    const std::optional<int> owner = temporaryOwner(name);
    if (!owner) continue;
    FileFacts facts;
    std::string reason;
    if (!ops.entryFacts(joinHostPath(directory, name), &facts, &reason)) continue;
    if (isAbandoned(*owner, facts, ops.processId(), ops.process(*owner))) {
      ops.removeEntry(directory, name, &reason);
    }
  }
}

// Creates this process's temporary in `directory` under the first free name.
std::unique_ptr<TemporaryFile> createOwnTemporary(const std::string& directory, FileOps& ops,
                                                  std::string* reason) {
  for (int serial = 1; serial <= kMaxTemporarySerial; ++serial) {
    const std::string name = temporaryName(ops.processId(), serial);
    FileFacts facts;
    std::string ignored;
    if (ops.entryFacts(joinHostPath(directory, name), &facts, &ignored)) continue;
    return ops.createTemporary(directory, name, reason);
  }
  *reason = kFileExists;
  return nullptr;
}

bool sameContentFacts(const FileFacts& a, const FileFacts& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified == b.modified;
}

}  // namespace

int copyCommand(const std::string& sourcePath, const std::string& destinationPath, FileOps& ops,
                std::ostream& errors) {
  const std::string workingDirectory = ops.workingDirectory();
  if (workingDirectory.empty()) return fail(errors, Verb::kCopy, sourcePath, kNoWorkingDirectory);

  const HostPath source = resolveHostPath(sourcePath, workingDirectory, ops);
  if (source.lookup != Lookup::kFound) return fail(errors, Verb::kCopy, sourcePath, kNoSuchFile);
  std::string reason;
  const std::unique_ptr<SourceFile> input = ops.openSource(source.path, &reason);
  if (!input) return fail(errors, Verb::kCopy, sourcePath, reason);

  Target target;
  const HostPath destination = resolveHostPath(destinationPath, workingDirectory, ops);
  if (!findTarget(destinationPath, sourcePath, destination, source.path, ops, &target, &reason) ||
      !nameIsFree(target.entry, input->facts(), ops, &reason)) {
    return fail(errors, Verb::kCopy, target.shown, reason);
  }

  removeAbandonedTemporaries(target.entry.directory, ops);
  const std::unique_ptr<TemporaryFile> copy = createOwnTemporary(target.entry.directory, ops, &reason);
  if (!copy || !copy->fillFrom(*input, &reason)) return fail(errors, Verb::kCopy, target.shown, reason);

  FileFacts now;
  if (!input->factsNow(&now, &reason)) return fail(errors, Verb::kCopy, sourcePath, reason);
  if (!sameContentFacts(now, input->facts())) return fail(errors, Verb::kCopy, sourcePath, kSourceChanged);

  if (!copy->seal(input->facts(), &reason) || !copy->publish(target.entry.name, &reason)) {
    return fail(errors, Verb::kCopy, target.shown, reason);
  }
  return 0;
}

int delCommand(const std::string& path, FileOps& ops, std::ostream& errors) {
  const std::string workingDirectory = ops.workingDirectory();
  if (workingDirectory.empty()) return fail(errors, Verb::kDel, path, kNoWorkingDirectory);

  const HostPath found = resolveHostPath(path, workingDirectory, ops);
  if (found.lookup != Lookup::kFound) return fail(errors, Verb::kDel, path, kNoSuchFile);
  const EntryKind kind = ops.kindOf(found.path);
  if (kind == EntryKind::kDirectory) return fail(errors, Verb::kDel, path, kIsDirectory);
  if (kind != EntryKind::kRegularFile) return fail(errors, Verb::kDel, path, kind == EntryKind::kNone ? kNoSuchFile : kNotRegular);

  const Entry entry = splitHostPath(found.path);
  std::string reason;
  if (!ops.removeEntry(entry.directory, entry.name, &reason) ||
      !ops.syncDirectory(entry.directory, &reason)) {
    return fail(errors, Verb::kDel, path, reason);
  }
  return 0;
}

int runInterpreter(const std::vector<std::string>& arguments, FileOps& ops, std::ostream& errors) {
  const auto parsed = parseArguments(arguments);
  if (const auto* problem = std::get_if<UsageProblem>(&parsed)) {
    errors << "darvelo-cmd: " << problem->text << '\n';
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
