// The host's JSON reader and writer, fed any text. A text the reader takes
// is written back as UTF-8 that reads as the same value; any bytes quoted as
// a string read back as their UTF-8 form, with no control character in
// the written text; the accessors of a value never fail on its shape.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzHost.h"
#include "tools/host/Json.h"

namespace {

using fuzz_support::Check;
namespace json = host::json;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const std::optional<json::Value> value = json::Parse(text)) {
    const std::string written = json::Write(*value);
    const std::optional<json::Value> again = json::Parse(written);
    Check(again.has_value(), "a written value does not read back");
    Check(*again == *value, "a written value reads back as another");
    Check(json::Write(*again) == written, "writing is not stable");
    for (const char* name : {"args", "type", "", "line"}) {
      json::String(*value, name);
      json::Bool(*value, name);
      json::Strings(*value, name);
      json::Find(*value, name);
    }
  }
  const std::string quoted = json::Quote(text);
  const std::optional<json::Value> string = json::Parse(quoted);
  Check(string.has_value() && string->is_string(), "a quoted text does not read as a string");
  Check(string->get<std::string>() == json::ToUtf8(text), "a quoted text reads as another");
  for (const char c : quoted) {
    Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "a control character was written");
  }
  const std::optional<std::string> bytes = json::FromHex(json::Hex(text));
  Check(bytes && *bytes == text, "hex does not give the bytes back");
  return 0;
}
