#include "text/text_store.h"

#include <cstdio>
#include <cstdlib>

namespace darvelo {

namespace {

// Giving back more than was taken is a bug in the bookkeeping; carrying on
// would make later failures meaningless.
[[noreturn]] void storeCorrupt() {
  std::fputs("\r\nString space corrupt\r\n", stderr);
  std::abort();
}

}  // namespace

void TextStore::place(std::size_t length, CallPlace where) {
  const std::size_t room = footprint(length);
  if (room > freeSpace()) raiseFailure(error::kOutOfStringSpace, where);
  valueBytes_ += room;
}

void TextStore::giveBack(std::size_t length) noexcept {
  const std::size_t room = footprint(length);
  if (room > valueBytes_) storeCorrupt();
  valueBytes_ -= room;
}

void TextStore::takeForChannel(std::size_t bytes, CallPlace where) {
  if (bytes > freeSpace()) raiseFailure(error::kOutOfMemory, where);
  channelBytes_ += bytes;
}

void TextStore::giveBackForChannel(std::size_t bytes) noexcept {
  if (bytes > channelBytes_) storeCorrupt();
  channelBytes_ -= bytes;
}

}  // namespace darvelo
