/*
 * Cuts the bytes before the first Ctrl-Z in one forward pass, each round of the outer loop
 * yielding one line that starts where the last ended.
 */
#include "textio/text_lines.h"

namespace darvelo {

namespace {
constexpr char kNul = 0;
constexpr char kLf = 10;
constexpr char kCr = 13;
constexpr char kCtrlZ = 26;
}  // namespace

TextLines splitTextLines(std::string_view bytes) {
  TextLines result;
  const std::size_t stop = bytes.find(kCtrlZ);
  result.dataEnd = stop == std::string_view::npos ? bytes.size() : stop;
  const std::size_t end = result.dataEnd;
  std::size_t at = 0;
  while (at < end) {
    TextLine line;
    line.start = at;
    while (at < end) {
      const char c = bytes[at];
      if (c == kCr) {
        ++at;
        // Takes one LF at most: in CR LF LF the second LF opens the next line.
        if (at < end && bytes[at] == kLf) ++at;
        line.ended = true;
        break;
      }
      if (c == kLf) {
        while (at < end && bytes[at] == kLf) line.content += bytes[at++];
        // A CR right behind LFs belongs to the line.
        if (at < end && bytes[at] == kCr) line.content += bytes[at++];
        // The CR just taken ends nothing, so a LF CR b CR is a single line.
        continue;
      }
      if (c != kNul) line.content += c;
      ++at;
    }
    // At least one byte was used, so the lines leave no gap and a final CR adds no empty line.
    line.end = at;
    result.lines.push_back(std::move(line));
  }
  return result;
}

}  // namespace darvelo
