// The smallest board a run of the built program sorts: one upload for one
// category.
#pragma once

#include <string>

#include "testing/temp_tree.h"

namespace darvelo::testing {

/// A board of one upload, A.ZIP (the byte "a"), for the category GAMES, in
/// `board` below `tree` ("." for the tree itself): every path in its
/// sort.dat in DOS form, relative to the board.
inline void makeBoard(const TempTree& tree, const std::string& board = ".") {
  tree.file(board + "/sort.dat", "UP\\\r\nUP\\FILES.BBS\r\nGAMES\\,GAM\r\n");
  tree.directory(board + "/games");
  tree.file(board + "/up/a.zip", "a");
  tree.file(board + "/up/files.bbs", "A.ZIP 1 a game GAM\r\n");
}

}  // namespace darvelo::testing
