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
  // One pass with the output as the state. A blank is dropped when the output
  // so far ends in "<" or "</" (the first two replacements; blanks already
  // dropped there never separate those characters). Other blanks are held back
  // and dropped when the next character is ">" (the third replacement, which
  // runs last and can create no "< " or "</ " again, since it only joins a
  // character to a following ">").
  std::string out;
  out.reserve(reply.size());
  std::size_t heldBlanks = 0;
  for (const char c : reply) {
    if (c == ' ') {
      const std::size_t n = out.size();
      const bool afterOpen =
          n > 0 && (out[n - 1] == '<' || (out[n - 1] == '/' && n > 1 && out[n - 2] == '<'));
      if (heldBlanks == 0 && afterOpen) continue;
      ++heldBlanks;
      continue;
    }
    if (c != '>') out.append(heldBlanks, ' ');
    heldBlanks = 0;
    out.push_back(c);
  }
  out.append(heldBlanks, ' ');
  return out;
}
