// 8-bit text is in the ANSI code page (CP_ACP). A byte sequence that the code
// page does not define becomes U+FFFD; a character that the code page lacks
// becomes '?' (never a look-alike: best-fit mapping is off, so no character
// turns into a quote, a backslash or a letter it merely resembles), and an
// unpaired surrogate becomes '?' as well.

#include <windows.h>

#include "platform/text/Text.h"

namespace platform::text {
namespace {

// The system's conversions take int lengths, so longer texts go in pieces,
// cut where no character is split: not after a lead byte of a double-byte
// code page, not between the two halves of a surrogate pair.
constexpr std::size_t kPiece = 1u << 28;

std::size_t NarrowPieceEnd(std::string_view text, std::size_t begin) {
  std::size_t end = begin + kPiece;
  if (end >= text.size()) return text.size();
  std::size_t leads = 0;
  while (leads < end - begin && ::IsDBCSLeadByte(static_cast<BYTE>(text[end - 1 - leads]))) ++leads;
  return leads % 2 == 1 ? end - 1 : end;
}

std::size_t WidePieceEnd(std::u16string_view text, std::size_t begin) {
  std::size_t end = begin + kPiece;
  if (end >= text.size()) return text.size();
  return (text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) ? end - 1 : end;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = NarrowPieceEnd(text, begin);
    const int length = static_cast<int>(end - begin);
    const int needed = ::MultiByteToWideChar(CP_ACP, 0, text.data() + begin, length, nullptr, 0);
    if (needed > 0) {
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(needed));
      const int written =
          ::MultiByteToWideChar(CP_ACP, 0, text.data() + begin, length,
                                reinterpret_cast<wchar_t*>(out.data() + at), needed);
      out.resize(at + (written > 0 ? static_cast<std::size_t>(written) : 0));
    }
    begin = end;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = WidePieceEnd(text, begin);
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data() + begin);
    const int length = static_cast<int>(end - begin);
    const int needed = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0,
                                             nullptr, nullptr);
    if (needed > 0) {
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(needed));
      const int written = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, length,
                                                out.data() + at, needed, nullptr, nullptr);
      out.resize(at + (written > 0 ? static_cast<std::size_t>(written) : 0));
    }
    begin = end;
  }
  return out;
}

}  // namespace platform::text
