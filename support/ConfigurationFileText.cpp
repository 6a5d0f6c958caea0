#include "support/ConfigurationFileText.h"

#include <bit>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace configuration_text {
namespace {

struct Escape {
  char character;
  std::string_view form;
};
constexpr Escape kEscapes[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'\r', "&#13;"}, {'\n', "&#10;"},
};

// The elements of the layout: a field's value that would open or close one
// of them is written escaped.
constexpr std::string_view kLayoutNames[] = {"Devices",    "Device",       "Type",
                                             "InstanceName", "DllName",  "Connection",
                                             "DeckPosition", "SetupInfoRoot"};

// The bytes that can begin what FieldNeedsEscaping looks for.
struct MarkBytes {
  bool table[256] = {};
  constexpr MarkBytes() {
    for (const char c : {'&', '<', '\r', '\n'}) table[static_cast<unsigned char>(c)] = true;
  }
};
constexpr MarkBytes kMarkBytes;

// The elements whose ends the loader finds by searching: a setup must close
// each of these that it opens, and open each that it closes.
// "Devices" begins with "Device", so a name that begins with neither
// "Device" nor "SetupInfoRoot" is none of them.
constexpr std::string_view kStructuralNames[] = {"Devices", "Device", "SetupInfoRoot"};

constexpr bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool EndsName(char c) { return IsWhite(c) || c == '/' || c == '<' || c == '>'; }

// The rest of a start tag from `i` (just past its name) to its ">", read as
// the scanner reads it: a quote after "=" opens a value that may hold ">",
// and a "<" anywhere means there is no tag. Sets `*close` and `*selfClosed`.
bool FinishStartTag(std::string_view text, std::size_t i, std::size_t* close, bool* selfClosed) {
  bool afterEquals = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '>') {
      *close = i;
      *selfClosed = text[i - 1] == '/';
      return true;
    }
    if (c == '<') return false;
    if ((c == '"' || c == '\'') && afterEquals) {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != c) {
        if (text[j] == '<') return false;
        ++j;
      }
      if (j >= text.size()) return false;
      i = j;
      afterEquals = false;
      continue;
    }
    if (c == '=') {
      afterEquals = true;
    } else if (!IsWhite(c)) {
      afterEquals = false;
    }
  }
  return false;
}

// The name run that starts at `from`: up to white space, "/", "<" or ">".
std::size_t NameEnd(std::string_view text, std::size_t from) {
  while (from < text.size() && !EndsName(text[from])) ++from;
  return from;
}

bool IsLayoutName(std::string_view name) {
  for (const std::string_view layout : kLayoutNames) {
    if (name == layout) return true;
  }
  return false;
}

// Whether the "<" at `open` in `value` begins a start or close tag of a
// layout element that the scanner would read as one. The tag must lie whole
// inside the value: the file goes on with "</" right after a value, and a
// "<" ends every tag the scanner has not finished.
bool OpensLayoutTag(std::string_view value, std::size_t open) {
  if (open + 1 < value.size() && value[open + 1] == '/') {
    const std::size_t nameEnd = NameEnd(value, open + 2);
    std::size_t j = nameEnd;
    while (j < value.size() && IsWhite(value[j])) ++j;
    return j < value.size() && value[j] == '>' &&
           IsLayoutName(value.substr(open + 2, nameEnd - open - 2));
  }
  const std::size_t nameEnd = NameEnd(value, open + 1);
  if (nameEnd >= value.size() || value[nameEnd] == '<' ||
      !IsLayoutName(value.substr(open + 1, nameEnd - open - 1))) {
    return false;
  }
  std::size_t close = 0;
  bool selfClosed = false;
  return FinishStartTag(value, nameEnd, &close, &selfClosed);
}

}  // namespace

bool FieldNeedsEscaping(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (!kMarkBytes.table[static_cast<unsigned char>(c)]) continue;
    if (c == '\r' || c == '\n') return true;
    if (c == '<') {
      if (OpensLayoutTag(value, i)) return true;
      continue;
    }
    for (const Escape& e : kEscapes) {
      if (value.substr(i, e.form.size()) == e.form) return true;
    }
  }
  return false;
}

void AppendField(std::string& out, std::string_view value) {
  if (FieldNeedsEscaping(value)) {
    out.append(EscapeField(value));
  } else {
    out.append(value);
  }
}

std::string EscapeField(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    bool escaped = false;
    for (const Escape& e : kEscapes) {
      if (c == e.character) {
        out.append(e.form);
        escaped = true;
        break;
      }
    }
    if (!escaped) out += c;
  }
  return out;
}

std::string UnescapeField(std::string_view text) {
  std::string out;
  UnescapeField(text, &out);
  return out;
}

void UnescapeField(std::string_view text, std::string* out) {
  // Nearly every field holds no escape: the library's search, which tests
  // many bytes at a time, tells at once.
  if (text.empty() || std::memchr(text.data(), '&', text.size()) == nullptr) {
    out->assign(text.data(), text.size());
    return;
  }
  out->clear();
  out->reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool decoded = false;
    if (text[i] == '&') {
      for (const Escape& e : kEscapes) {
        if (text.substr(i, e.form.size()) == e.form) {
          *out += e.character;
          i += e.form.size();
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) *out += text[i++];
  }
}

std::string WithoutLineBreaks(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '\n') {
      while (!out.empty() && out.back() == '\r') out.pop_back();
      continue;
    }
    out += c;
  }
  return out;
}

bool JoinLinesInPlace(std::string* bytes) {
  char* const data = bytes->data();
  const std::size_t n = bytes->size();
  std::size_t r = 0;          // the next byte read
  std::size_t w = 0;          // the next byte written: never past r
  std::size_t lineStart = 0;  // where the line written now begins
  unsigned char high = 0;     // every byte read, or-ed: its top bit tells non-ASCII
  const auto endLine = [&] {
    while (w > lineStart && data[w - 1] == '\r') --w;
    lineStart = w;
  };
#if defined(__SSE2__)
  // Sixteen bytes at a time: a block without a line feed moves as it
  // stands, one with line feeds moves piece by piece. A block's stores may
  // reach into the next sixteen bytes (never further, since w <= r), so the
  // next block is loaded before this one is stored, and what is left after
  // the last is put back before the bytewise tail reads it.
  if (n >= 32) {
    const __m128i lineFeed = _mm_set1_epi8('\n');
    __m128i seen = _mm_setzero_si128();
    alignas(16) unsigned char pieces[32] = {};
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    for (; r + 32 <= n; r += 16) {
      const __m128i block = next;
      next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + r + 16));
      seen = _mm_or_si128(seen, block);
      unsigned feeds =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lineFeed)));
      if (feeds == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + w), block);
        w += 16;
        continue;
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(pieces), block);
      std::size_t from = 0;
      while (feeds != 0) {
        const auto at = static_cast<std::size_t>(std::countr_zero(feeds));
        feeds &= feeds - 1;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + w),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(pieces + from)));
        w += at - from;
        endLine();
        from = at + 1;
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(data + w),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(pieces + from)));
      w += 16 - from;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + r), next);
    high = static_cast<unsigned char>(_mm_movemask_epi8(seen) != 0 ? 0x80 : 0);
  }
#endif
  for (; r < n; ++r) {
    const char c = data[r];
    high |= static_cast<unsigned char>(c);
    if (c == '\n') {
      endLine();
    } else {
      data[w++] = c;
    }
  }
  endLine();
  bytes->resize(w);
  return high < 0x80;
}

bool SetupKeepsStructure(std::string_view setup) {
  // Most setups are one line: they are read as they stand, without a copy.
  std::string joined;
  std::string_view t(setup);
  if (setup.find('\n') != std::string_view::npos) {
    joined = WithoutLineBreaks(setup);
    t = joined;
  }
  // A tag's name follows its "<" or "</" at once, so a setup in which no
  // "<" or "</" is followed by a structural name (nearly every one) can
  // neither open nor close such an element.
  bool structural = false;
  for (std::size_t i = t.find('<'); i != std::string_view::npos && !structural;
       i = t.find('<', i + 1)) {
    const std::string_view after = t.substr(i + 1 < t.size() && t[i + 1] == '/' ? i + 2 : i + 1);
    structural = after.starts_with(kStructuralNames[1]) || after.starts_with(kStructuralNames[2]);
  }
  if (!structural) return true;
  // The scanner finds an element's end by counting the start and close tags
  // of its own name only, so each structural name is counted on its own.
  int depth[std::size(kStructuralNames)] = {};
  const auto count = [&depth](std::string_view name, int step) {
    for (std::size_t k = 0; k < std::size(kStructuralNames); ++k) {
      if (name == kStructuralNames[k]) return (depth[k] += step) >= 0;
    }
    return true;
  };
  for (std::size_t i = t.find('<'); i != std::string_view::npos; i = t.find('<', i)) {
    if (i + 1 < t.size() && t[i + 1] == '/') {
      // A close tag: "</", a name, white space, ">".
      const std::size_t nameEnd = NameEnd(t, i + 2);
      std::size_t j = nameEnd;
      while (j < t.size() && IsWhite(t[j])) ++j;
      if (nameEnd > i + 2 && j < t.size() && t[j] == '>') {
        if (!count(t.substr(i + 2, nameEnd - i - 2), -1)) return false;
        i = j + 1;
        continue;
      }
      ++i;
      continue;
    }
    const std::size_t nameEnd = NameEnd(t, i + 1);
    std::size_t close = 0;
    bool selfClosed = false;
    if (nameEnd > i + 1 && nameEnd < t.size() && t[nameEnd] != '<' &&
        FinishStartTag(t, nameEnd, &close, &selfClosed)) {
      if (!selfClosed) count(t.substr(i + 1, nameEnd - i - 1), +1);
      i = close + 1;
      continue;
    }
    ++i;
  }
  for (const int d : depth) {
    if (d != 0) return false;
  }
  return true;
}

}  // namespace configuration_text
