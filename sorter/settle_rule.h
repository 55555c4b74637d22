// Where no lease can tell whether another machine writes an upload (a
// network or FUSE file system), it is moved only once it has settled: its
// size and times unchanged for the settle time, as its file system tells
// them now. A caller on a dial-up line pauses now and then; a writer that
// pauses longer, or whose bytes wait in another client's cache, is what the
// rule cannot see.
#pragma once

#include <cstdint>
#include <string>

#include "textio/file_facts.h"
#include "textio/refusal.h"

namespace darvelo {

/// The settle time when --settle gives none, in seconds: longer than a
/// transfer at a few hundred bytes a second stalls while the line retrains
/// or a protocol waits out its time-outs, short enough that a night's last
/// upload is sorted that night.
inline constexpr int kDefaultSettleSeconds = 60;

/// `seconds` in words: "1 second", "60 seconds".
std::string secondsText(std::int64_t seconds);

/// The file system `name` ("nfs", "fuse") in words: "a network file system (nfs)".
std::string sharedFileSystemText(const std::string& name);

/// Why the file of `facts`, on the shared file system `fileSystem`, has not
/// settled at `now` for `settleSeconds`: less than that since the later of
/// its modification and change times, or that time after `now` (the
/// clocks of two machines disagree). None when it has settled. The reason
/// ends with what is done once it has: "it is `done` once unchanged for ...".
Refusal notSettled(const FileFacts& facts, Timestamp now, int settleSeconds, const std::string& fileSystem,
                   const std::string& done = "moved");

/// The same for a file that nothing but time tells a writer of, for the
/// reason `where` ("it is on a network file system (nfs)"), which begins
/// the reason given.
Refusal notSettledWhere(const FileFacts& facts, Timestamp now, int settleSeconds, const std::string& where,
                        const std::string& done = "moved");

}  // namespace darvelo
