// What a copy records of the file it copied and of the copy it made, so that
// the del of the same path can tell whether the file it is asked to remove is
// still that file, unchanged, with its copy in place, and so that a later copy
// can tell a copy of its own making from a file someone else put there.
//
// A record is one small file in this user's state directory, kept on the disk
// (synced with its directory before the copy that made it ends), so that it
// lasts a reboot and a power cut as its copy does. Its name is the key of the
// source's host path (16 hexadecimal digits), a dot and 16 more digits that
// the host makes at random for the one copy it records: two copies of one
// source, even at once, never write or remove each other's record. Its bytes:
//   darvelo-cmd copy record 3
//   DEVICE INODE SIZE MTIME-S MTIME-NS CTIME-S CTIME-NS PATH-BYTES        (the source)
//   DEVICE INODE SIZE MTIME-S MTIME-NS NAMED CTIME-S CTIME-NS PATH-BYTES  (the copy)
//   SOURCE HOST PATH, a line end, COPY HOST PATH, a line end
// (each path exactly as long as its count says, so that any byte may be in
// it). NAMED is 1 when the copy's facts were read from its final name, and
// its change time then counts; 0 when they were read before it had the name
// (which changes the change time).
//
// Files are matched by what a remount keeps: the path, inode, size and times,
// never the device number, which a FUSE or network mount and a renumbered
// disk change at each mount. A caller cannot give a file of theirs a change
// time of the past, so a copy removed and made again, even on a reused inode
// with the same bytes and modification time, is no longer the recorded copy.
//
// A file system that gives its files new inode numbers at each mount (FAT,
// exFAT, FUSE: FileOps::inodeNumbersLast) keeps neither the inode nor a
// change time (vfat's in memory is not the one its disk holds), so a file
// there is known by its path, size and modification time alone, which
// anyone who may write there can give a file of theirs. Such a match is
// therefore never taken alone: the commands also require the copy to hold
// exactly the source's bytes (compared then, the source held against writers
// from before the comparison until it goes), which is what the record is
// there to vouch for. So the del removes no source whose bytes are not in
// its copy, synced first, and the copy takes no file for its own that holds
// other bytes; what such a match cannot tell is whether the same bytes were
// put in the copy's place by another hand, which loses nothing (on FAT every
// file has the mount's one owner and mode anyway). Where numbers last, the
// stricter match stands as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/file_ops.h"

namespace darvelo {

struct CopyRecord {
  std::string path;        // the source's host path
  FileFacts facts;         // the source's inode, size and two times (and its device, which is not compared)
  std::string copyPath;    // the copy's host path under its final name
  FileFacts copyFacts;     // the copy's inode, size, modification time and, when named, change time
  bool copyNamed = false;  // copyFacts were read from the final name
};

/// The key of the records of host path `path`: 16 hexadecimal digits.
std::string recordName(std::string_view path);

/// The name of one record of key `key`: the key, a dot and the 16 hexadecimal digits of `random`.
std::string uniqueRecordName(std::string_view key, std::uint64_t random);

/// Whether `name` is a record's name of key `key`.
bool isRecordNameOf(std::string_view name, std::string_view key);

/// Whether `name` is of the shape of a record's name (of any key).
bool isRecordName(std::string_view name);

/// The bytes of `record`.
std::string formatRecord(const CopyRecord& record);

/// The record in `bytes`; empty when they are no record.
std::optional<CopyRecord> parseRecord(std::string_view bytes);

/// Whether `now` is the source `recorded` describes, unchanged: a regular file
/// of the same inode, size, modification and change times (the device number
/// is not compared: a remount changes it). Where `numbersLast` is false (its
/// file system renumbers at each mount): of the same size and modification
/// time, which its bytes must then confirm.
bool sameSourceUnchanged(const FileFacts& recorded, const FileFacts& now, bool numbersLast = true);

/// Whether `now` is the copy that `record` describes: a regular file of the
/// same inode, size and modification time, and, when the record was made from
/// its final name, change time. Where `numbersLast` is false: of the same
/// size and modification time, which its bytes must then confirm.
bool sameCopy(const CopyRecord& record, const FileFacts& now, bool numbersLast = true);

}  // namespace darvelo
