// A text file's bytes cut into lines by the very rules a text channel reads
// them with, so that the n-th line cut here is the n-th line a run read: a
// CR ends a line and takes one LF after it, an LF stays inside its line
// (with a CR right behind LFs), a NUL is passed over, and a Ctrl-Z ends the
// file. Each line keeps where its bytes lie, its line end included.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace darvelo {

struct TextLine {
  std::size_t start = 0;  // its first byte in the file
  std::size_t end = 0;    // one past its last byte, its line end included
  std::string content;    // the line as a read gives it: no line end, no NUL
  bool ended = false;     // whether a CR ends it (else the end of the data does)
};

struct TextLines {
  std::vector<TextLine> lines;
  std::size_t dataEnd = 0;  // where the data ends: the first Ctrl-Z, or the size
};

/// The lines of `bytes`, read as a text file is read line by line until its end.
TextLines splitTextLines(std::string_view bytes);

}  // namespace darvelo
