#pragma once

// Zr9Api: the parameter string functions that the setup readers walk setup
// texts with. Each looks at a field: the characters from `text` up to the
// first `delimiter` or the terminating zero, whichever comes first. None
// reads past the terminating zero, so a text without the delimiter is safe:
// its field is the rest of the text. A caller tells the two apart by the
// character that ends the field: text[Zr9LengthToDelimiter(text, d)] is `d`
// when the delimiter occurs and 0 when it does not. A zero delimiter makes
// the field the whole rest of the text.

#include <cstdint>

namespace platform::zr9api {

// Flag bit 1: for the copy, terminate the copied field with a zero; for the
// comparison, compare exactly (letter case counts). Without it the copy
// writes only the field's characters and the comparison ignores ASCII case.
inline constexpr std::int32_t kZr9Exact = 1;

// The length of the field. 0 for a null text.
std::int32_t Zr9LengthToDelimiter(const char* text, char delimiter);

// Copies the field into `destination`, followed by a zero when `flags` holds
// kZr9Exact. Returns the number of field characters copied. The caller sizes
// `destination` as Zr9LengthToDelimiter(text, delimiter) + 1. Nothing is
// written and 0 is returned when either pointer is null.
std::int32_t Zr9CopyToDelimiter(char* destination, const char* text, char delimiter,
                                std::int32_t flags);

// Compares the field with the zero-terminated `string`: 0 when they are the
// same (exactly with kZr9Exact, else ignoring ASCII case), otherwise negative
// or positive as the field sorts before or after `string`, comparing
// characters as unsigned values. A null text or string counts as empty.
std::int32_t Zr9CompareToDelimiter(const char* text, const char* string, char delimiter,
                                   std::int32_t flags);

}  // namespace platform::zr9api
