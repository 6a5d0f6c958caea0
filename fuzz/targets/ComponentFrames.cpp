// Frames from a component process, read as the library reads them: the
// length, then the payload, strictly. A payload that is accepted encodes
// back to exactly the same bytes (so two readings of one frame cannot
// differ), a reply is only ever a kReply whose first value is a number, and
// no input makes the reader allocate beyond what the input holds.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzHost.h"
#include "integration/ComponentCallFrames.h"

namespace {

namespace frames = integration::component_frames;
using fuzz_support::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.size() < frames::kLengthBytes) return 0;
  const std::optional<std::uint32_t> length =
      frames::PayloadLength(bytes.substr(0, frames::kLengthBytes));
  if (!length) return 0;
  Check(*length >= 1 && *length <= frames::kMaxPayloadBytes, "a length out of bounds passed");
  // The payload is what the input holds of it; a cut frame is malformed.
  const std::string_view payload = bytes.substr(frames::kLengthBytes);
  const std::optional<frames::Message> message = frames::DecodePayload(payload);
  if (!message) return 0;
  Check(message->values.size() <= frames::kMaxValues, "too many values were read");
  const std::string again = frames::EncodeFrame(*message);
  Check(!again.empty(), "an accepted payload does not encode");
  Check(again.substr(frames::kLengthBytes) == payload, "an accepted payload encodes otherwise");
  if (const std::optional<frames::Reply> reply = frames::ReadReply(*message)) {
    Check(message->kind == frames::Kind::kReply, "a reply of another kind was read");
    Check(reply->values.size() + 1 == message->values.size(), "a reply lost a value");
  }
  return 0;
}
