#pragma once

// Conversions between 8-bit text and BSTRs for the library's hot paths:
// component arguments and replies, reply texts and the configuration file.
// Nearly every such text is plain ASCII, which is widened or narrowed unit by
// unit in one allocation; any other text takes the platform's conversion
// (UTF-8 here), with the same result.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/Bstr.h"

namespace support {

inline bool IsPlainAscii(std::string_view text) {
  unsigned char bits = 0;
  for (const char c : text) bits |= static_cast<unsigned char>(c);
  return bits < 0x80;
}

// Plain ASCII text as a BSTR (precondition: IsPlainAscii). Null when it
// cannot be allocated.
inline platform::com::Bstr WidenAscii(std::string_view text) {
  platform::com::Bstr result = platform::com::Bstr::Attach(
      SysAllocStringLen(nullptr, static_cast<std::uint32_t>(text.size())));
  if (result.IsNull()) return result;
  const auto* __restrict from = reinterpret_cast<const unsigned char*>(text.data());
  char16_t* __restrict to = result.get();
  for (std::size_t i = 0; i < text.size(); ++i) to[i] = from[i];
  return result;
}

// 8-bit text as a BSTR, as platform::com::Bstr::FromUtf8 makes it.
inline platform::com::Bstr ToBstr(std::string_view text) {
  return IsPlainAscii(text) ? WidenAscii(text) : platform::com::Bstr::FromUtf8(text);
}

// A BSTR as 8-bit text, as platform::com::Bstr::ToUtf8 makes it (a null BSTR
// reads as empty).
inline std::string ToText(const platform::com::Bstr& text) {
  const std::u16string_view units = text.View();
  std::string out(units.size(), '\0');
  const char16_t* __restrict from = units.data();
  char* __restrict to = out.data();
  char16_t bits = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    bits |= from[i];
    to[i] = static_cast<char>(from[i]);
  }
  if (bits >= 0x80) return text.ToUtf8();
  return out;
}

}  // namespace support
