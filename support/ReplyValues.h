#pragma once

// How callers interpret the values they read from component replies.

#include <cstddef>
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

namespace reply_values_detail {

// Tidies `reply` from offset `i` on, writing to `out` from `m` on, and
// returns the final length: the state is the output so far, so the work can
// start at any offset that does not lie inside a run of blanks.
template <typename Unit>
std::size_t TidyFrom(std::string_view reply, Unit* __restrict out, std::size_t i, std::size_t m) {
  // A run of blanks is dropped when the output ends in "<" or "</": the
  // first two replacements remove exactly the blanks of such runs, and the
  // blanks they drop never stand between that "<" and "/". Any other run is
  // held back and dropped when the next character is ">" (the third
  // replacement, which comes last and can create no "< " or "</ " again,
  // since it only joins a character to a following ">").
  const std::size_t n = reply.size();
  const auto* __restrict in = reinterpret_cast<const unsigned char*>(reply.data());
  while (i < n) {
    if (in[i] != ' ') {
      out[m++] = static_cast<Unit>(in[i++]);
      continue;
    }
    const std::size_t blanks = i;
    while (i < n && in[i] == ' ') ++i;
    const bool afterOpen = m > 0 && (out[m - 1] == Unit('<') ||
                                     (out[m - 1] == Unit('/') && m > 1 && out[m - 2] == Unit('<')));
    if (!afterOpen && (i == n || in[i] != '>')) {
      for (std::size_t b = blanks; b < i; ++b) out[m++] = Unit(' ');
    }
  }
  return m;
}

}  // namespace reply_values_detail

// TidyReply written to `out`, which has room for reply.size() units
// (tidying never lengthens a text); returns how many units it wrote. Each
// 8-bit unit becomes one `Unit` as it stands.
template <typename Unit>
std::size_t TidyReplyInto(std::string_view reply, Unit* out) {
  return reply_values_detail::TidyFrom(reply, out, 0, 0);
}

// TidyReplyInto for plain ASCII text and UTF-16 units: tidies and widens in
// one pass, sixteen units at a time where no blank that tidying could touch
// is near.
std::size_t TidyReplyWide(std::string_view reply, char16_t* out);
// The same into 8-bit units, for any text (each byte is kept as it stands).
std::size_t TidyReplyNarrow(std::string_view reply, char* out);
