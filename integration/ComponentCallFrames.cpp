// The frames of the component process channel: writing and strict reading.

#include "integration/ComponentCallFrames.h"

#include <cstring>

namespace integration::component_frames {
namespace {

// Appends the lowest byte first, whatever the machine's byte order: 0x01020304 becomes 04 03 02
// 01.
void PutU32(std::string& out, std::uint32_t number) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((number >> shift) & 0xFF));
  }
}

std::uint32_t GetU32(const char* bytes) {
  std::uint32_t number = 0;
  for (int i = 3; i >= 0; --i) {
    // The cast to an unsigned byte comes first; a negative char such as 0x80 would otherwise be
    // sign-extended and set the higher bits.
    number = number << 8 | static_cast<std::uint8_t>(bytes[i]);
  }
  return number;
}

// Reads forward through a payload; every read checks the bytes that are left.
class Cursor final {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  bool AtEnd() const { return position_ == bytes_.size(); }
  bool Byte(std::uint8_t* out) {
    if (bytes_.size() - position_ < 1) return false;
    *out = static_cast<std::uint8_t>(bytes_[position_++]);
    return true;
  }
  bool U32(std::uint32_t* out) {
    // position_ never passes the size, so the subtraction cannot wrap. Comparing what is left,
    // instead of adding to the position, also holds for a huge count in Take.
    if (bytes_.size() - position_ < 4) return false;
    *out = GetU32(bytes_.data() + position_);
    position_ += 4;
    return true;
  }
  bool Take(std::size_t count, std::string_view* out) {
    if (bytes_.size() - position_ < count) return false;
    *out = bytes_.substr(position_, count);
    position_ += count;
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

bool KnownKind(std::uint8_t kind) {
  // Relies on the kinds being numbered without gaps: 1 to 6 pass, 0 and 7 do not. A kind added
  // after kReply needs a new upper bound here.
  return kind >= static_cast<std::uint8_t>(Kind::kHello) &&
         kind <= static_cast<std::uint8_t>(Kind::kReply);
}

bool ReadValue(Cursor& cursor, Value* value) {
  std::uint8_t tag = 0;
  if (!cursor.Byte(&tag)) return false;
  // The byte is cast unchecked, which the enum's fixed underlying type allows; an unknown tag
  // matches no case and falls through to the final false.
  switch (static_cast<Value::Tag>(tag)) {
    case Value::Tag::kNullText:
    case Value::Tag::kTextOut:
    case Value::Tag::kNumberOut:
      value->tag = static_cast<Value::Tag>(tag);
      return true;
    case Value::Tag::kNumber: {
      std::uint32_t number = 0;
      if (!cursor.U32(&number)) return false;
      *value = Value::Number(static_cast<std::int32_t>(number));
      return true;
    }
    case Value::Tag::kText: {
      std::uint32_t units = 0;
      std::string_view bytes;
      // The count is checked against what is left before anything is made.
      if (!cursor.U32(&units) || units > kMaxPayloadBytes / 2 ||
          !cursor.Take(std::size_t{units} * 2, &bytes)) {
        return false;
      }
      value->tag = Value::Tag::kText;
      value->text.resize(units);
      for (std::uint32_t i = 0; i < units; ++i) {
        value->text[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                               static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
      }
      return true;
    }
    case Value::Tag::kBytes: {
      std::uint32_t count = 0;
      std::string_view bytes;
      if (!cursor.U32(&count) || !cursor.Take(count, &bytes)) return false;
      *value = Value::Bytes(bytes);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string EncodeFrame(const Message& message) {
  if (message.values.size() > kMaxValues) return {};
  // Room for the length, which is known only at the end. A kRelease of object 7 becomes 07 00 00
  // 00, then the 7 payload bytes 04 01 02 07 00 00 00.
  std::string frame(kLengthBytes, '\0');
  frame.push_back(static_cast<char>(message.kind));
  frame.push_back(static_cast<char>(message.values.size()));
  for (const Value& value : message.values) {
    frame.push_back(static_cast<char>(value.tag));
    switch (value.tag) {
      case Value::Tag::kNullText:
      case Value::Tag::kTextOut:
      case Value::Tag::kNumberOut:
        break;
      case Value::Tag::kNumber:
        PutU32(frame, static_cast<std::uint32_t>(value.number));
        break;
      case Value::Tag::kText:
        // Checked before the size is narrowed to 32 bits, and before a text that cannot fit is
        // copied unit by unit.
        if (value.text.size() > kMaxPayloadBytes / 2) return {};
        PutU32(frame, static_cast<std::uint32_t>(value.text.size()));
        for (const char16_t unit : value.text) {
          frame.push_back(static_cast<char>(unit & 0xFF));
          frame.push_back(static_cast<char>(unit >> 8));
        }
        break;
      case Value::Tag::kBytes:
        if (value.bytes.size() > kMaxPayloadBytes) return {};
        PutU32(frame, static_cast<std::uint32_t>(value.bytes.size()));
        frame += value.bytes;
        break;
    }
    // Counts the kind, count and tag bytes too, so a text of exactly half the limit passes the
    // check above and is refused here.
    if (frame.size() - kLengthBytes > kMaxPayloadBytes) return {};
  }
  std::string length;
  PutU32(length, static_cast<std::uint32_t>(frame.size() - kLengthBytes));
  std::memcpy(frame.data(), length.data(), kLengthBytes);
  return frame;
}

std::optional<std::uint32_t> PayloadLength(std::string_view lengthBytes) {
  if (lengthBytes.size() != kLengthBytes) return std::nullopt;
  const std::uint32_t length = GetU32(lengthBytes.data());
  // Bounds what a receiver allocates for the payload on the word of its peer.
  if (length == 0 || length > kMaxPayloadBytes) return std::nullopt;
  return length;
}

std::optional<Message> DecodePayload(std::string_view payload) {
  Cursor cursor(payload);
  std::uint8_t kind = 0;
  std::uint8_t count = 0;
  if (!cursor.Byte(&kind) || !KnownKind(kind) || !cursor.Byte(&count) || count > kMaxValues) {
    return std::nullopt;
  }
  Message message;
  message.kind = static_cast<Kind>(kind);
  message.values.resize(count);
  for (Value& value : message.values) {
    if (!ReadValue(cursor, &value)) return std::nullopt;
  }
  // Bytes left over mean the two sides disagree about the layout, so the values already read are
  // not used either.
  if (!cursor.AtEnd()) return std::nullopt;
  return message;
}

std::optional<Reply> ReadReply(const Message& message) {
  if (message.kind != Kind::kReply || message.values.empty() ||
      message.values.front().tag != Value::Tag::kNumber) {
    return std::nullopt;
  }
  Reply reply;
  reply.code = message.values.front().number;
  // The code is taken off the front, so the first out value is at index 0 for the caller.
  reply.values.assign(message.values.begin() + 1, message.values.end());
  return reply;
}

}  // namespace integration::component_frames
