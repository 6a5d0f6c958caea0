#pragma once

// The reply tidying rules written the plain way, as the reference the
// one-pass TidyReply must equal: each replacement is repeated over the whole
// text until it finds nothing more, in the order "< " -> "<", "</ " -> "</",
// " >" -> ">". Quadratic on long blank runs; for checking only.

#include <string>
#include <string_view>
#include <utility>

namespace fuzz_support {

// Replaces every non-overlapping `from`, left to right, and repeats the pass
// until none is left.
inline std::string ReplaceUntilNone(std::string text, std::string_view from, std::string_view to) {
  while (text.find(from) != std::string::npos) {
    std::string next;
    std::size_t i = 0;
    for (std::size_t j = text.find(from); j != std::string::npos; j = text.find(from, i)) {
      next.append(text, i, j - i);
      next += to;
      i = j + from.size();
    }
    next.append(text, i, std::string::npos);
    text = std::move(next);
  }
  return text;
}

inline std::string TidyByRepeatedReplacement(std::string_view reply) {
  return ReplaceUntilNone(
      ReplaceUntilNone(ReplaceUntilNone(std::string(reply), "< ", "<"), "</ ", "</"), " >", ">");
}

}  // namespace fuzz_support
