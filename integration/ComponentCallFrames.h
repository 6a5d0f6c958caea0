#pragma once

// The frames that the library and a component process (integration-surrogate)
// exchange over their private channel (internal to the library and the
// surrogate program).
//
// A frame is a 4-byte little-endian payload length followed by the payload:
// one kind byte, a value count byte, then the values. Each value is a tag
// byte and its bytes, all numbers little-endian:
//   kNullText   (no bytes)            a null BSTR
//   kText       u32 n, n UTF-16 units  a BSTR of n units (n may be 0)
//   kNumber     i32
//   kBytes      u32 n, n bytes         GUIDs, packed DIBs
//   kTextOut    (no bytes)            an out text the method fills
//   kNumberOut  (no bytes)            an out number the method fills
// A payload is read strictly: a known kind, known tags, every length inside
// the payload, at most kMaxValues values and no byte left over. Anything else
// is malformed, and the peer that sent it is not spoken to again.
//
// The library sends a request and waits for its one reply; the surrogate
// sends kHello once when it has started, then one kReply per request:
//   kHello    [number protocol version, number result, text reason]
//   kCreate   [bytes clsid, bytes iid, number interface (0 integration,
//              1 assembly change)]                  reply [number object]
//   kCall     [number object, number slot, the method's arguments in order,
//              out arguments as kTextOut or kNumberOut]
//                                       reply: the out values in order
//   kRelease  [number object]                       reply []
//   kBitmap   [text module path, number resource]
//                                       reply [number status, bytes DIB]
// Every reply starts with the number of the result code: [code, values...].

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace integration::component_frames {

inline constexpr std::uint32_t kProtocolVersion = 1;
// No payload is larger: a reply text of 16 M units, with room to spare.
inline constexpr std::uint32_t kMaxPayloadBytes = 64u << 20;
inline constexpr std::size_t kMaxValues = 16;
inline constexpr std::size_t kLengthBytes = 4;

enum class Kind : std::uint8_t {
  kHello = 1,
  kCreate = 2,
  kCall = 3,
  kRelease = 4,
  kBitmap = 5,
  kReply = 6,
};

struct Value {
  enum class Tag : std::uint8_t {
    kNullText = 0,
    kText = 1,
    kNumber = 2,
    kBytes = 3,
    kTextOut = 4,
    kNumberOut = 5,
  };
  Tag tag = Tag::kNullText;
  std::u16string text;     // kText
  std::int32_t number = 0;  // kNumber
  std::string bytes;       // kBytes

  static Value NullText() { return Value{}; }
  static Value Text(std::u16string_view units) {
    Value value;
    value.tag = Tag::kText;
    value.text.assign(units);
    return value;
  }
  static Value Number(std::int32_t number) {
    Value value;
    value.tag = Tag::kNumber;
    value.number = number;
    return value;
  }
  static Value Bytes(std::string_view bytes) {
    Value value;
    value.tag = Tag::kBytes;
    value.bytes.assign(bytes);
    return value;
  }
  static Value Marker(Tag tag) {
    Value value;
    value.tag = tag;
    return value;
  }
  bool IsText() const { return tag == Tag::kNullText || tag == Tag::kText; }
};

struct Message {
  Kind kind = Kind::kReply;
  std::vector<Value> values;
};

// The whole frame (length and payload) for `message`. Empty when it would
// break the limits above (too many values, a payload over kMaxPayloadBytes).
std::string EncodeFrame(const Message& message);

// The payload length that a frame's first kLengthBytes bytes announce; no
// value when it is 0 or over kMaxPayloadBytes (the frame is malformed).
std::optional<std::uint32_t> PayloadLength(std::string_view lengthBytes);

// Reads a payload as described above; no value when it is malformed.
std::optional<Message> DecodePayload(std::string_view payload);

// A reply's result code and values: the first value must be a number.
struct Reply {
  std::int32_t code = 0;
  std::vector<Value> values;
};
std::optional<Reply> ReadReply(const Message& message);

}  // namespace integration::component_frames
