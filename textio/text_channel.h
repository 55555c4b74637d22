// One open text channel: its handle, its kind, its buffer and the reading
// rules for lines and fields that work on its bytes.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/run_failure.h"
#include "text/text_store.h"
#include "text/text_value.h"
#include "textio/file_host.h"

namespace darvelo {

enum class ChannelKind { kFile, kCharacterDevice, kKeyboard };

// A host handle that is closed, quietly, unless it was handed on or closed by hand.
class OwnedFileHandle {
 public:
  OwnedFileHandle(FileHost& files, FileHandle handle) : files_(&files), handle_(handle) {}
  ~OwnedFileHandle() { close(); }
  OwnedFileHandle(OwnedFileHandle&& other) noexcept
      : files_(other.files_), handle_(other.handle_), open_(std::exchange(other.open_, false)) {}
  OwnedFileHandle(const OwnedFileHandle&) = delete;
  OwnedFileHandle& operator=(const OwnedFileHandle&) = delete;

  FileHandle get() const { return handle_; }
  FileHost& files() const { return *files_; }
  /// Releases the handle once; 0, or the host's close failure (57, 70, 75).
  int close();

 private:
  FileHost* files_;
  FileHandle handle_;
  bool open_ = true;
};

// Room a channel holds in the text store from its open to its close.
class ChannelRoom {
 public:
  // The data buffer, charged at its full size whatever the kind.
  static constexpr std::size_t kBufferBytes = 512;
  // The record: handle, kind, count, position, flags and the channel number.
  static constexpr std::size_t kRecordBytes = 32;

  /// Room for a channel whose shaped path has `pathLength` characters: buffer,
  /// record and path. Raises 7 when the store has less free space.
  ChannelRoom(TextStore& store, std::size_t pathLength, CallPlace where);
  ~ChannelRoom() { store_.giveBackForChannel(bytes_); }
  ChannelRoom(const ChannelRoom&) = delete;
  ChannelRoom& operator=(const ChannelRoom&) = delete;

  std::size_t bytes() const { return bytes_; }

 private:
  TextStore& store_;
  std::size_t bytes_;
};

class TextChannel {
 public:
  /// `label` names the file in the log's lines: the name as written, and
  /// where it was found when that is not plain from the name. `interrupted`
  /// runs when a signal cut a read short; the read is then made again.
  TextChannel(OwnedFileHandle&& handle, ChannelKind kind, std::string shapedPath, std::string label, TextStore& store,
              const std::function<void()>& interrupted, CallPlace where);
  TextChannel(const TextChannel&) = delete;
  TextChannel& operator=(const TextChannel&) = delete;

  ChannelKind kind() const { return kind_; }
  const std::string& shapedPath() const { return shapedPath_; }

  /// One line by the line rules; raises 62, 5, 14 and the refill failures.
  TextValue readLine(CallPlace where);
  /// One field by the field rules; raises as readLine does.
  TextValue readField(CallPlace where);
  /// -1 when no byte is left before the end of data, else 0; raises the refill failures.
  int atEnd(CallPlace where);
  /// Releases the handle; 0, or the close failure by the channel's kind (57, 70, 75).
  int close();

 private:
  /// The next byte, or nothing at the end of data; raises the refill failures (57, 68, 70, 75).
  std::optional<char> take(const CallPlace& where);
  /// Makes the byte just taken the next one again.
  void putBack();
  /// Uses up what follows a CR of a line end: an LF directly behind it.
  void takeLineEnd(const CallPlace& where);
  /// The host's read or close failure as this kind of channel reports it.
  int failureOf(int hostError) const;

  OwnedFileHandle handle_;
  ChannelKind kind_;
  std::string shapedPath_;
  std::string label_;
  TextStore& store_;
  const std::function<void()>& interrupted_;
  ChannelRoom room_;
  std::array<char, ChannelRoom::kBufferBytes> buffer_{};
  std::size_t capacity_;  // bytes asked for by one refill: 512, or 1 for a device
  std::size_t count_ = 0;
  std::size_t position_ = 0;
  bool moreData_ = true;
};

}  // namespace darvelo
