#include "sorter/move_guard.h"

#include <algorithm>
#include <string_view>

#include "base/ascii.h"
#include "sorter/settle_rule.h"
#include "textio/held_upload_name.h"

namespace darvelo {

std::string marksIn(Bytes path, std::string_view marks) {
  std::string found;
  std::string seen;
  for (const char c : path) {
    if (marks.find(c) == std::string_view::npos || seen.find(c) != std::string::npos) continue;
    seen += c;
    found += found.empty() ? "" : ", ";
    found += c == ' ' ? std::string("a blank") : c == '\t' ? std::string("a tab") : "\"" + std::string(1, c) + "\"";
  }
  return found;
}

std::string joinedNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

namespace {

std::string statusText(int status) {
  return status < 0 ? std::string("its end could not be learnt") : "it ended with status " + std::to_string(status);
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Why a command may not carry `path`, shown as `shown`; empty when it may.
std::string readOtherwise(const std::string& shown, Bytes path, std::string_view marks) {
  const std::string found = marksIn(path, marks);
  if (found.empty()) return {};
  return shown + " holds " + found +
         ", which the system's interpreter reads in a command as no part of a path (write the paths of sort.dat " +
         std::string(kPathsRemedy);
}

// The destination as the commands carry it, then `name` inside it.
std::string insideDestination(const std::string& destination, const std::string& name) {
  if (destination.empty() || destination.back() == '\\' || destination.back() == '/') return destination + name;
  const bool hostSeparators = destination.find('/') != std::string::npos && destination.find('\\') == std::string::npos;
  return destination + (hostSeparators ? "/" : "\\") + name;
}

// Why no lease tells of a writer of the upload, for the settle rule's reason;
// `right` is the host's that would let darvelo take one.
std::string unleasedText(Writers writers, const std::string& right) {
  switch (writers) {
    case Writers::kNoLeaseRights:
      return "it is another user's file, whose writers no lease tells of" +
             (right.empty() ? std::string() : " while darvelo runs without " + right) + ",";
    case Writers::kNoLeases:
      return "it is on a file system that gives no leases to tell of its writers,";
    default:
      return "it cannot be opened to tell of its writers,";
  }
}

// Whether the settle rule stands in for a lease that the host could not take.
bool unleasedLocally(Writers writers) {
  return writers == Writers::kNoLeaseRights || writers == Writers::kNoLeases || writers == Writers::kUnknown;
}

// Why an upload that a process holds open for writing is not moved, by the interpreter that would copy it.
std::string beingWritten(bool companion) {
  return companion ? "another process holds it open for writing, and darvelo-cmd copies no file being written; run "
                     "again when it is closed"
                   : "another process holds it open for writing (an upload still arriving): run again when it is "
                     "closed";
}

constexpr const char* kOpenedForWriting =
    "a process opened it for writing while it was copied (an upload still arriving): run again when it is closed";

}  // namespace

FileIdentity MoveGuard::identityOf(Bytes source) {
  found_ = {std::string(source), files_.resolve(source)};
  const HostPath& found = found_.found;
  if (found.lookup != Lookup::kFound) return {};
  const FileFacts facts = files_.targetFacts(found.path);
  if (!facts.exists()) return {};
  return {facts.device, facts.inode};
}

FileFacts MoveGuard::uploadFacts(const std::string& path, const std::string& sharedFileSystem) const {
  // A client of a network file system may answer from what it cached a while ago.
  return sharedFileSystem.empty() ? files_.entryFacts(path) : files_.freshFacts(path);
}

Refusal MoveGuard::notYetSettled(Bytes source) {
  if (found_.source != source) found_ = {std::string(source), files_.resolve(source)};
  if (found_.found.lookup != Lookup::kFound) return {};
  const std::string shared = files_.sharedFileSystemOf(found_.found.path);
  if (shared.empty()) {
    // Another interpreter's copy reads whatever is there: where no lease can be had, only time tells of a writer.
    if (!otherOnPosix_) return {};
    const Writers writers = files_.writersOf(found_.found.path);
    const FileFacts facts = files_.entryFacts(found_.found.path);
    if (!unleasedLocally(writers) || facts.kind != EntryKind::kRegularFile) return {};
    return notSettledWhere(facts, files_.now(), settleSeconds_, unleasedText(writers, files_.leaseRight()));
  }
  const FileFacts facts = files_.freshFacts(found_.found.path);
  if (facts.kind != EntryKind::kRegularFile) return {};
  return notSettled(facts, files_.now(), settleSeconds_, shared);
}

std::string MoveGuard::uploadDirectoryOpenToOthers(Bytes uploadDirectory) const {
  if (!otherOnPosix_) return {};
  const HostPath found = files_.resolve(uploadDirectory);
  if (found.lookup != Lookup::kFound) return {};
  if (Refusal open = files_.othersMayReplace(found.path)) {
    return "another user may change the directories on its way (" + open.why() +
           "), so that no upload in it is moved by another interpreter than darvelo-cmd";
  }
  const FileFacts facts = files_.targetFacts(found.path);
  const bool trustedOwner = facts.owner == files_.runningUser() || facts.owner == 0;
  if (trustedOwner && !othersMayWrite(facts)) return {};
  const bool sticky = trustedOwner && (facts.permissions & 01000) != 0;
  return std::string(trustedOwner ? "other users may write it" : "another user owns it") +
         (sticky ? ", so that only uploads of darvelo's own user are moved by another interpreter than darvelo-cmd"
                 : ", so that no upload in it is moved by another interpreter than darvelo-cmd") +
         ": such a user could put a link to another file in an upload's place between darvelo's check and the "
         "copy (let no user but darvelo's write it)";
}

std::vector<std::string> MoveGuard::namesakesIn(const std::string& directory, const std::string& name) const {
  return namesakesOf(name, files_.namesIn(directory),
                     [&] { return files_.entryFacts(joinHostPath(directory, name)).exists(); });
}

std::string MoveGuard::sortedInto(Bytes source, Bytes destination) const {
  const HostPath found = files_.resolve(source);
  if (found.lookup != Lookup::kLastMissing || found.miss != Miss::kNoEntry) return {};
  const HostPath target = files_.resolve(destination);
  if (target.lookup != Lookup::kFound || files_.targetFacts(target.path).kind != EntryKind::kDirectory) return {};
  const std::vector<std::string> there = namesakesIn(target.path, lastComponentOf(found.path));
  if (there.size() != 1 ||
      files_.entryFacts(joinHostPath(target.path, there.front())).kind != EntryKind::kRegularFile) {
    return {};
  }
  return target.path;
}

bool MoveGuard::finishedCopy(const std::string& path, const FileFacts& facts, const FileFacts& upload) const {
  if (facts.kind != EntryKind::kRegularFile || facts.sameFileAs(upload) || facts.size != upload.size) return false;
  // A file that someone holds open for writing may change after the del.
  if (files_.writersOf(path) == Writers::kSome) return false;
  // Another interpreter knows no copy of its own: a file anyone else could
  // have put there, or could still change, is not taken for one.
  if (!companion_) {
    const bool ownersFile = facts.owner == upload.owner || facts.owner == files_.runningUser();
    if (!ownersFile || facts.links != 1 || othersMayWrite(facts)) return false;
  }
  return files_.sameBytes(path, facts, upload_.path, upload);
}

Refusal MoveGuard::pathReadOtherwise(Bytes source, Bytes destination) const {
  const std::string_view otherwise = files_.bytesReadOtherwise();
  if (std::string refused = readOtherwise("its path " + std::string(source), source, otherwise); !refused.empty()) {
    return refused;
  }
  if (std::string refused = readOtherwise("the destination " + std::string(destination), destination, otherwise);
      !refused.empty()) {
    return refused;
  }
  return {};
}

Refusal MoveGuard::uploadRefused(const HostPath& found, const FileFacts& facts, const std::string& shared) const {
  if (found.lookup != Lookup::kFound && found.miss == Miss::kSeveralEntries) {
    return found.searched + " holds more than one entry named " + found.component + " in some letter case";
  }
  switch (facts.kind) {
    case EntryKind::kNone:
      return "it is not there";
    case EntryKind::kDirectory:
      return "it is a directory";
    case EntryKind::kOther:
      return "it is not a regular file (a link, a device or a pipe)";
    case EntryKind::kRegularFile:
      break;
  }
  // Where no lease tells of another machine's writer, only time does: it changed since its move began.
  if (!shared.empty()) {
    if (Refusal unsettled = notSettled(facts, files_.now(), settleSeconds_, shared)) return unsettled;
  }
  // Another interpreter finds the upload again by its path, and its copy
  // follows a link: a user who may change a directory on the way could put
  // a link to a file only darvelo's user may read in its place.
  if (otherOnPosix_) {
    if (Refusal open = files_.othersMayReplace(found.path)) {
      return "another user may change its directory (" + open.why() +
             "), and could put a link to another file in its place before the copy: let no user but darvelo's "
             "write the upload directory and those above it";
    }
  }
  // The interpreter's copy is named as the directory lists the upload: a short alias would check another name.
  if (const std::string listed = files_.listedNameOf(found.path);
      !equalsIgnoringCase(listed, lastComponentOf(found.path))) {
    return "its name is the short name of " + listed + " (list the upload under its own name)";
  }
  return {};
}

Refusal MoveGuard::namesakesRefused(const std::string& destination, const std::string& name, const FileFacts& upload,
                                    const std::string& shown, std::vector<Namesake>* finished) const {
  // Any entry of the name, in any letter case, is one a permissive interpreter
  // would write over; only one finished copy may be there.
  const std::vector<std::string> namesakes = namesakesIn(destination, name);
  if (namesakes.size() > 1) return shown + " already holds " + joinedNames(namesakes);
  for (const std::string& entry : namesakes) {
    const std::string path = joinHostPath(destination, entry);
    // The upload's name reaches this entry by its short alias: the copy would write over it.
    if (const std::string listed = files_.listedNameOf(path); !equalsIgnoringCase(listed, entry)) {
      return shown + " already holds " + listed + ", whose short name is " + entry;
    }
    const FileFacts there = files_.entryFacts(path);
    if (!finishedCopy(path, there, upload)) return shown + " already holds " + entry + leftOver(path, there, upload);
    finished->push_back({entry, there});
  }
  return {};
}

Refusal MoveGuard::checkBeforeCopy(Bytes source, Bytes destination) {
  upload_ = {};
  // A path that the interpreter would read as another (a "/" as a switch) makes commands on other files.
  if (Refusal refused = pathReadOtherwise(source, destination)) {
    found_ = {};
    return refused;
  }
  const std::string workingDirectory = files_.workingDirectory();
  if (workingDirectory.empty()) return "the working directory cannot be found";

  // The upload as the move's first look found it, a moment ago; else found now.
  const HostPath found = found_.source == source ? found_.found : files_.resolve(source);
  found_ = {};
  const bool there = found.lookup == Lookup::kFound;
  const std::string shared = there ? files_.sharedFileSystemOf(found.path) : std::string();
  const FileFacts facts = there ? uploadFacts(found.path, shared) : FileFacts{};
  if (Refusal refused = uploadRefused(found, facts, shared)) return refused;
  const std::string directory = parentOfHostPath(found.path);
  const std::string name = lastComponentOf(found.path);
  // What the del must leave (the resolver found no other entry of the upload's name in any letter case).
  std::vector<std::string> neighbours = files_.namesIn(directory);

  const std::string shown = "the destination " + std::string(destination);
  const HostPath target = files_.resolve(destination);
  const FileFacts directoryFacts = target.lookup == Lookup::kFound ? files_.targetFacts(target.path) : FileFacts{};
  if (directoryFacts.kind != EntryKind::kDirectory) return shown + " is not an existing directory";
  if (directoryFacts.sameFileAs(files_.targetFacts(directory))) return shown + " is the upload directory";

  upload_.path = found.path;  // the comparison of a namesake reads the upload through it
  std::vector<Namesake> finished;
  if (Refusal refused = namesakesRefused(target.path, name, facts, shown, &finished)) return refused;
  // The upload's own entry, as the host lists it (a host that ignores letter case may spell it otherwise).
  std::erase_if(neighbours, [&](const std::string& entry) { return equalsIgnoringCase(entry, name); });
  // An upload that the companion holds (a del of its cut short) is the companion's to finish or give back.
  if (companion_) std::erase_if(neighbours, [](const std::string& entry) { return isHeldUploadName(entry); });
  upload_ = {.source = std::string(source),
             .path = found.path,
             .name = name,
             .facts = facts,
             .directory = directory,
             .neighbours = std::move(neighbours),
             .destination = target.path,
             .destinationFacts = directoryFacts,
             .destinationText = std::string(destination),
             .namesakes = std::move(finished),
             .hold = nullptr,
             .sharedFileSystem = shared,
             .destinationNames = files_.namesIn(target.path),
             .watch = nullptr,
             .atDelete = {}};
  return holdUpload();
}

Refusal MoveGuard::holdUpload() {
  // From now until the del has run no one may write to the upload: a writer
  // that has it open would lose what it writes after the copy, with the del.
  HoldOutcome held = files_.holdAgainstWriters(upload_.path, upload_.facts);
  if (held.refused) {
    upload_ = {};
    return held.unheld == Writers::kSome ? Refusal(beingWritten(companion_)) : held.refused;
  }
  // Where no lease can be had, another interpreter's copy relies on time, as on a share (darvelo-cmd refuses it).
  if (!companion_ && unleasedLocally(held.unheld)) {
    const std::string unleased = unleasedText(held.unheld, files_.leaseRight());
    if (Refusal unsettled = notSettledWhere(upload_.facts, files_.now(), settleSeconds_, unleased)) {
      upload_ = {};
      return unsettled;
    }
  }
  upload_.hold = std::move(held.hold);
  return {};
}

Refusal MoveGuard::companionWouldRefuse() const {
  if (!companion_ || upload_.path.empty()) return {};
  // On a network or FUSE file system no lease tells of another machine's writer: the settle rule, checked already,
  // decides there for the companion too.
  if (!upload_.sharedFileSystem.empty()) return {};
  constexpr const char* kCannotTell = ", and darvelo-cmd copies no file it cannot tell of";
  switch (files_.writersOf(upload_.path)) {
    case Writers::kSome:
      return beingWritten(true);
    case Writers::kNoLeaseRights:
      return std::string("no lease can tell whether a process writes it (it is another user's file)") + kCannotTell +
             ": run darvelo as the upload's owner" +
             (files_.leaseRight().empty() ? std::string() : " or with " + files_.leaseRight());
    case Writers::kNoLeases:
      return std::string("its file system gives no leases to tell whether a process writes it") + kCannotTell +
             ": keep the uploads on a file system that does (ext4, xfs, btrfs, tmpfs)";
    case Writers::kUnknown:
      return std::string("darvelo cannot open it to tell whether a process writes it") + kCannotTell;
    case Writers::kSharedFileSystem:
    case Writers::kNone:
      break;
  }
  return {};
}

Refusal MoveGuard::uploadChanged() const {
  // The lookup finds no entry where another of the name in another letter case came beside it.
  const HostPath found = files_.resolve(upload_.source);
  if (found.lookup != Lookup::kFound || found.path != upload_.path) return "its path no longer names the file checked";
  const FileFacts now = uploadFacts(upload_.path, upload_.sharedFileSystem);
  if (now.kind != EntryKind::kRegularFile || !sameFileUnchanged(upload_.facts, now)) {
    return "it changed while it was copied";
  }
  return {};
}

Refusal MoveGuard::checkBeforeDelete(int copyStatus) {
  Refusal refused = refuseDelete(copyStatus);
  // The del removes the upload. A lease keeps no one from removing it and
  // stands through the del, to tell of a writer. A hold that keeps the
  // removal out ends here, unless it can let the removal in while it still
  // keeps every writer out (Windows) and another interpreter than the
  // companion runs the del: then it ends once the del has ended. The
  // companion's del keeps writers out itself, from its own open of the upload
  // to its removal. (Where the hold ends here, a writer that opens the upload
  // from now on, sharing its removal, loses what it writes.)
  const bool lasts =
      upload_.hold && (!upload_.hold->keepsRemovalOut() || (!companion_ && upload_.hold->letRemovalIn()));
  if (refused || !lasts) releaseUpload();
  if (refused) upload_.watch.reset();
  return refused;
}

std::vector<std::string> MoveGuard::strayEntries() const {
  // The companion's copy makes no file under another name; a file system's own (an NFS client's) are none of its.
  if (companion_ || upload_.path.empty()) return {};
  if (!files_.targetFacts(upload_.destination).sameFileAs(upload_.destinationFacts)) return {};
  std::vector<std::string> strays;
  for (const std::string& entry : files_.namesIn(upload_.destination)) {
    if (!listed(upload_.destinationNames, entry) && !equalsIgnoringCase(entry, upload_.name)) {
      strays.push_back(insideDestination(upload_.destinationText, entry));
    }
  }
  return strays;
}

Refusal MoveGuard::uploadTouched() const {
  if (upload_.hold && upload_.hold->writerCame()) return kOpenedForWriting;
  return uploadChanged();
}

Refusal MoveGuard::lastLook() {
  // Watched from before the last listing, the directory cannot lose an entry unseen.
  upload_.watch = files_.watchDirectory(upload_.directory);
  if (Refusal touched = uploadTouched()) return touched;
  upload_.atDelete = namesakesIn(upload_.directory, upload_.name);
  // The look just taken found the upload itself under its path: one entry of its name is the upload.
  if (upload_.atDelete.size() != 1) {
    return "the upload directory holds " + joinedNames(upload_.atDelete) + ", and a del may take any of them";
  }
  return {};
}

std::string MoveGuard::copyCutShort() const { return "the break key stopped the run during its copy" + leftBehind(); }

std::string MoveGuard::leftOver(const std::string& path, const FileFacts& there, const FileFacts& upload) const {
  // What an interpreter's copy that was cut short or refused leaves: a file
  // of the running user's own, of one link, that is not the upload's bytes.
  // Said every run that meets it, so that it never stops a move unexplained.
  if (there.kind != EntryKind::kRegularFile || there.owner != files_.runningUser() || there.links != 1 ||
      there.sameFileAs(upload) || (there.size == upload.size && files_.sameBytes(path, there, upload_.path, upload))) {
    return {};
  }
  return ", " + std::to_string(there.size) + " bytes of this user's that are not the upload's " +
         std::to_string(upload.size) +
         " (a copy cut short or refused leaves such a file): delete it if it is no file of the board's own, and a "
         "later run moves the upload";
}

std::string MoveGuard::leftBehind() const {
  if (upload_.path.empty() || !files_.targetFacts(upload_.destination).sameFileAs(upload_.destinationFacts)) return {};
  for (const std::string& entry : namesakesIn(upload_.destination, upload_.name)) {
    // The finished copy of a move cut short was there before the copy.
    if (std::any_of(upload_.namesakes.begin(), upload_.namesakes.end(),
                    [&](const Namesake& before) { return before.name == entry; })) {
      continue;
    }
    const FileFacts there = files_.entryFacts(joinHostPath(upload_.destination, entry));
    if (there.kind != EntryKind::kRegularFile || there.sameFileAs(upload_.facts)) continue;
    return "; the copy left " + insideDestination(upload_.destinationText, entry) + ", " + std::to_string(there.size) +
           " of the upload's " + std::to_string(upload_.facts.size) +
           " bytes, which darvelo does not remove: delete it if it is no file of the board's own (a later run "
           "moves the upload only once it is gone or holds the upload's bytes)";
  }
  return {};
}

Refusal MoveGuard::refuseDelete(int copyStatus) {
  if (copyStatus != 0) return "the copy failed: " + statusText(copyStatus) + leftBehind();
  if (upload_.path.empty()) return "the copy was not checked";
  const std::string shown = "the destination " + upload_.destinationText;
  if (!files_.targetFacts(upload_.destination).sameFileAs(upload_.destinationFacts)) {
    return shown + " is no longer the directory checked";
  }
  const std::vector<std::string> namesakes = namesakesIn(upload_.destination, upload_.name);
  if (namesakes.empty()) return shown + " holds no copy";
  if (namesakes.size() > 1) return shown + " holds " + joinedNames(namesakes) + ": more than one of its name";
  const std::string copy = joinHostPath(upload_.destination, namesakes.front());
  const FileFacts copied = files_.entryFacts(copy);
  if (copied.kind != EntryKind::kRegularFile || copied.sameFileAs(upload_.facts)) {
    return shown + " holds " + namesakes.front() + ", which is not a copy";
  }
  // Another interpreter's copy is the running user's (or, kept, the upload
  // owner's) file of one link that no one holds open for writing: a file
  // that someone else put there before the copy, and the copy wrote into in
  // place, is none of these.
  if (!companion_) {
    const bool ownersFile = copied.owner == files_.runningUser() || copied.owner == upload_.facts.owner;
    if (!ownersFile || copied.links != 1) {
      return shown + " holds " + namesakes.front() + ", which the copy did not make (another owner, or more links)";
    }
  }
  if (files_.writersOf(copy) == Writers::kSome) {
    return shown + " holds " + namesakes.front() + ", which another process holds open for writing";
  }
  if (copied.size != upload_.facts.size || !files_.sameBytes(copy, copied, upload_.path, upload_.facts)) {
    // The comparison also fails when the upload is no longer the file checked: that is the reason then.
    if (Refusal changed = uploadTouched()) return changed.why() + leftBehind();
    return shown + " holds " + namesakes.front() + " without the upload's bytes" + leftBehind();
  }
  // The companion's copy is on the disk when it exits; another's may sit in memory until a power cut.
  if (!companion_ && !files_.syncFileAndDirectory(copy)) {
    return shown + " holds " + namesakes.front() + ", which could not be written through to the disk";
  }
  // The last look, right before the del: the del's path still names the upload as checked, no writer came.
  if (Refusal last = lastLook()) return last.why() + (upload_.hold && upload_.hold->writerCame() ? leftBehind() : "");
  return {};
}

Refusal MoveGuard::checkAfterDelete(int deleteStatus) const {
  const DirectoryLosses losses = upload_.watch ? upload_.watch->losses() : DirectoryLosses{};
  const std::vector<std::string> names = files_.namesIn(upload_.directory);
  const bool uploadGone = !files_.entryFacts(upload_.path).sameFileAs(upload_.facts);
  // Every entry that vanished but the upload: listed before the copy or at the del and gone, or seen removed.
  std::vector<std::string> vanished;
  const auto note = [&](const std::string& name) {
    if (!listed(vanished, name)) vanished.push_back(name);
  };
  bool uploadRemoved = false;
  for (const std::string& name : losses.names) {
    if (name == upload_.name && uploadGone && !uploadRemoved) {
      uploadRemoved = true;
      continue;
    }
    // The companion's del holds the upload under a hidden name, and finishes one that a kill cut short there.
    if (companion_ && isHeldUploadName(name)) continue;
    note(name);
  }
  for (const std::string& name : upload_.neighbours) {
    if (!listed(names, name)) note(name);
  }
  for (const std::string& name : upload_.atDelete) {
    if (!equalsIgnoringCase(name, upload_.name) && !listed(names, name)) note(name);
  }
  std::string lost;
  for (const std::string& name : vanished) {
    lost += (lost.empty() ? "" : ", ") + name;
    // Not there when the copy was checked: no copy of it was made.
    if (!listed(upload_.neighbours, name)) lost += " (it came after darvelo's check, and no copy of it was made)";
  }
  std::vector<std::string> found;
  if (deleteStatus != 0) {
    found.push_back(deleteStatus < 0 ? std::string("the del's end could not be learnt")
                                     : "the del ended with status " + std::to_string(deleteStatus));
  } else if (!uploadGone) {
    found.push_back("the del ended with status 0, but the upload is still there");
  }
  if (!lost.empty()) {
    found.push_back(uploadGone ? "the del removed other files of the upload directory too: " + lost
                               : "the del removed another file of the upload directory instead: " + lost);
  }
  if (!losses.complete) {
    found.push_back(
        "the watch on the upload directory lost count while the del ran, so what else it removed cannot "
        "be told: see that the upload directory holds what it should");
  }
  // A lease stood through the del: a writer that opened the upload meanwhile writes into a file with no name.
  if (uploadGone && upload_.hold && upload_.hold->writerCame()) {
    found.push_back("a process opened it for writing while the del ran, and what it writes from then on is lost");
  }
  std::string text;
  for (const std::string& part : found) text += (text.empty() ? "" : "; ") + part;
  if (text.empty()) return {};
  return text;
}

}  // namespace darvelo
