#include "textio/channel_table.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "textio/shape_path.h"
#include "textio/text_channel.h"

namespace darvelo {

namespace {

constexpr int kFirstChannel = 1;
constexpr int kLastChannel = 255;

// How the log names a file: as written, with the host path it was looked up
// as unless that is plain from a name of the current directory.
std::string labelOf(Bytes name, const OpenResult& opened) {
  std::string label(name);
  const bool inCurrentDirectory = name.find_first_of("\\/:") == Bytes::npos;
  const bool plain = inCurrentDirectory && opened.errorNumber != error::kPathNotFound;
  if (!opened.hostPath.empty() && opened.hostPath != name && !plain) {
    label += " (" + opened.hostPath + ")";
  }
  return label;
}

}  // namespace

ChannelTable::ChannelTable(TextStore& store, FileHost& files, std::function<void()> interrupted)
    : store_(store), files_(files), interrupted_(std::move(interrupted)) {}

ChannelTable::~ChannelTable() = default;  // each channel closes its handle and gives its room back

void ChannelTable::openForReading(Bytes name, int channel, CallPlace where) {
  if (name.empty()) raiseFailure(error::kBadFileNameOrNumber, "an empty file name: Bad file name or number", where);
  const std::optional<DeviceName> device = deviceNameOf(name);
  // A device name keeps its place of 129 characters too; what lies beyond is cut.
  std::string shaped = device ? std::string(name.substr(0, kMaxShapedPath)) : shapePath(name, files_, where);
  if (channel < kFirstChannel || channel > kLastChannel) raiseFailure(error::kBadFileNameOrNumber, where);
  if (isOpen(channel)) raiseFailure(error::kFileAlreadyOpen, where);

  OpenResult opened;
  ChannelKind kind = ChannelKind::kFile;
  if (!device) {
    opened = files_.openFile(shaped);
    // A pipe with no writer yet holds the open until a signal cuts it short.
    while (opened.errorNumber == kInterruptedBySignal) {
      if (interrupted_) interrupted_();
      opened = files_.openFile(shaped);
    }
  } else {
    switch (*device) {
      case DeviceName::kKeyboard:
        kind = ChannelKind::kKeyboard;
        opened = files_.openKeyboard();
        break;
      case DeviceName::kCom1:
      case DeviceName::kCom2:
        opened = files_.openSerialPort(*device == DeviceName::kCom1 ? 1 : 2);
        break;
      case DeviceName::kPipe:
        raiseNamedFailure(error::kDeviceUnavailable, "\"" + shaped + "\"",
                          "Device unavailable: there is no such device here", where);
      case DeviceName::kScreen:
      case DeviceName::kConsole:
      case DeviceName::kLpt1:
      case DeviceName::kLpt2:
      case DeviceName::kLpt3:
        raiseNamedFailure(error::kBadFileMode, "\"" + shaped + "\"", "Bad file mode: the device cannot be read", where);
    }
  }
  std::string label = labelOf(name, opened);
  if (!opened.ok()) raiseNamedFailure(opened.errorNumber, label, opened.reason, where);
  OwnedFileHandle handle(files_, opened.handle);

  if (kind == ChannelKind::kFile && files_.isCharacterDevice(handle.get())) kind = ChannelKind::kCharacterDevice;
  auto record =
      std::make_unique<TextChannel>(std::move(handle), kind, std::move(shaped), label, store_, interrupted_, where);
  if (kind == ChannelKind::kCharacterDevice && !files_.makeRaw(opened.handle)) {
    // The record closes its handle.
    raiseNamedFailure(error::kDeviceIoError, label, "Device I/O error: it cannot be switched to raw transfer", where);
  }
  open_.emplace(channel, std::move(record));
  if (opened.identity.known()) opened_.push_back(opened.identity);
}

bool ChannelTable::wasOpened(const FileIdentity& identity) const {
  return std::find(opened_.begin(), opened_.end(), identity) != opened_.end();
}

TextChannel& ChannelTable::openChannel(int channel, const CallPlace& where) {
  const auto it = open_.find(channel);
  if (it == open_.end()) raiseFailure(error::kBadFileNameOrNumber, where);
  return *it->second;
}

TextValue ChannelTable::readLine(int channel, CallPlace where) { return openChannel(channel, where).readLine(where); }

void ChannelTable::beginFieldStatement(int channel, CallPlace where) { openChannel(channel, where); }

TextValue ChannelTable::readField(int channel, CallPlace where) { return openChannel(channel, where).readField(where); }

int ChannelTable::atEnd(int channel, CallPlace where) { return openChannel(channel, where).atEnd(where); }

void ChannelTable::close(int channel, const CallPlace& where) {
  const auto it = open_.find(channel);
  if (it == open_.end()) return;
  // A failed close still ends the channel: its number is free and its room given back.
  const std::unique_ptr<TextChannel> record = std::move(it->second);
  open_.erase(it);
  if (const int failure = record->close(); failure != 0) raiseFailure(failure, where);
}

void ChannelTable::closeChannels(std::initializer_list<int> channels, CallPlace where) {
  for (const int channel : channels) close(channel, where);
}

void ChannelTable::closeAll(CallPlace where) {
  while (!open_.empty()) close(open_.begin()->first, where);
}

}  // namespace darvelo
