// A component process that breaks the protocol, for the library's tests:
// started in place of integration-surrogate (INTEGRATIONS_SURROGATE), it
// does what FAKE_SURROGATE_MODE says and then waits for its channel to end.
//   hello      greets with a frame of an unknown kind
//   length     greets properly, then answers a length over the limit
//   mismatch   greets, creates, then answers every call with a bare S_OK,
//              however many out values the method has

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "integration/ComponentCallFrames.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define READ _read
#define WRITE _write
#else
#include <unistd.h>
#define READ ::read
#define WRITE ::write
#endif

namespace {

namespace frames = integration::component_frames;
using frames::Kind;
using frames::Message;
using frames::Value;

bool ReadAll(char* buffer, std::size_t size) {
  while (size > 0) {
    const int got = static_cast<int>(READ(0, buffer, static_cast<unsigned>(size)));
    if (got <= 0) return false;
    buffer += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int put = static_cast<int>(
        WRITE(1, bytes.data() + done, static_cast<unsigned>(bytes.size() - done)));
    if (put <= 0) std::exit(1);
    done += static_cast<std::size_t>(put);
  }
}

std::optional<Message> Next() {
  char length[frames::kLengthBytes];
  if (!ReadAll(length, sizeof length)) return std::nullopt;
  const std::optional<std::uint32_t> size = frames::PayloadLength({length, sizeof length});
  if (!size) return std::nullopt;
  std::string payload(*size, '\0');
  if (!ReadAll(payload.data(), payload.size())) return std::nullopt;
  return frames::DecodePayload(payload);
}

void Hello() {
  WriteAll(frames::EncodeFrame(
      {Kind::kHello,
       {Value::Number(static_cast<std::int32_t>(frames::kProtocolVersion)), Value::Number(0),
        Value::Text(u"")}}));
}

}  // namespace

int main() {
#ifdef _WIN32
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
#endif
  const char* mode = std::getenv("FAKE_SURROGATE_MODE");
  const std::string what = mode ? mode : "";
  if (what == "hello") {
    WriteAll(std::string("\x03\x00\x00\x00\x09\x00\x00", 7));
  } else {
    Hello();
    while (const std::optional<Message> request = Next()) {
      if (request->kind == Kind::kCreate) {
        WriteAll(frames::EncodeFrame({Kind::kReply, {Value::Number(0), Value::Number(1)}}));
      } else if (what == "length") {
        WriteAll(std::string("\xff\xff\xff\xff", 4));
      } else {
        WriteAll(frames::EncodeFrame({Kind::kReply, {Value::Number(0)}}));
      }
    }
  }
  char rest;
  while (ReadAll(&rest, 1)) {
  }
  return 0;
}
