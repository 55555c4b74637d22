#include "textio/shape_path.h"

#include <array>
#include <string_view>

#include "base/ascii.h"

namespace darvelo {

namespace {

// The cast matters where char is signed: bytes above 127 would otherwise be negative and be
// refused as control characters. `*` and `?` are not listed because callers treat wildcards
// separately.
bool refused(char c) {
  if (static_cast<unsigned char>(c) < 32) return true;
  return std::string_view("\"+,:;<=>[]|").find(c) != std::string_view::npos;
}

// The part of the shaped path that is being built, as far as its rules need.
struct Part {
  std::size_t start = 0;      // index in the shaped path of its first character
  std::size_t nameChars = 0;  // characters before the `.`
  std::size_t extChars = 0;   // characters after the `.`
  bool dotted = false;        // a `.` written or put in
  bool pattern = false;       // holds `*` or `?`
};

// Holds the path built so far and the state of its last, unfinished part. Call add for each
// character in order, then finish once, which moves the path out.
class Shaper {
 public:
  Shaper(Bytes name, std::string&& start, const CallPlace& where)
      : name_(name), path_(std::move(start)), where_(where) {
    // Parts begin behind the starting directory, so its characters are neither checked nor cut,
    // though `..` can still remove its parts.
    part_.start = path_.size();
  }

  void add(char written) {
    const char c = asciiUpper(written);
    // The character is appended first so that the length check counts it. At 129 characters even
    // one that the extension rule would drop is too long.
    path_ += c;
    if (path_.size() > kMaxShapedPath) tooLong();
    if (isPathSeparator(c)) return endPart(true);
    path_.pop_back();  // the part rules decide whether it stays
    if (refused(c)) fail("it holds a character that DOS names cannot hold");
    if (c == '*' || c == '?') part_.pattern = true;
    addToPart(c);
  }

  std::string finish() {
    // This must come before endPart, which resets the pattern flag. Wildcards in earlier parts are
    // let through, so `C:\D*R\X.TXT` is accepted.
    if (part_.pattern) fail("its last part holds a wildcard");
    endPart(false);
    // A starting directory that is too long by itself is caught only here when the name adds no
    // characters.
    if (path_.size() > kMaxShapedPath) tooLong();
    return std::move(path_);
  }

 private:
  [[noreturn]] void fail(std::string_view rule) const {
    raiseNamedFailure(error::kBadFileName, name_, std::string("Bad file name: ") + std::string(rule), where_);
  }
  [[noreturn]] void tooLong() const { fail("its full DOS path is longer than 129 characters"); }

  std::string_view partText() const { return std::string_view(path_).substr(part_.start); }

  void addToPart(char c) {
    const std::string_view text = partText();
    // A part that began with `.` may only be `.` or `..`.
    if (text == "..") fail(kDotPart);
    // The first `.` of a part goes through the branch below; from then on only a second `.` may
    // follow.
    if (text == ".") {
      if (c != '.') fail(kDotPart);
      path_ += c;
      return;
    }
    if (c == '.') {
      if (part_.dotted) fail("a part holds two \".\" (one is put in after its eighth character)");
      part_.dotted = true;
      path_ += c;
      return;
    }
    if (!part_.dotted) {
      if (part_.nameChars < 8) {
        ++part_.nameChars;
        path_ += c;
        return;
      }
      // ABCDEFGHX becomes ABCDEFGH.X. The ninth character is still to be written, so the path must
      // be below the limit after the `.`, hence `>=`.
      path_ += '.';  // the ninth character begins the extension
      part_.dotted = true;
      if (path_.size() >= kMaxShapedPath) tooLong();
    }
    // Further extension characters are dropped without an error: ABC.DEFG gives ABC.DEF.
    if (part_.extChars < 3) {
      ++part_.extChars;
      path_ += c;
    }
  }

  // A separator (already in the path when `bySeparator`) or the end of the name ends the part.
  void endPart(bool bySeparator) {
    std::string_view text = partText();
    if (bySeparator) text.remove_suffix(1);
    if (text == ".") {
      path_.resize(part_.start);  // with the separator behind it
    } else if (text == "..") {
      // For `C:\A\..` this cuts back to index 3, leaving `C:\`. The `..` and any separator behind
      // it go as well.
      path_.resize(startOfPartBefore(part_.start));
    }
    part_ = Part{};
    part_.start = path_.size();
  }

  // Where the last non-empty part before index `end` begins; 64 when there is none.
  std::size_t startOfPartBefore(std::size_t end) const {
    // Empty parts are skipped first, so in `C:\A\\..` the part removed is A.
    std::size_t i = end;
    while (i > kRootEnd && isPathSeparator(path_[i - 1])) --i;
    if (i <= kRootEnd) fail("\"..\" goes above the root");
    while (i > kRootEnd && !isPathSeparator(path_[i - 1])) --i;
    return i;
  }

  static constexpr std::size_t kRootEnd = 3;  // "C:\": drive, colon, root separator
  static constexpr std::string_view kDotPart = "a part begins with \".\" and is not \".\" or \"..\"";
  Bytes name_;
  std::string path_;
  Part part_;
  const CallPlace& where_;
};

}  // namespace

bool isDosDeviceName(Bytes name) {
  const Bytes base = name.substr(0, name.find('.'));
  for (const Bytes device : {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"}) {
    if (equalsIgnoringCase(base, device)) return true;
  }
  if (base.size() != 4 || base[3] < '1' || base[3] > '9') return false;
  return equalsIgnoringCase(base.substr(0, 3), "COM") || equalsIgnoringCase(base.substr(0, 3), "LPT");
}

std::optional<DeviceName> deviceNameOf(Bytes name) {
  // The size test also guards the reads of the first four characters below.
  if (name.size() < 5 || name[4] != ':') return std::nullopt;
  struct Row {
    std::string_view name;
    DeviceName device;
  };
  static constexpr std::array kDevices{
      Row{"KYBD", DeviceName::kKeyboard}, Row{"SCRN", DeviceName::kScreen}, Row{"CONS", DeviceName::kConsole},
      Row{"COM1", DeviceName::kCom1},     Row{"COM2", DeviceName::kCom2},   Row{"LPT1", DeviceName::kLpt1},
      Row{"LPT2", DeviceName::kLpt2},     Row{"LPT3", DeviceName::kLpt3},   Row{"PIPE", DeviceName::kPipe},
  };
  std::string first(4, ' ');
  for (std::size_t i = 0; i < 4; ++i) first[i] = asciiUpper(name[i]);
  for (const Row& row : kDevices) {
    if (row.name == first) return row.device;
  }
  return std::nullopt;
}

// Follows Shaper's part rules. A leading `.` gives nullopt even for `.` and `..`, since those
// leave no part of their own in a shaped path.
std::optional<std::string> shapedPart(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.front() == '.') return std::nullopt;
  std::string part;
  std::size_t nameChars = 0;
  std::size_t extChars = 0;
  bool dotted = false;
  for (const char written : name) {
    const char c = asciiUpper(written);
    if (isPathSeparator(c) || refused(c) || c == '*' || c == '?') return std::nullopt;
    if (c == '.') {
      if (dotted) return std::nullopt;
      dotted = true;
      part += c;
    } else if (!dotted && nameChars < 8) {
      ++nameChars;
      part += c;
    } else {
      if (!dotted) {
        dotted = true;  // the ninth character begins the extension
        part += '.';
      }
      if (extChars < 3) {
        ++extChars;
        part += c;
      }
    }
  }
  return part;
}

std::string shapePath(Bytes name, char currentDrive, const CurrentDirectoryOf& currentDirectory, CallPlace where) {
  // Keeps the drive prefix for error messages, since name loses it below.
  const Bytes written = name;
  char drive = currentDrive;
  if (name.size() >= 2 && name[1] == ':') {
    drive = asciiUpper(name[0]);
    name.remove_prefix(2);
  }
  // Braces make a string of these two characters; parentheses would mean a count and a fill
  // character.
  std::string start{drive, ':'};
  // An empty rest, as in `C:`, counts as relative. A rooted name never asks for the current
  // directory, so it works on a drive that has none.
  if (name.empty() || !isPathSeparator(name.front())) {
    const std::optional<std::string> directory = currentDirectory(drive);
    if (!directory) {
      raiseNamedFailure(error::kDeviceUnavailable, written,
                        std::string("Device unavailable: drive ") + drive + ": has no current directory", where);
    }
    // Exactly one separator is ensured on each side: `\UPLOADS` gives `C:\UPLOADS\`, and `\` gives
    // `C:\` rather than `C:\\`.
    if (directory->empty() || directory->front() != '\\') start += '\\';
    start += *directory;
    if (start.back() != '\\') start += '\\';
  }
  Shaper shaper(written, std::move(start), where);
  for (const char c : name) shaper.add(c);
  return shaper.finish();
}

std::string shapePath(Bytes name, const FileHost& files, CallPlace where) {
  return shapePath(
      name, files.currentDrive(), [&files](char drive) { return files.currentDirectory(drive); }, where);
}

}  // namespace darvelo
