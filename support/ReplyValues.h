#pragma once

// How callers interpret the values they read from component replies.

#include <cstdint>
#include <string>
#include <string_view>

// True when `value`, trimmed of white space (blank, tab, line feed, vertical
// tab, form feed, carriage return) at both ends, equals "true", "yes" or "1"
// without regard to case.
bool IsTrueReplyValue(std::string_view value);

// Reads `value` like one "%d" field of formatted input: leading white space
// is skipped, then an optional sign and at least one decimal digit form the
// number; whatever follows the digits is ignored. Returns false when there is
// no such number (`*number` is then unchanged). A number outside the 32-bit
// range saturates to INT32_MIN or INT32_MAX. `number` may be null when only
// the test is wanted.
bool ReadNumberReplyValue(std::string_view value, std::int32_t* number);

// Tidies a reply before it is scanned: removes every blank (code 32) that
// directly follows "<" or "</" and every blank that directly precedes ">",
// runs of blanks included. The result equals that of replacing, in this
// order and each until none is left, every "< " by "<", every "</ " by "</"
// and every " >" by ">", but it takes one pass over the text. Other
// characters, and blanks elsewhere, are kept.
std::string TidyReply(std::string_view reply);
