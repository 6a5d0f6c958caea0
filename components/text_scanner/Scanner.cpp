#include "components/text_scanner/Scanner.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

// The 8-bit twin: sixteen bytes at a time in a vector register where the
// machine has one, else eight at a time as lanes of one 64-bit word. Tags
// lie a few bytes apart, so the search is inline rather than a library call.
std::size_t FindUnit(NarrowText text, char c, std::size_t from) {
  const std::size_t n = text.size();
  const char* units = text.data();
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(word, pattern));
    if (mask != 0)
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    const std::uint64_t pattern = kOnes * static_cast<unsigned char>(c);
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, units + i, sizeof word);
      const std::uint64_t x = word ^ pattern;
      const std::uint64_t zero = (x - kOnes) & ~x & kHighs;
      if (zero != 0) return i + static_cast<std::size_t>(std::countr_zero(zero)) / 8;
    }
  }
  for (; i < n; ++i) {
    if (units[i] == c) return i;
  }
  return kNone;
}

// Whether the `count` units at `a` and `b` are equal. Names are a few units
// long: they are compared eight bytes at a time, inline rather than by a
// library call.
template <typename Unit>
bool SameUnits(const Unit* a, const Unit* b, std::size_t count) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  std::size_t bytes = count * sizeof(Unit);
  for (; bytes >= 8; bytes -= 8, x += 8, y += 8) {
    std::uint64_t u, v;
    std::memcpy(&u, x, 8);
    std::memcpy(&v, y, 8);
    if (u != v) return false;
  }
  if (bytes >= 4) {
    std::uint32_t u, v;
    std::memcpy(&u, x, 4);
    std::memcpy(&v, y, 4);
    if (u != v) return false;
    bytes -= 4, x += 4, y += 4;
  }
  for (; bytes > 0; --bytes, ++x, ++y) {
    if (*x != *y) return false;
  }
  return true;
}

template <typename Unit>
constexpr bool IsWhite(Unit c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

template <typename Unit>
constexpr bool EndsName(Unit c) {
  return IsWhite(c) || c == u'/' || c == u'<' || c == u'>';
}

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
  if (!SameUnits(text.data() + nameStart, name.data(), name.size())) return false;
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
  if (!SameUnits(text.data() + open + 2, name.data(), name.size())) return kNone;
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
    // Letters lie above ">", so most units take one comparison.
    if (static_cast<std::make_unsigned_t<Unit>>(c) <= u'>' && EndsName(c)) return false;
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
std::size_t FindStartTag(BasicText<Unit> text, BasicText<Unit> name, std::size_t from,
                         StartTag* tag) {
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
bool FindAttribute(BasicText<Unit> text, const StartTag& tag, BasicText<Unit> attribute,
                   std::size_t* valueStart, std::size_t* valueLength) {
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

namespace {

// Whether the units at `at` begin with `name`: the test that every match of
// a tag named `name` at "<" or "</" makes first, inline.
template <typename Unit>
bool NameAt(BasicText<Unit> text, std::size_t at, BasicText<Unit> name) {
  return text[at] == name[0] && text.size() - at > name.size() &&
         SameUnits(text.data() + at, name.data(), name.size());
}

}  // namespace

template <typename Unit>
void ReadEntryChain(BasicText<Unit> text, const StartTag& entry, const BasicText<Unit>* names,
                    std::size_t count, FoundElement* found, bool* entryClosed,
                    ElementEnd* entryEnd) {
  for (std::size_t k = 0; k < count; ++k) found[k] = FoundElement{kNone, {}, false, {}};
  *entryClosed = false;
  const std::size_t n = text.size();
  std::size_t k = 0;  // the element searched for now
  // The elements found and not yet ended inside the walk, and for each how
  // many of its namesakes are open (FindElementEnd's count).
  std::size_t unended[kMaxEntryChain];
  std::size_t depth[kMaxEntryChain];
  std::size_t unendedCount = 0;
  if (entry.selfClosed) {
    *entryClosed = true;
    entryEnd->closeOpen = kNone;
    entryEnd->end = entry.close + 1;
  } else {
    // One walk visits every "<" of the entry's content in order, as
    // FindElementEnd's walks for the entry and for each element found
    // inside it do, and as FindStartTag's search for the element searched
    // for now does: each "<" is tried as a namesake of the entry, of each
    // element not yet ended and as the start tag searched for. The names
    // differ, so no "<" is more than one of them. A start tag read whole
    // holds no "<", and neither does a close tag, so the walk goes on past
    // either as those walks do.
    const BasicText<Unit> name = entry.Name(text);
    std::size_t entryDepth = 1;
    std::size_t i = entry.close + 1;
    StartTag tag;  // the start tag read last, filled by each match
    while (true) {
      i = FindUnit(text, static_cast<Unit>('<'), i);
      if (i == kNone || i + 1 >= n) break;  // a "<" at the very end is no tag
      const bool close = text[i + 1] == u'/';
      const std::size_t letter = close ? i + 2 : i + 1;
      if (letter >= n) break;
      if (NameAt(text, letter, name)) {
        if (close) {
          const std::size_t past = MatchCloseTag(text, i, name);
          if (past != kNone) {
            if (--entryDepth == 0) {
              *entryClosed = true;
              entryEnd->closeOpen = i;
              entryEnd->end = past;
              break;
            }
            i = past;
            continue;
          }
        } else if (MatchStartTag(text, i, name, &tag)) {
          if (!tag.selfClosed) ++entryDepth;
          i = tag.close + 1;
          continue;
        }
      }
      bool taken = false;
      for (std::size_t u = 0; u < unendedCount; ++u) {
        const std::size_t j = unended[u];
        if (!NameAt(text, letter, names[j])) continue;
        if (close) {
          const std::size_t past = MatchCloseTag(text, i, names[j]);
          if (past == kNone) continue;
          if (--depth[j] == 0) {
            found[j].closed = true;
            found[j].end.closeOpen = i;
            found[j].end.end = past;
            unended[u] = unended[--unendedCount];
          }
          i = past;
          taken = true;
          break;
        }
        if (MatchStartTag(text, i, names[j], &tag)) {
          if (!tag.selfClosed) ++depth[j];
          i = tag.close + 1;
          taken = true;
          break;
        }
      }
      if (taken) continue;
      if (k < count && !close && NameAt(text, letter, names[k]) &&
          MatchStartTag(text, i, names[k], &tag)) {
        found[k].open = tag.open;
        found[k].tag = tag;
        if (tag.selfClosed) {
          found[k].closed = true;
          found[k].end.closeOpen = kNone;
          found[k].end.end = tag.close + 1;
        } else {
          depth[k] = 1;
          unended[unendedCount++] = k;
        }
        ++k;
        i = tag.close + 1;
        continue;
      }
      ++i;
    }
  }
  // An element whose end lies beyond the entry's is ended by its own walk.
  for (std::size_t u = 0; u < unendedCount; ++u) {
    const std::size_t j = unended[u];
    found[j].closed = FindElementEnd(text, found[j].tag, &found[j].end);
  }
  // The elements not met inside the entry are searched for after it, each
  // from the one before (the first from the entry's start).
  while (k < count) {
    const std::size_t from = k == 0 ? entry.open : found[k - 1].open;
    StartTag tag;
    if (FindStartTag(text, names[k], from, &tag) == kNone) return;
    found[k].open = tag.open;
    found[k].tag = tag;
    found[k].closed = FindElementEnd(text, tag, &found[k].end);
    ++k;
  }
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
template void ReadEntryChain(Text, const StartTag&, const Text*, std::size_t, FoundElement*, bool*,
                             ElementEnd*);
template void ReadEntryChain(NarrowText, const StartTag&, const NarrowText*, std::size_t,
                             FoundElement*, bool*, ElementEnd*);

}  // namespace text_scanner
