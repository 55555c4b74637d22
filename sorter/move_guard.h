// The checks darvelo makes itself around every move, whatever interpreter
// carries out its commands: the upload and the destination are found once,
// before the copy; the copy runs only when it cannot replace or lose a file,
// the del only when the copy made holds the upload's bytes and the del's path
// still names the very upload checked, and after the del the upload must be
// gone and nothing else with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sorter/board_files.h"
#include "sorter/settle_rule.h"
#include "text/text_value.h"
#include "textio/file_host.h"
#include "textio/refusal.h"

namespace darvelo {

/// The bytes of `marks` that `path` holds, each once in the order met, as
/// a list for a line of text: "/", a blank, "+".
std::string marksIn(Bytes path, std::string_view marks);

/// The remedy for a path of the table that the system's interpreter reads
/// otherwise, as it follows "(write " and what the paths are.
inline constexpr std::string_view kPathsRemedy =
    "with \\ between their parts, and without blanks or any of / + , ; = ^ & | < > ( ) % ! \")";

/// `names` as a list for a line of text: "A.ZIP, a.zip".
std::string joinedNames(const std::vector<std::string>& names);

class MoveGuard {
 public:
  explicit MoveGuard(const BoardFiles& files) : files_(files) {}

  /// Whether the companion interpreter carries out the commands: its copy is
  /// durable when it exits and it decides itself (by its records) whether a
  /// file already there is a finished copy. Otherwise darvelo does both.
  void setCompanionInterprets(bool companion) { companion_ = companion; }
  bool companionInterprets() const { return companion_; }

  /// Whether another interpreter than the companion carries out the
  /// commands on a host whose other interpreters may be DOS-era ones (a POSIX
  /// host; Windows' read long names). It may be a DOS-era one, which reads a name that is not a DOS 8.3 name cut to one,
  /// as another file; and it finds the upload again by its path and follows
  /// links, so the upload's directory must be one that no other user may
  /// change.
  void setOtherInterpreterOnPosix(bool other) { otherOnPosix_ = other; }
  bool otherInterpreterOnPosix() const { return otherOnPosix_; }

  /// How long an upload on a network or FUSE file system must have been
  /// unchanged before it is moved, in seconds (see settle_rule.h).
  void setSettleSeconds(int seconds) { settleSeconds_ = seconds; }

  /// Before the move of the command path `source` begins: why it waits for
  /// a later run, an upload on a network or FUSE file system (where no lease
  /// can tell of another machine's writer) that has not settled, by its
  /// facts read fresh from the file system; with another interpreter on a
  /// POSIX host, also one on a local file system that no lease can tell of
  /// (another user's file without the host's lease right, a file system without leases)
  /// that has not settled. Empty otherwise, and when it is no regular file,
  /// which checkBeforeCopy then refuses.
  Refusal notYetSettled(Bytes source);

  /// With another interpreter on a POSIX host, why the upload directory
  /// `uploadDirectory` (a command path) lets another user than darvelo's
  /// put a file in an upload's place, and which moves are refused for it;
  /// empty when none could, or the companion carries out the commands.
  std::string uploadDirectoryOpenToOthers(Bytes uploadDirectory) const;

  /// The identity of what the command path `source` names (links followed);
  /// unknown when it names nothing. The upload is found here for the
  /// checkBeforeCopy of the same path that follows.
  FileIdentity identityOf(Bytes source);

  /// The host path of the directory `destination` when the upload that the
  /// command path `source` names is already sorted into it: the upload
  /// directory holds no entry of its name in any letter case, and the
  /// destination, an existing directory, holds exactly one, a regular file.
  /// Empty otherwise.
  std::string sortedInto(Bytes source, Bytes destination) const;

  /// The host path of the destination directory bound by the last checkBeforeCopy that let the copy run.
  const std::string& destinationPath() const { return upload_.destination; }

  /// Before the copy of the command path `source` into `destination`: empty
  /// when the copy may run, else the reason it may not. The upload is an
  /// existing regular file with no other entry of its name in another letter
  /// case beside it, the destination an existing directory other than the
  /// upload directory, and no entry there holds the upload's name in any
  /// letter case but one finished copy: a regular file with the upload's
  /// bytes (a move cut short between its copy and its del), which, with
  /// another interpreter than the companion, belongs to the upload's owner or
  /// the running user, has one link, may be written by no one else and is
  /// held open for writing by no one. Binds the upload and the destination
  /// for the checks that follow.
  ///
  /// Where the host's interpreter reads bytes of a path otherwise (a "/" as
  /// a switch), a path holding one is refused first. Where the host gives
  /// files short aliases, an upload named by the alias of another name is
  /// refused, and an entry that the upload's name reaches by its alias is
  /// one of its name. Last, the upload is held against every new writer
  /// (refused while one has it open) until the del is about to run. On a
  /// network or FUSE file system the upload's facts are read fresh, and it
  /// must have settled still.
  Refusal checkBeforeCopy(Bytes source, Bytes destination);

  /// For a dry run, after checkBeforeCopy let the copy run: why the
  /// companion's copy would refuse the upload (a process holds it open for
  /// writing, or no lease can tell), with what to do; empty when it would
  /// not, or another interpreter carries out the commands, or the upload is
  /// on a network or FUSE file system, where it takes no lease and the
  /// settle rule stands in its place.
  Refusal companionWouldRefuse() const;

  /// Before the del, after the copy ended with `copyStatus`: empty when the
  /// del may run, else the reason. The copy exited 0; the destination, still
  /// the directory checked, holds one entry of the upload's name, a regular
  /// file that the copy made (not there before it, or the finished copy)
  /// with the upload's bytes; the del's path still names the upload checked,
  /// unchanged, alone with its name. With another interpreter than the
  /// companion, the copy and its directory are written through to the disk.
  /// No process opened the upload for writing since the check before the
  /// copy (its hold tells). Last, with the upload directory watched from now
  /// until checkAfterDelete, its entries of the upload's name in any letter
  /// case are listed again: the upload alone. A lease stands through the del;
  /// a hold that keeps the upload's removal out ends here, checks done,
  /// unless it lets the del's removal in and another interpreter than the
  /// companion runs the del: then it ends once the del has ended. A failed
  /// copy's refusal, or that of a copy without the upload's bytes, names the
  /// file of the upload's name that the copy left in the destination.
  /// `copyFound`, when given, is called once the copy has been found whole
  /// (and, with another interpreter, on the disk), before the last look: what
  /// must last from before the del whenever the copy does.
  Refusal checkBeforeDelete(int copyStatus, const std::function<void()>& copyFound = {});

  /// After another interpreter's copy: the entries that the destination did
  /// not hold before it, other than of the upload's name, as the commands
  /// carry paths (GAMES\REPORT.DOC); empty when there are none, and with
  /// the companion.
  std::vector<std::string> strayEntries() const;

  /// Why the move is not made when the break key stopped the run during its
  /// copy, naming what the copy left in the destination.
  std::string copyCutShort() const;

  /// Ends the hold on the upload that checkBeforeCopy took (if it still lives).
  void releaseUpload() { upload_.hold.reset(); }

  // Ends the hold on the upload when a move ends, however it ends.
  class HoldEnds {
   public:
    explicit HoldEnds(MoveGuard& guard) : guard_(guard) {}
    ~HoldEnds() { guard_.releaseUpload(); }
    HoldEnds(const HoldEnds&) = delete;
    HoldEnds& operator=(const HoldEnds&) = delete;

   private:
    MoveGuard& guard_;
  };

  /// After the del ended with `deleteStatus`: empty when the move is made,
  /// else what was found. The del exited 0, the upload is gone, no process
  /// opened it for writing while the del ran, and no other entry of the
  /// upload directory vanished: not one listed before the copy or at the
  /// del, nor one that the watch saw removed (one that came and went during
  /// the del included); each that did is named. The hold on the upload
  /// goes once it has told whether a writer came, before the upload is
  /// looked for: a file that a hold shares its removal with (Windows) goes
  /// only when the last handle to it closes.
  Refusal checkAfterDelete(int deleteStatus);

 private:
  // An entry of the upload's name in the destination before the copy.
  struct Namesake {
    std::string name;
    FileFacts facts;
  };
  struct Upload {
    std::string source;                   // the command path, as the del carries it
    std::string path;                     // its host path
    std::string name;                     // its host name
    FileFacts facts;                      // the entry itself
    std::string directory;                // the upload directory's host path
    std::vector<std::string> neighbours;  // the upload directory's other entries
    std::string destination;              // the destination directory's host path
    FileFacts destinationFacts;
    std::string destinationText;                // the destination as the commands carry it
    std::vector<Namesake> namesakes;            // the finished copy, when there was one
    std::unique_ptr<FileHold> hold;             // keeps writers out of the upload until the del
    std::string sharedFileSystem;               // the network or FUSE file system it is on; empty for a local one
    std::vector<std::string> destinationNames;  // the destination's entries before the copy
    std::unique_ptr<DirectoryWatch> watch;      // the upload directory's, from the last look to the del's end
    std::vector<std::string> atDelete;          // the entries of the upload's name listed at the del
  };

  /// checkBeforeCopy's first look: why the interpreter would read the command
  /// path `source` or `destination` as no part of a path; empty when it would not.
  Refusal pathReadOtherwise(Bytes source, Bytes destination) const;
  /// checkBeforeCopy's look at the upload `found`, with its `facts`, on the
  /// network or FUSE file system `shared` (empty: a local one): why it is not
  /// a file to copy; empty when it is.
  Refusal uploadRefused(const HostPath& found, const FileFacts& facts, const std::string& shared) const;
  /// checkBeforeCopy's look at the entries of the upload's `name` in the
  /// destination directory `destination` (shown as `shown`) for the upload of
  /// `upload`: why one stops the copy; empty when at most one is there, a
  /// finished copy, put in `*finished`.
  Refusal namesakesRefused(const std::string& destination, const std::string& name, const FileFacts& upload,
                           const std::string& shown, std::vector<Namesake>* finished) const;
  /// checkBeforeCopy's last step, the upload checked: its hold against
  /// writers, or why it cannot be held (the upload then forgotten).
  Refusal holdUpload();
  /// The entries of directory `directory` named `name` in any letter case.
  std::vector<std::string> namesakesIn(const std::string& directory, const std::string& name) const;
  /// Whether the file `path` with `facts`, holding the upload's bytes, may be taken for a finished copy.
  bool finishedCopy(const std::string& path, const FileFacts& facts, const FileFacts& upload) const;
  /// The facts of the upload's entry `path` on `sharedFileSystem` (empty for a local one), fresh from a shared one.
  FileFacts uploadFacts(const std::string& path, const std::string& sharedFileSystem) const;
  /// Why the del's path no longer names the checked upload unchanged; empty when it does.
  Refusal uploadChanged() const;
  /// Why the upload is not as checked: a writer opened it, or uploadChanged; empty when it is.
  Refusal uploadTouched() const;
  /// The last look before the del, the upload directory watched from its start; empty when the del may run.
  Refusal lastLook();
  /// checkBeforeDelete's refusal of the copy, the hold not yet ended; empty when it is whole.
  Refusal refuseCopy(int copyStatus);
  /// The file of the upload's name that the copy left in the destination, as
  /// the end of a refusal ("; the copy left ..."); empty when it left none.
  std::string leftBehind() const;
  /// What to do about `there`, the facts of the entry `path` of the upload's
  /// name that stops a move of the upload with `upload`, when it is a file
  /// that a copy cut short or refused could have left; empty otherwise.
  std::string leftOver(const std::string& path, const FileFacts& there, const FileFacts& upload) const;

  // The last lookup of identityOf.
  struct Found {
    std::string source;
    HostPath found;
  };

  const BoardFiles& files_;
  bool companion_ = true;
  bool otherOnPosix_ = false;
  int settleSeconds_ = kDefaultSettleSeconds;
  Found found_;
  Upload upload_;
};

}  // namespace darvelo
