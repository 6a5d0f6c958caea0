#pragma once

// 8-bit text is UTF-8 on this platform. Conversions to and from UTF-16 never
// fail: an invalid sequence (a bad UTF-8 byte, an unpaired surrogate) becomes
// U+FFFD and the conversion goes on with the next unit.

#include <string>
#include <string_view>

#include "platform/Export.h"

namespace platform::text {

PLATFORM_API std::u16string Utf8ToUtf16(std::string_view text);
PLATFORM_API std::string Utf16ToUtf8(std::u16string_view text);

// White space as the C locale's isspace sees it: blank, tab, line feed,
// vertical tab, form feed, carriage return.
constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
PLATFORM_API std::string_view Trim(std::string_view text);
// ASCII case-insensitive equality and ordering (the ANSI code page's letters
// outside ASCII are not folded).
PLATFORM_API bool EqualsIgnoreCase(std::string_view a, std::string_view b);
PLATFORM_API int CompareIgnoreCase(std::string_view a, std::string_view b);

}  // namespace platform::text
