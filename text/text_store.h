// The one store of fixed size that every text value made at run time, and
// every open text channel, take their room from.
#pragma once

#include <cstddef>

#include "base/run_failure.h"

namespace darvelo {

class TextStore {
 public:
  static constexpr std::size_t kCapacity = 58666;

  /// Room a value of `length` bytes takes: the next even number at or above
  /// the length, plus 2; the empty text takes nothing.
  static constexpr std::size_t footprint(std::size_t length) {
    return length == 0 ? 0 : ((length + 1) & ~std::size_t{1}) + 2;
  }

  TextStore() = default;
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  /// Takes room for a new value of `length` bytes; raises 14 (nothing taken)
  /// when its footprint is larger than the free space. Length 0 never fails.
  /// The room is pure bookkeeping, so scattered free space is never a reason to fail.
  void place(std::size_t length, CallPlace where = CallPlace::current());

  /// Gives back the room of a value of `length` bytes.
  void giveBack(std::size_t length) noexcept;

  /// Takes `bytes` for an open text channel; raises 7 (nothing taken) when
  /// they are more than the free space.
  void takeForChannel(std::size_t bytes, CallPlace where = CallPlace::current());

  /// Gives back the room of a closed text channel.
  void giveBackForChannel(std::size_t bytes) noexcept;

  /// Bytes not held by any value or channel.
  std::size_t freeSpace() const noexcept { return kCapacity - valueBytes_ - channelBytes_; }
  /// Bytes held by text values, intermediate results included.
  std::size_t valueBytes() const noexcept { return valueBytes_; }
  /// Bytes held by open text channels.
  std::size_t channelBytes() const noexcept { return channelBytes_; }

 private:
  std::size_t valueBytes_ = 0;
  std::size_t channelBytes_ = 0;
};

}  // namespace darvelo
