#include "components/text_scanner/Scanner.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text_scanner {
namespace {

// The offset of the first unit `c` at or after `from`, or kNone. Tags are
// found by their "<", so this search is what a scan spends most of its time
// in: it tests eight units at a time in a vector register where the machine
// has one, else four at a time as lanes of one 64-bit word.
std::size_t FindUnit(Text text, char16_t c, std::size_t from) {
  const std::size_t n = text.size();
  const char16_t* units = text.data();
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi16(static_cast<short>(c));
  for (; i + 8 <= n; i += 8) {
    const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(word, pattern));
    // Two mask bits per unit; the lowest set one is the first match.
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask))) / 2;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0001000100010001ull;
    constexpr std::uint64_t kHighs = 0x8000800080008000ull;
    const std::uint64_t pattern = kOnes * c;
    for (; i + 4 <= n; i += 4) {
      std::uint64_t word;
      std::memcpy(&word, units + i, sizeof word);
      const std::uint64_t x = word ^ pattern;
      // The lowest lane that is zero has its high bit set here; borrows
      // only run from a zero lane upwards, so the lowest set bit is exact.
      const std::uint64_t zero = (x - kOnes) & ~x & kHighs;
      if (zero != 0) return i + static_cast<std::size_t>(std::countr_zero(zero)) / 16;
    }
  }
  for (; i < n; ++i) {
    if (units[i] == c) return i;
  }
  return kNone;
}

// The 8-bit twin: the C library's search, which is vectorised already.
std::size_t FindUnit(NarrowText text, char c, std::size_t from) {
  if (from >= text.size()) return kNone;
  const void* found = std::memchr(text.data() + from, c, text.size() - from);
  return found == nullptr ? kNone
                          : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

template <typename Unit>
constexpr bool IsWhite(Unit c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

template <typename Unit>
constexpr bool EndsName(Unit c) { return IsWhite(c) || c == u'/' || c == u'<' || c == u'>'; }

// Reads the rest of a start tag from `i` (just past its name) to its ">".
// A quote after "=" opens a value that may hold ">"; a "<" anywhere ends the
// attempt, so that no tag is scanned beyond the next "<" and a text is never
// scanned more than a constant number of times per search.
template <typename Unit>
bool FinishStartTag(BasicText<Unit> text, std::size_t i, StartTag* tag) {
  const std::size_t n = text.size();
  bool afterEquals = false;
  for (; i < n; ++i) {
    const Unit c = text[i];
    if (c == u'>') {
      tag->close = i;
      tag->selfClosed = text[i - 1] == u'/';
      return true;
    }
    if (c == u'<') return false;
    if ((c == u'"' || c == u'\'') && afterEquals) {
      std::size_t j = i + 1;
      while (j < n && text[j] != c) {
        if (text[j] == u'<') return false;
        ++j;
      }
      if (j >= n) return false;
      i = j;
      afterEquals = false;
      continue;
    }
    if (c == u'=') {
      afterEquals = true;
    } else if (!IsWhite(c)) {
      afterEquals = false;
    }
  }
  return false;
}

// A start tag named `name` at `open`.
template <typename Unit>
bool MatchStartTag(BasicText<Unit> text, std::size_t open, BasicText<Unit> name, StartTag* tag) {
  const std::size_t nameStart = open + 1;
  if (text.size() - nameStart <= name.size()) return false;  // needs one character after
  if (!name.empty() && text[nameStart] != name[0]) return false;  // most tags differ at once
  if (text.substr(nameStart, name.size()) != name) return false;
  const std::size_t nameEnd = nameStart + name.size();
  const Unit next = text[nameEnd];
  if (!IsWhite(next) && next != u'/' && next != u'>') return false;
  tag->open = open;
  tag->nameEnd = nameEnd;
  return FinishStartTag(text, nameEnd, tag);
}

// A close tag named `name` at `open`: "</", the name, white space, ">".
// Returns the offset past its ">", or kNone.
template <typename Unit>
std::size_t MatchCloseTag(BasicText<Unit> text, std::size_t open, BasicText<Unit> name) {
  const std::size_t n = text.size();
  if (n - open < name.size() + 3 || text[open + 1] != u'/') return kNone;
  if (!name.empty() && text[open + 2] != name[0]) return kNone;  // most tags differ at once
  if (text.substr(open + 2, name.size()) != name) return kNone;
  std::size_t i = open + 2 + name.size();
  while (i < n && IsWhite(text[i])) ++i;
  return (i < n && text[i] == u'>') ? i + 1 : kNone;
}

template <typename Unit>
void SkipWhite(BasicText<Unit> text, std::size_t limit, std::size_t* i) {
  while (*i < limit && IsWhite(text[*i])) ++*i;
}

}  // namespace

template <typename Unit>
bool IsValidName(BasicText<Unit> name) {
  if (name.empty() || name.front() == u'!' || name.front() == u'?') return false;
  for (const Unit c : name) {
    if (EndsName(c)) return false;
  }
  return true;
}

template <typename Unit>
bool ReadStartTag(BasicText<Unit> text, std::size_t open, StartTag* tag) {
  const std::size_t n = text.size();
  if (open >= n || text[open] != u'<') return false;
  std::size_t i = open + 1;
  while (i < n && !EndsName(text[i])) ++i;
  if (i == open + 1 || i >= n || text[i] == u'<') return false;
  if (text[open + 1] == u'!' || text[open + 1] == u'?') return false;
  tag->open = open;
  tag->nameEnd = i;
  return FinishStartTag(text, i, tag);
}

template <typename Unit>
std::size_t FindStartTag(BasicText<Unit> text, BasicText<Unit> name, std::size_t from, StartTag* tag) {
  const Unit first = name.empty() ? Unit{} : name[0];
  std::size_t i = from;
  while (true) {
    i = FindUnit(text, static_cast<Unit>('<'), i);
    if (i == kNone) return kNone;
    // Most tags are told apart by their first letter, without a call.
    if ((name.empty() || (i + 1 < text.size() && text[i + 1] == first)) &&
        MatchStartTag(text, i, name, tag)) {
      return i;
    }
    ++i;
  }
}

template <typename Unit>
bool FindElementEnd(BasicText<Unit> text, const StartTag& tag, ElementEnd* end) {
  if (tag.selfClosed) {
    end->closeOpen = kNone;
    end->end = tag.close + 1;
    return true;
  }
  const BasicText<Unit> name = tag.Name(text);
  const std::size_t n = text.size();
  std::size_t depth = 1;
  std::size_t i = tag.close + 1;
  while (true) {
    i = FindUnit(text, static_cast<Unit>('<'), i);
    if (i == kNone) return false;
    // Only a tag that begins with the element's first letter, after "<" or
    // "</", can open or close a namesake: the others are passed at once.
    const std::size_t letter = i + 1 < n && text[i + 1] == u'/' ? i + 2 : i + 1;
    if (letter >= n || text[letter] != name[0]) {
      ++i;
      continue;
    }
    const std::size_t past = MatchCloseTag(text, i, name);
    if (past != kNone) {
      if (--depth == 0) {
        end->closeOpen = i;
        end->end = past;
        return true;
      }
      i = past;
      continue;
    }
    StartTag inner;
    if (MatchStartTag(text, i, name, &inner)) {
      if (!inner.selfClosed) ++depth;
      i = inner.close + 1;
      continue;
    }
    ++i;
  }
}

template <typename Unit>
bool FindAttribute(BasicText<Unit> text, const StartTag& tag, BasicText<Unit> attribute, std::size_t* valueStart,
                   std::size_t* valueLength) {
  // The attributes lie between the name and the ">", without a self-closing
  // "/".
  const std::size_t limit = tag.selfClosed ? tag.close - 1 : tag.close;
  std::size_t i = tag.nameEnd;
  while (i < limit) {
    while (i < limit && (IsWhite(text[i]) || text[i] == u'/')) ++i;
    if (i >= limit) break;
    const std::size_t nameStart = i;
    while (i < limit && !IsWhite(text[i]) && text[i] != u'=' && text[i] != u'/') ++i;
    const BasicText<Unit> name = text.substr(nameStart, i - nameStart);
    std::size_t start = i;
    std::size_t length = 0;
    SkipWhite(text, limit, &i);
    if (i < limit && text[i] == u'=') {
      ++i;
      SkipWhite(text, limit, &i);
      if (i < limit && (text[i] == u'"' || text[i] == u'\'')) {
        const Unit quote = text[i];
        start = i + 1;
        std::size_t j = start;
        while (j < limit && text[j] != quote) ++j;
        length = j - start;
        i = j < limit ? j + 1 : limit;
      } else {
        start = i;
        while (i < limit && !IsWhite(text[i])) ++i;
        length = i - start;
      }
    }
    if (!name.empty() && name == attribute) {
      *valueStart = start;
      *valueLength = length;
      return true;
    }
  }
  return false;
}

template bool IsValidName(Text);
template bool IsValidName(NarrowText);
template bool ReadStartTag(Text, std::size_t, StartTag*);
template bool ReadStartTag(NarrowText, std::size_t, StartTag*);
template std::size_t FindStartTag(Text, Text, std::size_t, StartTag*);
template std::size_t FindStartTag(NarrowText, NarrowText, std::size_t, StartTag*);
template bool FindElementEnd(Text, const StartTag&, ElementEnd*);
template bool FindElementEnd(NarrowText, const StartTag&, ElementEnd*);
template bool FindAttribute(Text, const StartTag&, Text, std::size_t*, std::size_t*);
template bool FindAttribute(NarrowText, const StartTag&, NarrowText, std::size_t*, std::size_t*);

}  // namespace text_scanner
