// The checks darvelo makes itself around every move, whatever interpreter
// carries out its commands: the copy runs only when it cannot replace or lose
// a file, and the del only when the copy is there.
#pragma once

#include <string>

#include "sorter/board_files.h"
#include "text/text_value.h"
#include "textio/file_host.h"

namespace darvelo {

class MoveGuard {
 public:
  explicit MoveGuard(const BoardFiles& files) : files_(files) {}

  /// The identity of what the command path `source` names (links followed);
  /// unknown when it names nothing.
  FileIdentity identityOf(Bytes source) const;

  /// Before the copy of the command path `source` into `destination`: empty
  /// when the copy may run, else the reason it may not. The upload is an
  /// existing regular file, the destination an existing directory other than
  /// the upload directory, and every entry there of the upload's name in any
  /// letter case is a regular file with the upload's bytes (an earlier copy
  /// that a kill kept from its del). Remembers the upload for checkBeforeDelete.
  std::string checkBeforeCopy(Bytes source, Bytes destination);

  /// Before the del, after the copy ended with `copyStatus`: empty when the
  /// del may run, else the reason. The copy exited 0, the upload is the file
  /// it was with its size, and the destination holds a regular file of its
  /// name and size.
  std::string checkBeforeDelete(int copyStatus) const;

 private:
  struct Upload {
    std::string path;         // its host path
    std::string name;         // its host name
    EntryFacts facts;         // the entry itself
    std::string destination;  // the destination directory's host path
    std::string destinationText;  // the destination as the commands carry it
  };

  const BoardFiles& files_;
  Upload upload_;
};

}  // namespace darvelo
