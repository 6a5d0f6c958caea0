#include "support/ReplyValues.h"

#include <bit>

#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  std::string out(reply.size(), '\0');
  out.resize(TidyReplyInto(reply, out.data()));
  return out;
}

namespace {

template <typename Unit>
std::size_t TidyReplyBlocks(std::string_view reply, Unit* out) {
  std::size_t i = 0;
  std::size_t m = 0;
#if defined(__SSE2__)
  const std::size_t n = reply.size();
  // A block of sixteen units is copied as it stands when none of its blanks
  // follows "<", "/" or a blank, or precedes ">" or a blank: each of its
  // blanks is then a run of one that tidying keeps. Otherwise the units
  // before the first such blank are copied and its run is tidied on its own
  // (that run begins there: a blank before it in the block would be next to
  // it). Every block starts outside a run of blanks.
  const auto* in = reinterpret_cast<const unsigned char*>(reply.data());
  if (n > 0 && in[0] != ' ') {
    out[m++] = static_cast<Unit>(in[0]);
    i = 1;
  }
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i open = _mm_set1_epi8('<');
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i close = _mm_set1_epi8('>');
  [[maybe_unused]] const __m128i zero = _mm_setzero_si128();
  while (i >= 1 && i + 17 <= n) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - 1));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 1));
    const __m128i near = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(before, open), _mm_cmpeq_epi8(before, slash)),
                     _mm_or_si128(_mm_cmpeq_epi8(before, blank), _mm_cmpeq_epi8(after, close))),
        _mm_cmpeq_epi8(after, blank));
    const int touched = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(units, blank), near));
    const std::size_t copied =
        touched == 0 ? 16
                     : static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(touched)));
    if constexpr (sizeof(Unit) == 1) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + m), units);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + m), _mm_unpacklo_epi8(units, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + m + 8), _mm_unpackhi_epi8(units, zero));
    }
    m += copied;
    i += copied;
    if (touched == 0) continue;
    // The run of blanks at `i`, tidied as TidyFrom tidies it. The unit
    // before it was copied as it stands (a blank there would have been next
    // to this one), so the output's last unit is read from the input rather
    // than from the store just made.
    const std::size_t blanks = i;
    const unsigned char last = in[i - 1];
    while (i < n && in[i] == ' ') ++i;
    const bool afterOpen = last == '<' || (last == '/' && m > 1 && out[m - 2] == Unit('<'));
    if (!afterOpen && (i == n || in[i] != '>')) {
      for (std::size_t b = blanks; b < i; ++b) out[m++] = Unit(' ');
    }
  }
#endif
  return reply_values_detail::TidyFrom(reply, out, i, m);
}

}  // namespace

std::size_t TidyReplyWide(std::string_view reply, char16_t* out) {
  return TidyReplyBlocks(reply, out);
}

std::size_t TidyReplyNarrow(std::string_view reply, char* out) {
  return TidyReplyBlocks(reply, out);
}
