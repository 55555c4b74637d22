#include "cmd/commands.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "base/ascii.h"
#include "base/caret_form.h"
#include "cmd/copy_record.h"
#include "cmd/hidden_name.h"
#include "textio/refusal.h"

namespace darvelo {

namespace {

// The host's own wording for the refusals that the commands find themselves.
constexpr char kNoSuchFile[] = "No such file or directory";
constexpr char kNotDirectory[] = "Not a directory";
constexpr char kFileExists[] = "File exists";
constexpr char kSameFile[] = "Source and destination are the same file";
constexpr char kSourceChanged[] = "Source changed while it was being copied";
constexpr char kNoWorkingDirectory[] = "The working directory cannot be found";
constexpr char kOpenedForWriting[] = "Opened for writing while it was being copied";
constexpr char kRecordUnreadable[] = "The record of its copy cannot be read";
constexpr char kNotTheCopiedFile[] = "Not the file that was copied";
constexpr char kChangedSinceCopied[] = "Changed since it was copied";
constexpr char kNoRecord[] = "No copy of it was recorded";
constexpr char kCopyNotInPlace[] = "Its copy is no longer in place";
constexpr char kCopyHoldsOtherBytes[] = "Its copy does not hold its bytes";
constexpr char kNotOurCopy[] = "File exists, with the same bytes, but no copy of this source made it";
constexpr char kReservedName[] = "The name is kept for darvelo-cmd's own new files";
// The note of a copy that finds its bytes already in place.
constexpr char kAlreadyCopied[] = "Already holds the same bytes; nothing was copied";

// Adds the line "darvelo-cmd: COMMAND: PATH: REASON" to `errors`.
void errorLine(std::string& errors, Verb verb, std::string_view path, std::string_view reason) {
  errors += companionLine(std::string(verbName(verb)).append(": ").append(path).append(": ").append(reason));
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
// for the source written `sourceWritten` at host path `sourcePath`: none, or
// why there is none (`target->shown` is then the path that the line names).
Refusal findTarget(const std::string& written, const std::string& sourceWritten, const HostPath& destination,
                   const std::string& sourcePath, const FileOps& ops, Target* target) {
  target->shown = written;
  if (destination.lookup == Lookup::kDirectoryMissing) return kNoSuchFile;
  const bool found = destination.lookup == Lookup::kFound;
  const EntryKind kind = found ? ops.kindOf(destination.path) : EntryKind::kNone;
  if (kind == EntryKind::kDirectory) {
    target->entry = {destination.path, splitHostPath(sourcePath).name};
    target->shown = joinWritten(written, sourceWritten, target->entry.name);
    return {};
  }
  if (endsWithSeparator(written)) return found ? kNotDirectory : kNoSuchFile;
  target->entry = splitHostPath(destination.path);
  if (target->entry.name.empty() || target->entry.name == "." || target->entry.name == "..") return kNoSuchFile;
  return {};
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
  // The entries of the name in any letter case, found as darvelo's own checks find them.
  for (const std::string& name : namesakesOf(entry.name, ops.namesIn(entry.directory))) {
    if (name != entry.name) paths->push_back(joinHostPath(entry.directory, name));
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

// Whether the source's bytes are no longer those that were read: none when
// it is the same file, unchanged, that no other process has opened for
// writing meanwhile, with the facts it ends with in `*now`; why not otherwise.
Refusal sourceChanged(const SourceFile& input, FileFacts* now) {
  std::string reason;
  if (!input.factsNow(now, &reason)) return reason;
  if (!input.unopenedForWriting()) return kOpenedForWriting;
  if (!sameFileUnchanged(input.facts(), *now)) return kSourceChanged;
  return {};
}

// A record of the copy store and the name it has there.
struct NamedRecord {
  std::string name;
  CopyRecord record;
};

// The records of host path `path` that can be understood, in `*found`, and
// whether one of its name could not be (`*unreadable`); false and the reason
// when the records cannot be read.
bool recordsOf(const CopyRecords& records, const std::string& path, std::vector<NamedRecord>* found, bool* unreadable,
               std::string* reason) {
  const std::string key = recordName(path);
  std::vector<std::string> names;
  for (const std::string& name : records.names()) {
    if (isRecordNameOf(name, key)) names.push_back(name);
  }
  names.push_back(key);  // where a host keeps one record a key, under the key
  *unreadable = false;
  for (const std::string& name : names) {
    std::optional<std::string> bytes;
    if (!records.read(name, &bytes, reason)) return false;
    if (!bytes) continue;
    std::optional<CopyRecord> record = parseRecord(*bytes);
    if (!record) {
      *unreadable = true;
    } else if (record->path == path) {  // not another path of the same key
      found->push_back({name, std::move(*record)});
    }
  }
  return true;
}

// Writes `record` under `*name` (made new when empty); 0, or 1 with a line.
int keepRecord(CopyRecords& records, const CopyRecord& record, std::string* name, const FileOps& ops,
               std::string& errors) {
  std::string reason;
  const bool kept = name->empty() ? records.create(recordName(record.path), formatRecord(record), name, &reason)
                                  : records.write(*name, formatRecord(record), &reason);
  if (!kept) return fail(errors, Verb::kCopy, ops.recordsLocation(), reason);
  return 0;
}

// Forgets the records of the sources in directory `directory` that are gone
// (removed, or another file in their place): a del that ran and was cut
// before it forgot its record, or a source removed by hand. The directory is
// the one the command works in, so it is there: a board on a share that is
// not mounted now keeps its records.
void forgetRecordsOfGoneSources(CopyRecords& records, const std::string& directory, const FileOps& ops) {
  // Where a remount renumbers the files, one still at the path may be the
  // source: its bytes decide at the del.
  const bool numbersLast = ops.inodeNumbersLast(directory);
  for (const std::string& name : records.names()) {
    std::optional<std::string> bytes;
    std::string reason;
    if (!isRecordName(name) || !records.read(name, &bytes, &reason) || !bytes) continue;
    const std::optional<CopyRecord> record = parseRecord(*bytes);
    if (!record || parentOfHostPath(record->path) != directory) continue;
    FileFacts now;
    if (!ops.entryFacts(record->path, &now, &reason) || now.kind != EntryKind::kRegularFile ||
        (numbersLast && now.inode != record->facts.inode)) {
      records.forget(name);
    }
  }
}

// Whether the files of `record` are known by their inode numbers: the file
// systems of both keep them across a remount. Otherwise a record matches by
// what a remount keeps, which anyone who may write there can give a file,
// and so only together with the copy's bytes (cmd/copy_record.h).
bool knownByInode(const CopyRecord& record, const FileOps& ops) {
  return ops.inodeNumbersLast(parentOfHostPath(record.path)) && ops.inodeNumbersLast(parentOfHostPath(record.copyPath));
}

// Whether `now` is the source that `recorded` describes but for its change
// time, which the rename to a held upload's hidden name changed.
bool sameHeldUpload(const FileFacts& recorded, const FileFacts& now) {
  FileFacts renamed = now;
  renamed.changed = recorded.changed;
  return sameSourceUnchanged(recorded, renamed);
}

// Whether the upload held as `held` in `directory`, found by `record`, is in
// its copy: the copy in place, with its very bytes, compared while no one
// holds the upload open for writing.
bool heldUploadIsInItsCopy(const std::string& directory, const std::string& held, const CopyRecord& record,
                           FileOps& ops) {
  std::string reason;
  const std::unique_ptr<SourceFile> upload = ops.openSource(joinHostPath(directory, held), &reason);
  FileFacts copy;
  FileFacts now;
  bool same = false;
  return upload && sameHeldUpload(record.facts, upload->facts()) && ops.entryFacts(record.copyPath, &copy, &reason) &&
         sameCopy(record, copy) && ops.holdsSameBytes(record.copyPath, *upload, &same, &reason) && same &&
         !sourceChanged(*upload, &now);
}

// Finishes, in directory `directory`, each del that a kill or a power cut
// ended while it held its upload under a hidden name (textio/held_upload_name.h),
// before it could remove it or give it its name back. The record of its copy
// finds it: a regular file of the recorded inode. One that is in its copy
// (unchanged since it was recorded, but for the change time that the rename
// gave it) is removed, as its del would have, and its record forgotten; any
// other (written to by a process that had it open, or whose copy is gone) is
// given its name back, never replacing an entry (one whose name was taken
// stays held), for a later copy to compare again. No other held name is
// touched. The host paths of the uploads removed.
std::vector<std::string> finishHeldDels(const std::string& directory, FileOps& ops) {
  std::vector<std::string> held;
  for (std::string& name : ops.namesIn(directory)) {
    if (isHeldUploadName(name)) held.push_back(std::move(name));
  }
  std::vector<std::string> removed;
  if (held.empty()) return removed;
  std::string reason;
  const std::unique_ptr<CopyRecords> records = ops.openRecords(&reason);
  if (!records) return removed;
  // The records of this directory's sources; an older one may name a reused inode.
  std::vector<NamedRecord> recorded;
  for (const std::string& name : records->names()) {
    std::optional<std::string> bytes;
    if (!isRecordName(name) || !records->read(name, &bytes, &reason) || !bytes) continue;
    std::optional<CopyRecord> record = parseRecord(*bytes);
    if (record && parentOfHostPath(record->path) == directory) recorded.push_back({name, std::move(*record)});
  }
  for (const std::string& hidden : held) {
    FileFacts facts;
    if (!ops.entryFacts(joinHostPath(directory, hidden), &facts, &reason) || facts.kind != EntryKind::kRegularFile) {
      continue;
    }
    const NamedRecord* back = nullptr;  // whose name it takes back: the one it is unchanged for, else any
    bool finished = false;
    for (const NamedRecord& named : recorded) {
      if (named.record.facts.inode != facts.inode) continue;
      if (back == nullptr || sameHeldUpload(named.record.facts, facts)) back = &named;
      if (!heldUploadIsInItsCopy(directory, hidden, named.record, ops)) continue;
      const std::unique_ptr<RemovableFile> file = ops.openForRemoval(directory, hidden, &reason);
      finished = file && sameHeldUpload(named.record.facts, file->facts()) && file->remove(&reason);
      if (finished) {
        records->forget(named.name);
        removed.push_back(named.record.path);
      }
      break;
    }
    if (!finished && back != nullptr) ops.putBack(directory, hidden, lastComponentOf(back->record.path), &reason);
  }
  return removed;
}

// Whether the file of `now`, found by a path whose copy `record` describes,
// may be removed: none, or why not. Only the file that the copy copied, as it
// was then, may go, and only while that copy is in place: bytes written to it
// since are in no copy, and a file that no copy recorded (another one that
// the path finds now, in another letter case) is in none either. Where a
// file is not known by its inode, the copy must hold the bytes of `held`, the
// file of `now` opened for reading.
Refusal refuseRemoval(const CopyRecord& record, const FileFacts& now, const SourceFile* held, FileOps& ops) {
  const bool sourceLast = ops.inodeNumbersLast(parentOfHostPath(record.path));
  const bool copyLast = ops.inodeNumbersLast(parentOfHostPath(record.copyPath));
  if (sourceLast && record.facts.inode != now.inode) return kNotTheCopiedFile;
  if (!sameSourceUnchanged(record.facts, now, sourceLast)) return kChangedSinceCopied;
  FileFacts copy;
  std::string ignored;
  if (!ops.entryFacts(record.copyPath, &copy, &ignored) || !sameCopy(record, copy, copyLast)) return kCopyNotInPlace;
  if (sourceLast && copyLast) return {};
  bool same = false;
  if (held == nullptr || !ops.holdsSameBytes(record.copyPath, *held, &same, &ignored) || !same) {
    return kCopyHoldsOtherBytes;
  }
  return {};
}

// Of the records of one path, the one that lets the file of `now` go, in
// `*chosen`; none, or the refusal of the record that comes nearest (a copy
// of other bytes before a copy not in place, before a changed source).
Refusal chooseRecord(const std::vector<NamedRecord>& found, bool unreadable, const FileFacts& now,
                     const SourceFile* held, FileOps& ops, const NamedRecord** chosen) {
  static constexpr const char* kNearestFirst[] = {kCopyHoldsOtherBytes, kCopyNotInPlace, kChangedSinceCopied,
                                                  kNotTheCopiedFile};
  Refusal nearest = unreadable ? Refusal(kRecordUnreadable) : Refusal(kNoRecord);
  std::size_t nearestRank = std::size(kNearestFirst);
  for (const NamedRecord& named : found) {
    const Refusal refused = refuseRemoval(named.record, now, held, ops);
    if (!refused) {
      *chosen = &named;
      return {};
    }
    for (std::size_t rank = 0; rank < nearestRank; ++rank) {
      if (refused.why() == kNearestFirst[rank]) {
        nearest = refused;
        nearestRank = rank;
      }
    }
  }
  return nearest;
}

// A copy whose target already holds the source's bytes in `copies`: it is a
// copy made already (a move stopped between its copy and its del) only when
// it is the one entry of the name, a record of the source says that a copy
// made this very file there, and no one holds it open for writing. It is
// then synced and its record made again with the source as it is now, so
// that the del runs; anything else is a name taken. Where a remount
// renumbers the target's files, the record must name the source's size and
// modification time too, and the bytes are compared again once the copy is
// held against writers: they, not the facts, show it to be this copy.
int finishEarlierCopy(const Target& target, const std::vector<std::string>& copies, const SourceFile& input,
                      const std::string& sourcePath, const std::string& sourceHostPath, CopyRecords& records,
                      FileOps& ops, std::string& errors) {
  std::string reason;
  std::vector<NamedRecord> found;
  bool unreadable = false;
  if (!recordsOf(records, sourceHostPath, &found, &unreadable, &reason)) {
    return fail(errors, Verb::kCopy, ops.recordsLocation(), reason);
  }
  FileFacts facts;
  if (copies.size() != 1 || !ops.entryFacts(copies.front(), &facts, &reason)) {
    return fail(errors, Verb::kCopy, target.shown, kNotOurCopy);
  }
  const bool numbersLast = ops.inodeNumbersLast(target.entry.directory);
  const auto ours = std::find_if(found.begin(), found.end(), [&](const NamedRecord& named) {
    return named.record.copyPath == copies.front() && sameCopy(named.record, facts, numbersLast) &&
           (numbersLast || sameSourceUnchanged(named.record.facts, input.facts(), false));
  });
  if (ours == found.end()) return fail(errors, Verb::kCopy, target.shown, kNotOurCopy);
  // Synced, then held open under a lease (on Windows: shared for reading
  // only, which keeps the handle that a sync needs out) while it is checked
  // and recorded: a writer that has it open now is refused, and one that
  // wrote to it since it was recorded changed its facts.
  if (!ops.syncFile(copies.front(), &reason)) return fail(errors, Verb::kCopy, target.shown, reason);
  const std::unique_ptr<SourceFile> copy = ops.openSource(copies.front(), &reason);
  if (!copy) return fail(errors, Verb::kCopy, target.shown, reason);
  if (!sameCopy(ours->record, copy->facts(), numbersLast)) return fail(errors, Verb::kCopy, target.shown, kNotOurCopy);
  if (!numbersLast) {
    bool same = false;
    if (!ops.holdsSameBytes(copies.front(), input, &same, &reason)) {
      return fail(errors, Verb::kCopy, target.shown, reason);
    }
    if (!same) return fail(errors, Verb::kCopy, target.shown, kNotOurCopy);
  }
  FileFacts now;
  if (const Refusal changed = sourceChanged(input, &now)) return fail(errors, Verb::kCopy, sourcePath, changed.why());
  if (!ops.syncDirectory(target.entry.directory, &reason)) return fail(errors, Verb::kCopy, target.shown, reason);
  std::string name = ours->name;
  if (keepRecord(records, {sourceHostPath, now, copies.front(), copy->facts(), true}, &name, ops, errors) != 0) {
    return 1;
  }
  errorLine(errors, Verb::kCopy, target.shown, kAlreadyCopied);
  return 0;
}

}  // namespace

std::string companionLine(std::string_view text) {
  // The names it quotes are a caller's: their control bytes in caret form, as darvelo's own lines write them.
  std::string line = "darvelo-cmd: ";
  line.append(caretForm(text)).push_back('\n');
  return line;
}

int copyCommand(const std::string& sourcePath, const std::string& destinationPath, FileOps& ops, std::string& errors) {
  if (ops.workingDirectory().empty()) return fail(errors, Verb::kCopy, sourcePath, kNoWorkingDirectory);

  HostPath source = ops.resolve(sourcePath);
  // The dels of the source's directory cut short while they held their uploads: finished before its check.
  if (source.lookup != Lookup::kDirectoryMissing) {
    finishHeldDels(parentOfHostPath(source.path), ops);
    if (source.lookup == Lookup::kLastMissing) source = ops.resolve(sourcePath);  // it may have its name back
  }
  if (source.lookup != Lookup::kFound) return fail(errors, Verb::kCopy, sourcePath, kNoSuchFile);
  std::string reason;
  const std::unique_ptr<SourceFile> input = ops.openSource(source.path, &reason);
  if (!input) return fail(errors, Verb::kCopy, sourcePath, reason);
  const std::unique_ptr<CopyRecords> records = ops.openRecords(&reason);
  if (!records) return fail(errors, Verb::kCopy, ops.recordsLocation(), reason);
  forgetRecordsOfGoneSources(*records, parentOfHostPath(source.path), ops);

  Target target;
  const HostPath destination = ops.resolve(destinationPath);
  if (const Refusal refused = findTarget(destinationPath, sourcePath, destination, source.path, ops, &target)) {
    return fail(errors, Verb::kCopy, target.shown, refused.why());
  }
  // Such a name would be taken for one that a copy left behind.
  if (isHiddenNewFileName(target.entry.name)) return fail(errors, Verb::kCopy, target.shown, kReservedName);
  ops.removeLeftovers(target.entry.directory);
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
  CopyRecord record{source.path, {}, joinHostPath(target.entry.directory, target.entry.name), {}, false};
  if (!copy || !copy->fillFrom(*input, &reason) || !copy->seal(*input, &reason) ||
      !copy->factsNow(&record.copyFacts, &reason)) {
    return fail(errors, Verb::kCopy, target.shown, reason);
  }
  if (const Refusal changed = sourceChanged(*input, &record.facts)) {
    return fail(errors, Verb::kCopy, sourcePath, changed.why());
  }
  // Recorded on the disk before it has its name, so that a copy that is
  // ended just after still counts as this copy's own; a del checks that it
  // is in place. The record's name is this copy's alone: a copy of the same
  // source at the same time, whose name is then taken, forgets only its own.
  std::string name;
  if (keepRecord(*records, record, &name, ops, errors) != 0) return 1;
  if (!copy->publish(target.entry.name, &reason)) {
    records->forget(name);
    return fail(errors, Verb::kCopy, target.shown, reason);
  }
  // The copy as its final name finds it, its change time (which no caller
  // can give a file of theirs) now known: a share may also give a linked
  // name another identity than the new file had (sshfs numbers its entries).
  FileFacts published;
  if (!ops.entryFacts(record.copyPath, &published, &reason)) return fail(errors, Verb::kCopy, target.shown, reason);
  if (published.kind != EntryKind::kRegularFile || published.size != record.copyFacts.size ||
      published.modified != record.copyFacts.modified) {
    return fail(errors, Verb::kCopy, target.shown, kCopyNotInPlace);
  }
  record.copyFacts = published;
  record.copyNamed = true;
  return keepRecord(*records, record, &name, ops, errors);
}

int delCommand(const std::string& path, FileOps& ops, std::string& errors) {
  if (ops.workingDirectory().empty()) return fail(errors, Verb::kDel, path, kNoWorkingDirectory);

  HostPath found = ops.resolve(path);
  // The dels of this directory that were cut short while they held their uploads are finished first: this may be one.
  if (found.lookup != Lookup::kDirectoryMissing) {
    const std::vector<std::string> finished = finishHeldDels(parentOfHostPath(found.path), ops);
    if (found.lookup == Lookup::kLastMissing) found = ops.resolve(path);  // it may have its name back
    const auto removed = [&](const std::string& done) {
      return parentOfHostPath(done) == parentOfHostPath(found.path) &&
             equalsIgnoringCase(lastComponentOf(done), lastComponentOf(found.path));
    };
    if (found.lookup == Lookup::kLastMissing && std::any_of(finished.begin(), finished.end(), removed)) return 0;
  }
  if (found.lookup != Lookup::kFound) return fail(errors, Verb::kDel, path, kNoSuchFile);
  const Entry entry = splitHostPath(found.path);
  std::string reason;
  const std::unique_ptr<RemovableFile> file = ops.openForRemoval(entry.directory, entry.name, &reason);
  if (!file) return fail(errors, Verb::kDel, path, reason);
  const std::unique_ptr<CopyRecords> records = ops.openRecords(&reason);
  if (!records) return fail(errors, Verb::kDel, ops.recordsLocation(), reason);

  std::vector<NamedRecord> recorded;
  bool unreadable = false;
  if (!recordsOf(*records, found.path, &recorded, &unreadable, &reason)) {
    return fail(errors, Verb::kDel, ops.recordsLocation(), reason);
  }
  // A record whose files are not known by their inodes is matched by the
  // bytes of its copy, read against this file through a handle of its own.
  std::unique_ptr<SourceFile> held;
  if (std::any_of(recorded.begin(), recorded.end(),
                  [&](const NamedRecord& named) { return !knownByInode(named.record, ops); })) {
    held = ops.openSource(found.path, &reason);
    if (!held) return fail(errors, Verb::kDel, path, reason);
    if (!sameFileUnchanged(file->facts(), held->facts())) return fail(errors, Verb::kDel, path, kChangedSinceCopied);
  }
  const NamedRecord* chosen = nullptr;
  if (const Refusal refused = chooseRecord(recorded, unreadable, file->facts(), held.get(), ops, &chosen)) {
    return fail(errors, Verb::kDel, path, refused.why());
  }
  if (held) {
    // The bytes found in the copy are on the disk before the source goes,
    // and the source is still what was compared. The handle is closed
    // first: a share removes no file that is open.
    FileFacts now;
    if (!knownByInode(chosen->record, ops) && !ops.syncFile(chosen->record.copyPath, &reason)) {
      return fail(errors, Verb::kDel, path, reason);
    }
    if (const Refusal changed = sourceChanged(*held, &now)) return fail(errors, Verb::kDel, path, changed.why());
    held.reset();
  }
  if (!file->remove(&reason)) return fail(errors, Verb::kDel, path, reason);
  records->forget(chosen->name);
  // The other records of this source (a copy cut before its name) and of
  // sources gone from the same directory go too, and what copies cut short
  // left beside the copy.
  forgetRecordsOfGoneSources(*records, entry.directory, ops);
  ops.removeLeftovers(parentOfHostPath(chosen->record.copyPath));
  return 0;
}

int tidyRecords(FileOps& ops) {
  std::string reason;
  const std::unique_ptr<CopyRecords> records = ops.openRecords(&reason);
  if (!records) return 1;
  std::vector<std::string> directories;
  for (const std::string& name : records->names()) {
    std::optional<std::string> bytes;
    if (!isRecordName(name) || !records->read(name, &bytes, &reason) || !bytes) continue;
    if (const std::optional<CopyRecord> record = parseRecord(*bytes)) {
      directories.push_back(parentOfHostPath(record->path));
    }
  }
  std::sort(directories.begin(), directories.end());
  directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
  for (const std::string& directory : directories) {
    if (ops.kindOf(directory) != EntryKind::kDirectory) continue;
    // A held upload is still its record's source: its del is finished (or its name given back) first.
    finishHeldDels(directory, ops);
    forgetRecordsOfGoneSources(*records, directory, ops);
  }
  return 0;
}

int runInterpreter(const std::vector<std::string>& arguments, FileOps& ops, std::string& errors) {
  const auto parsed = parseArguments(arguments);
  if (const auto* problem = std::get_if<UsageProblem>(&parsed)) {
    errors += companionLine(problem->text);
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
