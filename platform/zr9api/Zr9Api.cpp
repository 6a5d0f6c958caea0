/*
 * Scans zero-terminated text one character at a time, keeping no state between calls. Length, copy
 * and comparison all find the end of a field through EndsField, so a length measured first fits
 * the copy that follows.
 */
#include "platform/zr9api/Zr9Api.h"

namespace platform::zr9api {
namespace {

bool EndsField(char c, char delimiter) { return c == '\0' || c == delimiter; }

unsigned char Folded(unsigned char c, bool exact) {
  if (!exact && c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A' + 'a');
  return c;
}

}  // namespace

std::int32_t Zr9LengthToDelimiter(const char* text, char delimiter) {
  if (text == nullptr) return 0;
  std::int32_t length = 0;
  while (!EndsField(text[length], delimiter)) ++length;
  return length;
}

std::int32_t Zr9CopyToDelimiter(char* destination, const char* text, char delimiter,
                                std::int32_t flags) {
  if (destination == nullptr || text == nullptr) return 0;
  std::int32_t copied = 0;
  for (; !EndsField(text[copied], delimiter); ++copied) destination[copied] = text[copied];
  if ((flags & kZr9Exact) != 0) destination[copied] = '\0';
  return copied;
}

std::int32_t Zr9CompareToDelimiter(const char* text, const char* string, char delimiter,
                                   std::int32_t flags) {
  const bool exact = (flags & kZr9Exact) != 0;
  const char* field = text != nullptr ? text : "";
  const char* other = string != nullptr ? string : "";
  for (std::int32_t i = 0;; ++i) {
    // The end of the field reads as 0, so a shorter field sorts first: for "Spee>d" against
    // "Speed", index 4 compares 0 with 'd' and gives -1. Neither side is read beyond its end,
    // because a 0 on either side returns in that round.
    const unsigned char a =
        EndsField(field[i], delimiter) ? 0 : Folded(static_cast<unsigned char>(field[i]), exact);
    const unsigned char b = Folded(static_cast<unsigned char>(other[i]), exact);
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
}

}  // namespace platform::zr9api
