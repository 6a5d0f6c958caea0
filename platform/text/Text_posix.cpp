/*
 * Converts between UTF-8 and UTF-16 one code point at a time, without the system's help. Each
 * direction validates as it decodes, writes U+FFFD for what it cannot decode and goes on behind
 * it. Valid text therefore survives the round trip, while invalid text does not come back as it
 * was.
 */
#include "platform/text/Text.h"

#include <cstdint>

namespace platform::text {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Encodes without checking: the caller must keep surrogates out. U+20AC, for example, becomes E2
// 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t cp = 0;
    // C0 and C1 could only start overlong forms, and F5 and above lie beyond U+10FFFF. They and
    // stray continuation bytes keep length 0 and are replaced singly.
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4, cp = b & 0x07;
    }
    // The second byte's range excludes overlong forms, surrogates and code
    // points beyond U+10FFFF, so an invalid sequence is cut at its maximal
    // valid prefix and each such prefix becomes one replacement.
    unsigned char low = 0x80, high = 0xBF;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
    std::size_t consumed = 1;
    bool valid = length != 0;
    for (std::size_t k = 1; valid && k < length; ++k) {
      const unsigned char lo = k == 1 ? low : 0x80;
      const unsigned char hi = k == 1 ? high : 0xBF;
      // E2 82 at the end of the text consumes both bytes for one replacement. In ED A0 80 the A0
      // is above 9F, so only ED is consumed and each remaining byte is replaced in turn.
      if (i + k >= n || p[i + k] < lo || p[i + k] > hi) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (p[i + k] & 0x3F);
      consumed = k + 1;
    }
    if (!valid) {
      out += kReplacement;
      i += consumed;  // a maximal invalid prefix becomes one replacement
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give
      // DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += length;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t u = text[i];
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
        ++i;
      } else {
        // Only the lone high half is used up; the next unit is decoded on its own.
        AppendUtf8(out, kReplacement);
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace platform::text
