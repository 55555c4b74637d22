// Text channels: input files (or the keyboard, a serial port) opened for
// reading under a channel number, read by lines and fields.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "base/run_failure.h"
#include "text/text_store.h"
#include "text/text_value.h"
#include "textio/file_host.h"

namespace darvelo {

class TextChannel;  // one open channel: handle, kind, buffer, more-data flag, shaped path

// Each open channel holds ChannelRoom::kBufferBytes (512) + kRecordBytes (32)
// + the length of its shaped path in the text store, whatever its kind.
class ChannelTable {
 public:
  /// `interrupted` runs when a signal cut an open or a read short (the
  /// statement check, which ends the run on a break); the call is then made again.
  ChannelTable(TextStore& store, FileHost& files, std::function<void()> interrupted = {});
  ~ChannelTable();  // closes whatever is still open, quietly
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;

  /// Opens `name` under `channel`. Checks in this order: empty name 52; device
  /// name (54, 68) or path shaping (64, 68); channel 1 to 255 else 52; already
  /// open 55; the host's refusal (53, 70, 75, 76, 57, 68); no room in the store 7;
  /// a character device that cannot be made raw 57.
  void openForReading(Bytes name, int channel, CallPlace where = CallPlace::current());
  /// One line up to CR (an LF behind it belongs to the line end). Raises 52 (not
  /// open), 62 (end of data), 5 (32,767 bytes or more), 14, and the read failures.
  TextValue readLine(int channel, CallPlace where = CallPlace::current());
  /// Checks the channel of a field statement: 52 when it is not open.
  void beginFieldStatement(int channel, CallPlace where = CallPlace::current());
  /// One field by the field rules. Raises as readLine does.
  TextValue readField(int channel, CallPlace where = CallPlace::current());
  /// -1 when no byte is left before the end of data, else 0; 52 when not open.
  int atEnd(int channel, CallPlace where = CallPlace::current());
  /// Closes the channels in the order given; numbers not open are passed over.
  void closeChannels(std::initializer_list<int> channels, CallPlace where = CallPlace::current());
  /// Closes every open channel.
  void closeAll(CallPlace where = CallPlace::current());

  bool isOpen(int channel) const { return open_.count(channel) != 0; }
  /// Whether `identity` is that of a file a channel has opened in this run.
  bool wasOpened(const FileIdentity& identity) const;

 private:
  /// The open channel `channel`; 52 when it is not open.
  TextChannel& openChannel(int channel, const CallPlace& where);
  /// Closes `channel` when it is open; raises its close failure once it is gone.
  void close(int channel, const CallPlace& where);

  TextStore& store_;
  FileHost& files_;
  std::function<void()> interrupted_;
  std::map<int, std::unique_ptr<TextChannel>> open_;
  std::vector<FileIdentity> opened_;
};

}  // namespace darvelo
