#include "textio/text_channel.h"

#include <span>
#include <utility>

namespace darvelo {

namespace {

constexpr char kNul = 0;
constexpr char kTab = 9;
constexpr char kLf = 10;
constexpr char kCr = 13;
constexpr char kCtrlZ = 26;
constexpr char kBlank = 32;
constexpr char kQuote = 34;

// Bytes a line or a collected field text may hold: one less than a text value.
constexpr std::size_t kLongestRead = TextValue::kMaxLength - 1;

// Text collected by a read, held to its limit. The bytes a read passes over
// (NULs, blanks around a field, the LFs a field drops) are held to a limit of
// their own, so an endless stream of them (a device such as /dev/zero as the
// description file) ends in a failure instead of a read that never returns.
class Collected {
 public:
  Collected(const std::string& label, const CallPlace& where) : label_(label), where_(where) {}
  void add(char c) {
    if (bytes_.size() >= kLongestRead) tooLong();
    bytes_ += c;
  }
  void passOver() {
    if (passedOver_ >= kLongestRead) tooLong();
    ++passedOver_;
  }
  std::string& bytes() { return bytes_; }

 private:
  [[noreturn]] void tooLong() const {
    raiseNamedFailure(error::kIllegalFunctionCall, label_,
                      "Illegal function call: a line or field of 32,767 bytes or more", where_);
  }

  std::string bytes_;
  std::size_t passedOver_ = 0;
  const std::string& label_;
  const CallPlace& where_;
};

// The value of a field from its collected text: leading blanks, TABs and LFs
// skipped; a quoted value up to its closing quote, else the rest without its trailing blanks.
std::string fieldValue(std::string_view collected) {
  std::size_t start = 0;
  while (start < collected.size() &&
         (collected[start] == kBlank || collected[start] == kTab || collected[start] == kLf)) {
    ++start;
  }
  std::string_view rest = collected.substr(start);
  if (!rest.empty() && rest.front() == kQuote) {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find(kQuote)));
  }
  while (!rest.empty() && rest.back() == kBlank) rest.remove_suffix(1);
  return std::string(rest);
}

}  // namespace

int OwnedFileHandle::close() {
  if (!open_) return 0;
  open_ = false;
  return files_->close(handle_);
}

ChannelRoom::ChannelRoom(TextStore& store, std::size_t pathLength, CallPlace where)
    : store_(store), bytes_(kBufferBytes + kRecordBytes + pathLength) {
  store_.takeForChannel(bytes_, where);
}

TextChannel::TextChannel(OwnedFileHandle&& handle, ChannelKind kind, std::string shapedPath, std::string label,
                         TextStore& store, const std::function<void()>& interrupted, CallPlace where)
    : handle_(std::move(handle)),
      kind_(kind),
      shapedPath_(std::move(shapedPath)),
      label_(std::move(label)),
      store_(store),
      interrupted_(interrupted),
      room_(store, shapedPath_.size(), where),
      capacity_(kind == ChannelKind::kFile ? buffer_.size() : 1) {}

int TextChannel::close() { return failureOf(handle_.close()); }

int TextChannel::failureOf(int hostError) const {
  if (kind_ != ChannelKind::kFile && hostError == error::kPathFileAccessError) return error::kDeviceIoError;
  return hostError;
}

std::optional<char> TextChannel::take(const CallPlace& where) {
  if (!moreData_) return std::nullopt;
  if (position_ == count_) {
    ReadResult got = handle_.files().read(handle_.get(), std::span<char>(buffer_.data(), capacity_));
    while (got.errorNumber == kInterruptedBySignal) {
      if (interrupted_) interrupted_();
      got = handle_.files().read(handle_.get(), std::span<char>(buffer_.data(), capacity_));
    }
    if (!got.ok()) raiseNamedFailure(failureOf(got.errorNumber), label_, got.reason, where);
    if (got.count == 0) {
      moreData_ = false;
      return std::nullopt;
    }
    count_ = got.count < capacity_ ? got.count : capacity_;
    position_ = 0;
  }
  const char c = buffer_[position_++];
  if (kind_ == ChannelKind::kFile && c == kCtrlZ) {
    --position_;  // stays unread for good
    moreData_ = false;
    return std::nullopt;
  }
  return c;
}

void TextChannel::putBack() {
  if (position_ > 0) --position_;
}

void TextChannel::takeLineEnd(const CallPlace& where) {
  if (kind_ == ChannelKind::kKeyboard) return;  // the next key may never come
  const std::optional<char> next = take(where);
  if (next && *next != kLf) putBack();
}

TextValue TextChannel::readLine(CallPlace where) {
  std::optional<char> c = take(where);
  if (!c) raiseNamedFailure(error::kInputPastEndOfFile, label_, {}, where);
  Collected line(label_, where);
  while (c) {
    if (*c == kCr) {
      takeLineEnd(where);
      break;
    }
    if (*c == kLf) {
      line.add(kLf);
      c = take(where);
      while (c && *c == kLf) {
        line.add(kLf);
        c = take(where);
      }
      if (c && *c == kCr) {  // a CR behind LFs belongs to the line
        line.add(kCr);
        c = take(where);
      }
      continue;
    }
    if (*c != kNul) {
      line.add(*c);
    } else {
      line.passOver();
    }
    c = take(where);
  }
  return TextValue::make(store_, std::move(line.bytes()), where);
}

TextValue TextChannel::readField(CallPlace where) {
  Collected text(label_, where);
  std::optional<char> c = take(where);
  while (c && *c == kBlank) {
    text.passOver();
    c = take(where);
  }
  if (!c) raiseNamedFailure(error::kInputPastEndOfFile, label_, {}, where);

  bool overAtItsEnd = false;  // a comma or a line end ended the unquoted field
  if (*c == kQuote) {
    text.add(kQuote);
    for (c = take(where); c && *c != kQuote; c = take(where)) {
      if (*c != kNul) {
        text.add(*c);
      } else {
        text.passOver();
      }
    }
  } else {
    while (c) {
      if (*c == ',') {
        overAtItsEnd = true;
        break;
      }
      if (*c == kCr) {
        takeLineEnd(where);
        overAtItsEnd = true;
        break;
      }
      if (*c == kLf) {
        text.passOver();
        c = take(where);
        while (c && *c == kLf) {
          text.passOver();
          c = take(where);
        }
        if (c && *c == kCr) c = take(where);  // does not end the field
        continue;
      }
      if (*c != kNul) {
        text.add(*c);
      } else {
        text.passOver();
      }
      c = take(where);
    }
  }

  if (!overAtItsEnd) {
    c = take(where);
    while (c && *c == kBlank) {
      text.passOver();
      c = take(where);
    }
    if (c && *c == kCr) {
      takeLineEnd(where);
    } else if (c && *c != ',') {
      putBack();  // the first byte of the next read
    }
  }
  return TextValue::make(store_, fieldValue(text.bytes()), where);
}

int TextChannel::atEnd(CallPlace where) {
  if (!moreData_) return -1;
  if (!take(where)) return -1;
  putBack();
  return 0;
}

}  // namespace darvelo
