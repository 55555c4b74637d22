// The drives behind the fuzz targets: each takes the fuzzer's bytes, runs one
// part of the program on them and checks what must always hold. The
// regression tests replay found inputs through the same drives, so a finding
// stays covered by the ordinary test run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "textio/host_path.h"

namespace darvelo::fuzzing {

// Line reads, field statements and end-of-file tests on one channel.
//
// Input: byte 0 chooses the channel (bits 0-1: 0 or 1 a file, 2 a character
// device, 3 the keyboard) and the most bytes one refill brings (bits 2-7,
// 0 for as many as asked); byte 1, when not 0, makes every read from byte
// 8 * (bits 2-7) on fail (bits 0-1: with 57, 68, 70 or 75); byte 2 (mod 16,
// at least 1) is the length of the script that follows; the rest are the
// channel's bytes. A script step: bits 0-1 a line read, a field statement
// with one field, one with two fields, or a line read; bit 2 an end-of-file
// test first, which ends the reading at -1. The script repeats until the
// data is used up or a read fails for good.
struct ReadsOutcome {
  std::vector<std::string> values;  // every value read, in order (the first 64)
  std::vector<int> failures;        // the error numbers raised, in order
  std::size_t reads = 0;            // reads made, failed ones included
  std::size_t bytesLeft = 0;        // store bytes still held once channel and values are gone
  std::string finding;              // what did not hold; empty when all did
};
ReadsOutcome driveLineFieldReads(std::string_view input);

// The split of a reads input, for writing one by hand.
std::string readsInput(std::uint8_t mode, std::string_view script, std::string_view bytes, std::uint8_t fault = 0);

// A name shaped with C: at \UPLOADS and D: at its root, then resolved, both as
// shaped and as written, against a small fixed directory tree.
struct ShapeOutcome {
  std::string shaped;  // empty when shaping refused the name
  int error = 0;       // the refusal's error number
  HostPath resolved;   // the shaped path's host file
  HostPath resolvedAsWritten;
  std::string finding;
};
ShapeOutcome driveShapePath(std::string_view name);

// A whole run in stream output, in a fresh directory holding "sort.dat" and
// FILES.BBS; no command ever starts a program.
//
// Input: byte 0 chooses the run (bit 0 the word TEST, bit 1 a dry run); the
// rest is "sort.dat", up to the first kFileSeparator, and FILES.BBS after it
// (no FILES.BBS without a separator).
inline constexpr std::string_view kFileSeparator = "\n@@\n";
inline constexpr std::string_view kDescriptionFile = "FILES.BBS";
struct RunOutcome {
  int exitStatus = -1;
  std::string output;                 // standard output (the first 64 KiB)
  std::vector<std::string> commands;  // the command texts the interpreter was given
  std::string finding;
};
RunOutcome driveWholeRun(std::string_view input);

// The split of a whole-run input, for writing one by hand.
std::string runInput(bool testMode, bool dryRun, std::string_view sortData, std::string_view descriptions);

}  // namespace darvelo::fuzzing
