#include "support/ReplyValues.h"

#include <limits>

#include "platform/text/Text.h"

bool IsTrueReplyValue(std::string_view value) {
  const std::string_view trimmed = platform::text::Trim(value);
  return platform::text::EqualsIgnoreCase(trimmed, "true") ||
         platform::text::EqualsIgnoreCase(trimmed, "yes") || trimmed == "1";
}

bool ReadNumberReplyValue(std::string_view value, std::int32_t* number) {
  std::size_t i = 0;
  while (i < value.size() && platform::text::IsSpace(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  const std::size_t digits = i;
  // Accumulated as a magnitude in 64 bits and clamped once it leaves the
  // 32-bit range, so no digit count can overflow.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
    magnitude = magnitude * 10 + (value[i] - '0');
    if (magnitude > kLimit) magnitude = kLimit;
    ++i;
  }
  if (i == digits) return false;
  std::int64_t result = negative ? -magnitude : magnitude;
  if (result > std::numeric_limits<std::int32_t>::max()) {
    result = std::numeric_limits<std::int32_t>::max();
  }
  if (number != nullptr) *number = static_cast<std::int32_t>(result);
  return true;
}

std::string TidyReply(std::string_view reply) {
  // One pass, with the output so far as the state. A run of blanks is dropped
  // when the output ends in "<" or "</": the first two replacements remove
  // exactly the blanks of such runs, and the blanks they drop never stand
  // between that "<" and "/". Any other run is held back and dropped when the
  // next character is ">" (the third replacement, which comes last and can
  // create no "< " or "</ " again, since it only joins a character to a
  // following ">"). Text between runs is copied in one piece.
  std::string out;
  out.reserve(reply.size());
  const std::size_t n = reply.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t blanks = reply.find(' ', i);
    if (blanks == std::string_view::npos) blanks = n;
    out.append(reply.data() + i, blanks - i);
    i = blanks;
    while (i < n && reply[i] == ' ') ++i;
    const std::size_t run = i - blanks;
    if (run == 0) break;
    const std::size_t m = out.size();
    const bool afterOpen =
        m > 0 && (out[m - 1] == '<' || (out[m - 1] == '/' && m > 1 && out[m - 2] == '<'));
    if (!afterOpen && (i == n || reply[i] != '>')) out.append(run, ' ');
  }
  return out;
}
