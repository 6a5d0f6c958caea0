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

// Whether `text` holds a control character other than the tab (a line
// break, an escape that a terminal would act on).
PLATFORM_API bool HasControlCharacter(std::string_view text);
// `text` as one line that reads back as exactly the text it was made from:
// a line feed as "\n", a carriage return as "\r", every other control
// character but the tab as "\xNN" (upper-case hex) and a backslash as "\\".
PLATFORM_API std::string OneLine(std::string_view text);

}  // namespace platform::text
