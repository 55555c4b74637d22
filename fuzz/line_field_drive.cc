/*
 * Turns a byte string into a script of channel reads, plays it against a fake file host and
 * reports a broken expectation as text. scriptOf() splits the input, readAll() sets up a fresh
 * host, store and channel, and Reader performs the steps, comparing the store's counts with the
 * values it holds alive after a step that lets reading go on. A file read in limited refills is
 * played again with unlimited ones, and both must give the same values and failures.
 */
#include <deque>
#include <exception>
#include <limits>
#include <optional>

#include "fuzz/drives.h"
#include "testing/fake_file_host.h"
#include "textio/channel_table.h"
#include "textio/text_channel.h"

namespace darvelo::fuzzing {

namespace {

constexpr std::string_view kFileName = "IN.TXT";
constexpr std::string_view kShapedFile = "C:\\UPLOADS\\IN.TXT";
constexpr std::string_view kKeyboardName = "KYBD:";
constexpr int kChannel = 7;
constexpr std::size_t kScriptLimit = 16;
constexpr std::size_t kValuesKept = 4;  // values alive at once, so the store can run out
constexpr std::size_t kValuesRecorded = 64;

// Two bits of a script byte choose the step, so the fourth name gives the value 3 a meaning too:
// the same as 0.
enum class Step { kLine, kOneField, kTwoFields, kLineAgain };

// With neither flag set the channel is a file, as for modes 0 and 1. The largest-value defaults
// stand for refills as long as asked and for reads that do not fail. `bytes` is a view into the
// drive's input, which must outlive the script.
struct Script {
  bool keyboard = false;
  bool device = false;
  std::size_t chunk = std::numeric_limits<std::size_t>::max();
  std::size_t failAt = std::numeric_limits<std::size_t>::max();
  int readError = 0;
  std::string steps;
  std::string_view bytes;
};

Script scriptOf(std::string_view input) {
  Script script;
  const auto mode = static_cast<std::uint8_t>(input.empty() ? 0 : input[0]);
  script.device = (mode & 3) == 2;
  script.keyboard = (mode & 3) == 3;
  if ((mode >> 2) != 0) script.chunk = mode >> 2;
  const auto fault = static_cast<std::uint8_t>(input.size() > 1 ? input[1] : 0);
  if (fault != 0) {
    static constexpr int kReadErrors[] = {error::kDeviceIoError, error::kDeviceUnavailable, error::kPermissionDenied,
                                          error::kPathFileAccessError};
    // A fault of 7 gives 8 * (7 >> 2) = 8 and 7 & 3 = 3: reads from byte 8 on fail with the last
    // number of the table. Since 0 means no fault, the table's first number cannot be had before
    // byte 8.
    script.failAt = std::size_t{8} * (fault >> 2);
    script.readError = kReadErrors[fault & 3];
  }
  std::size_t length = input.size() > 2 ? static_cast<std::uint8_t>(input[2]) % kScriptLimit : 0;
  if (length == 0) length = 1;
  const std::size_t start = std::min<std::size_t>(3, input.size());
  script.steps = std::string(input.substr(start, length));
  // An input that stops before its script still gets one step, a line read, because run() divides
  // by the number of steps.
  if (script.steps.empty()) script.steps.push_back('\0');
  script.bytes = input.substr(std::min(input.size(), start + length));
  return script;
}

// The values alive, and the checks on every value read and on the store.
class Reader {
 public:
  Reader(TextStore& store, ChannelTable& channels, const Script& script, ReadsOutcome& outcome)
      : store_(store), channels_(channels), script_(script), outcome_(outcome) {}

  // Runs the script round until the data ends or a check fails.
  void run() {
    const std::size_t fixedRoom = ChannelRoom::kBufferBytes + ChannelRoom::kRecordBytes;
    // An open file is charged for its shaped name, 17 bytes, though it is opened by the 6 of
    // IN.TXT; the keyboard is charged for the 5 of its own.
    const std::size_t expectedChannelBytes = fixedRoom + (script_.keyboard ? kKeyboardName.size() : kShapedFile.size());
    // Every read takes a byte or raises; one round more than the bytes is a hang.
    const std::size_t roundLimit = script_.bytes.size() + 2;
    for (std::size_t i = 0; outcome_.finding.empty(); ++i) {
      // The quotient counts finished rounds: with two steps and 10 bytes the limit is 12, so the
      // drive gives up at i = 26.
      if (i / script_.steps.size() > roundLimit) return fail("the reads made no progress");
      const auto step = static_cast<std::uint8_t>(script_.steps[i % script_.steps.size()]);
      if (!perform(step)) return;
      // Also reached after a read that raised 5 or 14, so a refused value that left bytes behind
      // in the store shows here.
      if (store_.channelBytes() != expectedChannelBytes) return fail("the channel's room changed while open");
      if (store_.valueBytes() != heldBytes()) return fail("the store's value bytes differ from the values alive");
    }
  }

 private:
  // One step; false once reading is over.
  bool perform(std::uint8_t step) {
    try {
      if ((step & 4) != 0 && channels_.atEnd(kChannel) != 0) return false;
      switch (static_cast<Step>(step & 3)) {
        case Step::kLine:
        case Step::kLineAgain:
          keep(channels_.readLine(kChannel));
          break;
        case Step::kOneField:
          channels_.beginFieldStatement(kChannel);
          keep(channels_.readField(kChannel));
          break;
        case Step::kTwoFields:
          channels_.beginFieldStatement(kChannel);
          keep(channels_.readField(kChannel));
          // By now the first field is in both values and alive_, so a failure here loses the
          // second field alone.
          keep(channels_.readField(kChannel));
          break;
      }
    } catch (const RunFailure& failure) {
      ++outcome_.reads;
      outcome_.failures.push_back(failure.errorNumber());
      switch (failure.errorNumber()) {
        case error::kInputPastEndOfFile:
          return false;
        case error::kDeviceIoError:  // the chosen read failure, for good
        case error::kDeviceUnavailable:
        case error::kPermissionDenied:
        case error::kPathFileAccessError:
          if (!readFailure(failure.errorNumber())) fail("read failure " + std::to_string(failure.errorNumber()));
          return false;
        case error::kIllegalFunctionCall:  // a line or field of 32,767 bytes or more
        case error::kOutOfStringSpace:
          return true;
        default:
          fail("unexpected error " + std::to_string(failure.errorNumber()));
          return false;
      }
    }
    return true;
  }

  // Whether `number` is the chosen read failure as this kind of channel reports it.
  bool readFailure(int number) const {
    const bool file = !script_.keyboard && !script_.device;
    // A file reports the path/file access error as it is; a device or the keyboard turns it into
    // the device I/O error.
    const int expected =
        !file && script_.readError == error::kPathFileAccessError ? error::kDeviceIoError : script_.readError;
    return script_.readError != 0 && number == expected;
  }

  void keep(TextValue&& value) {
    ++outcome_.reads;
    const Bytes bytes = value.view();
    if (bytes.size() >= TextValue::kMaxLength) fail("a value of 32,767 bytes or more");
    if (bytes.find('\0') != Bytes::npos) fail("a NUL in a value");
    // In a file Ctrl-Z ends the data and must not come through; a device or the keyboard may hand
    // it over as a plain byte.
    if (!script_.keyboard && !script_.device && bytes.find('\x1a') != Bytes::npos) fail("a Ctrl-Z in a file's value");
    if (outcome_.values.size() < kValuesRecorded) outcome_.values.emplace_back(bytes);
    alive_.push_back(std::move(value));
    if (alive_.size() > kValuesKept) alive_.pop_front();
  }

  std::size_t heldBytes() const {
    std::size_t total = 0;
    for (const TextValue& value : alive_) total += TextStore::footprint(value.length());
    return total;
  }

  void fail(std::string what) {
    if (outcome_.finding.empty()) outcome_.finding = std::move(what);
  }

  TextStore& store_;
  ChannelTable& channels_;
  const Script& script_;
  ReadsOutcome& outcome_;
  std::deque<TextValue> alive_;
};

}  // namespace

// `script` must have 1 to 15 steps: scriptOf() takes the length byte mod 16, so 17 steps would
// come back as one step, with the other 16 at the front of the channel's bytes.
std::string readsInput(std::uint8_t mode, std::string_view script, std::string_view bytes, std::uint8_t fault) {
  std::string input;
  input.push_back(static_cast<char>(mode));
  input.push_back(static_cast<char>(fault));
  input.push_back(static_cast<char>(script.size()));
  input.append(script).append(bytes);
  return input;
}

namespace {

ReadsOutcome readAll(const Script& script) {
  ReadsOutcome outcome;
  testing::FakeFileHost files;
  files.chunk = script.chunk;
  testing::FakeFileHost::File& file = script.keyboard ? files.keyboard : files.files[std::string(kShapedFile)];
  file.bytes = std::string(script.bytes);
  file.characterDevice = script.device;
  file.failAt = script.failAt;
  file.readError = script.readError;
  {
    // Declared outside the try, so that its counts can still be taken once channel and values are
    // gone. The Reader below is a temporary and frees its values at the end of its own statement,
    // before closeAll().
    TextStore store;
    try {
      ChannelTable channels(store, files);
      channels.openForReading(script.keyboard ? kKeyboardName : kFileName, kChannel);
      Reader(store, channels, script, outcome).run();
      channels.closeAll();
    } catch (const RunFailure& failure) {
      outcome.finding = "the open or close failed with error " + std::to_string(failure.errorNumber());
    } catch (const std::exception& thrown) {
      outcome.finding = std::string("an exception escaped: ") + thrown.what();
    }
    outcome.bytesLeft = store.valueBytes() + store.channelBytes();
  }
  if (outcome.finding.empty() && outcome.bytesLeft != 0) outcome.finding = "the store did not return to 0 bytes";
  if (outcome.finding.empty() && files.openHandles != 0) outcome.finding = "a host handle was left open";
  return outcome;
}

}  // namespace

ReadsOutcome driveLineFieldReads(std::string_view input) {
  Script script = scriptOf(input);
  ReadsOutcome outcome = readAll(script);
  // A file reads the same whatever its host's reads bring at a time.
  const bool file = !script.keyboard && !script.device;
  if (outcome.finding.empty() && file && script.chunk != std::numeric_limits<std::size_t>::max()) {
    script.chunk = std::numeric_limits<std::size_t>::max();
    const ReadsOutcome whole = readAll(script);
    if (whole.values != outcome.values || whole.failures != outcome.failures)
      outcome.finding = "short refills read otherwise than whole ones";
  }
  return outcome;
}

}  // namespace darvelo::fuzzing
