/*
 * Converts GUIDs to and from their braced text form, and constructs ComError. UTF-8 text is
 * widened and handed to the UTF-16 parser, which checks length, braces and hyphens before ReadHex
 * moves one shared position through the digits. The output is written only after the last digit
 * has parsed, so a failed parse leaves it unchanged.
 */
#include <cstdio>

#include "platform/com/Com.h"
#include "platform/text/Text.h"

namespace platform::com {
namespace {

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads `digits` hex digits at `*at`, advancing it. False on any non-digit.
bool ReadHex(std::u16string_view text, std::size_t* at, int digits, std::uint64_t* value) {
  std::uint64_t v = 0;
  for (int i = 0; i < digits; ++i) {
    // There is no bounds check here: the caller must have checked the length.
    const int d = HexValue(text[*at + i]);
    if (d < 0) return false;
    // A digit is four bits: "1F" gives 1, then 16 + 15 = 31.
    v = (v << 4) | static_cast<unsigned>(d);
  }
  *at += static_cast<std::size_t>(digits);
  *value = v;
  return true;
}

}  // namespace

bool ParseGuid(std::u16string_view text, GUID* out) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text[0] != u'{' || text[37] != u'}') return false;
  if (text[9] != u'-' || text[14] != u'-' || text[19] != u'-' || text[24] != u'-') return false;
  GUID g{};
  std::size_t at = 1;
  std::uint64_t v = 0;
  if (!ReadHex(text, &at, 8, &v)) return false;
  g.Data1 = static_cast<std::uint32_t>(v);
  // Steps over a hyphen: the first group ends at 9, the next starts at 10.
  ++at;
  if (!ReadHex(text, &at, 4, &v)) return false;
  g.Data2 = static_cast<std::uint16_t>(v);
  ++at;
  if (!ReadHex(text, &at, 4, &v)) return false;
  g.Data3 = static_cast<std::uint16_t>(v);
  ++at;
  for (int i = 0; i < 2; ++i) {
    if (!ReadHex(text, &at, 2, &v)) return false;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  ++at;
  for (int i = 2; i < 8; ++i) {
    if (!ReadHex(text, &at, 2, &v)) return false;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  *out = g;
  return true;
}

bool ParseGuid(std::string_view text, GUID* out) {
  return ParseGuid(text::Utf8ToUtf16(text), out);
}

std::string FormatGuid(const GUID& g) {
  // The text takes 38 characters and a terminator.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buffer;
}

// The base class is initialised first, so it reads `description` before the move empties it.
ComError::ComError(HRESULT code, std::string description)
    : std::runtime_error(description.empty() ? "COM error" : description),
      code_(code),
      description_(std::move(description)) {}

}  // namespace platform::com
