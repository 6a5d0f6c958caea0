/*
 * Implements the COM methods that locate elements in tagged text by scanning it, without building
 * a tree. The caller passes the text with each call and holds the place itself as a position,
 * counted from 1, with 0 meaning none. The BSTR methods follow one path: clear the result, check
 * the pointers, view the arguments in place, find a start tag, match its end, then convert the
 * offset or copy the part out. FindElement and ReadEntry do the same on 8-bit text but fill
 * ScannedElement records. ReadEntry needs a successful SetEntryNames first, whose names stay in
 * entryNames_ between calls.
 */
#include "components/text_scanner/TextScannerObject.h"

#include <limits>
#include <new>

#include "components/text_scanner/Scanner.h"
#include "platform/com/ComObject.h"

namespace text_scanner {
namespace {

// Texts must fit the positions: every offset + 1 is a positive int32.
constexpr std::uint32_t kMaxLength =
    static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) - 1;

// The text a BSTR* argument holds, in place. False when it is too long.
bool ReadText(const BSTR* text, Text* view) {
  // SysStringLen answers 0 for a null BSTR, so a null text reads as an empty one, and zeros inside
  // the text are counted rather than ending it.
  const std::uint32_t length = SysStringLen(*text);
  if (length > kMaxLength) return false;
  *view = Text(*text != nullptr ? *text : u"", length);
  return true;
}

// A null or empty name gets through ReadText and is refused by IsValidName.
bool ReadName(const BSTR* name, Text* view) { return ReadText(name, view) && IsValidName(*view); }

// The caller must rule out kNone first. Offset 0 becomes 1, which leaves 0 free to mean "none".
std::int32_t ToPosition(std::size_t offset) { return static_cast<std::int32_t>(offset + 1); }

// The offset where a search from the start position begins.
std::size_t StartOffset(std::int32_t start) {
  // Starts 0 and 1 both mean offset 0; without the special case, 0 - 1 would wrap to a huge
  // size_t. Callers refuse negative starts beforehand.
  return start == 0 ? 0 : static_cast<std::size_t>(start) - 1;
}

// The start tag at `position`, which must designate an element's "<".
bool ElementAt(Text text, std::int32_t position, StartTag* tag) {
  // The test against 1 has to come first: position 0 would pass the size comparison and then wrap
  // when 1 is subtracted. A position equal to the size is the last character and is allowed.
  if (position < 1 || static_cast<std::size_t>(position) > text.size()) return false;
  return ReadStartTag(text, static_cast<std::size_t>(position) - 1, tag);
}

// A found element as ITextScannerEntries answers it.
ScannedElement Describe(const FoundElement& found) {
  // For "<A>x</A>" the record gets position 1, contentStart 3, contentEnd 4 and end 8: only the
  // position has 1 added, the others are plain offsets. An element that isn't closed keeps the
  // initial end and an empty content range.
  ScannedElement element{};
  element.position = ToPosition(found.open);
  const auto content = static_cast<std::int32_t>(found.tag.close + 1);
  element.contentStart = content;
  element.contentEnd = content;
  if (found.closed) {
    if (!found.tag.selfClosed) element.contentEnd = static_cast<std::int32_t>(found.end.closeOpen);
    element.end = static_cast<std::int32_t>(found.end.end);
  }
  return element;
}

// The element named `name` found from `from` on, as ITextScannerEntries
// answers it; false when there is none.
bool FindNarrowElement(NarrowText text, NarrowText name, std::size_t from,
                       ScannedElement* element) {
  *element = ScannedElement{};
  FoundElement found{kNone, {}, false, {}};
  // An unclosed element still counts as found here and the closed flag carries the difference,
  // whereas FindTag reports it as absent.
  found.open = FindStartTag(text, name, from, &found.tag);
  if (found.open == kNone) return false;
  found.closed = FindElementEnd(text, found.tag, &found.end);
  *element = Describe(found);
  return true;
}

bool ReadNarrowText(const char* text, std::uint32_t length, NarrowText* view) {
  // A null pointer is accepted only together with length 0, and then reads as empty text.
  if (length > kMaxLength || (text == nullptr && length != 0)) return false;
  *view = NarrowText(text != nullptr ? text : "", length);
  return true;
}

bool ReadNarrowName(const ScanName& name, NarrowText* view) {
  return ReadNarrowText(name.data, name.length, view) && IsValidName(*view);
}

// The caller owns the new string. An empty part still gives a non-null BSTR, so null can stand for
// failure here and for "not found" in the methods that answer S_FALSE.
HRESULT Allocate(Text part, BSTR* out) {
  *out = SysAllocStringLen(part.data(), static_cast<std::uint32_t>(part.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT COM_CALL CTextScanner::FindTag(BSTR* tagName, BSTR* text, std::int32_t* start,
                                       std::int32_t* position) noexcept {
  if (position == nullptr) return E_POINTER;
  *position = 0;
  if (tagName == nullptr || text == nullptr || start == nullptr) return E_POINTER;
  Text t, name;
  // Reading *start relies on the pointer checks above, so the two steps can't be swapped.
  if (!ReadText(text, &t) || !ReadName(tagName, &name) || *start < 0) return E_INVALIDARG;
  StartTag tag;
  // Just the first match is considered. In "<A>x<A>y</A>" a search from 0 stops at the outer,
  // unclosed A and answers 0, although the inner one at 5 is closed.
  const std::size_t at = FindStartTag(t, name, StartOffset(*start), &tag);
  // An element that is never closed is not found, so that a reader that
  // takes every success of TagText as the element's text never takes one
  // for an empty value.
  ElementEnd end;
  if (at != kNone && FindElementEnd(t, tag, &end)) *position = ToPosition(at);
  return S_OK;
}

HRESULT COM_CALL CTextScanner::TagCount(BSTR* tagName, BSTR* text, std::int32_t* count) noexcept {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  if (tagName == nullptr || text == nullptr) return E_POINTER;
  Text t, name;
  if (!ReadText(text, &t) || !ReadName(tagName, &name)) return E_INVALIDARG;
  StartTag tag;
  // The search resumes after the start tag, not after the element, so nested namesakes are
  // counted, and unclosed ones too.
  for (std::size_t at = FindStartTag(t, name, 0, &tag); at != kNone;
       at = FindStartTag(t, name, tag.close + 1, &tag)) {
    ++*count;
  }
  return S_OK;
}

HRESULT COM_CALL CTextScanner::TagName(std::int32_t* position, BSTR* text, BSTR* name) noexcept {
  if (name == nullptr) return E_POINTER;
  *name = nullptr;
  if (position == nullptr || text == nullptr) return E_POINTER;
  Text t;
  StartTag tag;
  if (!ReadText(text, &t) || !ElementAt(t, *position, &tag)) return E_INVALIDARG;
  return Allocate(tag.Name(t), name);
}

HRESULT COM_CALL CTextScanner::TagAttribute(std::int32_t* position, BSTR* text, BSTR* attributeName,
                                            BSTR* value) noexcept {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  if (position == nullptr || text == nullptr || attributeName == nullptr) return E_POINTER;
  Text t, attribute;
  StartTag tag;
  if (!ReadText(text, &t) || !ReadName(attributeName, &attribute) ||
      !ElementAt(t, *position, &tag)) {
    return E_INVALIDARG;
  }
  std::size_t start = 0, length = 0;
  // A missing attribute gives S_FALSE and null; one with an empty value gives S_OK and an empty
  // string.
  if (!FindAttribute(t, tag, attribute, &start, &length)) return S_FALSE;
  return Allocate(t.substr(start, length), value);
}

HRESULT COM_CALL CTextScanner::FindNextTag(std::int32_t* position, BSTR* text,
                                           std::int32_t* next) noexcept {
  if (next == nullptr) return E_POINTER;
  *next = 0;
  if (position == nullptr || text == nullptr) return E_POINTER;
  Text t;
  StartTag tag;
  if (!ReadText(text, &t) || !ElementAt(t, *position, &tag)) return E_INVALIDARG;
  ElementEnd end;
  if (!FindElementEnd(t, tag, &end)) return S_OK;  // unclosed: nothing follows its end
  StartTag following;
  const std::size_t at = FindStartTag(t, tag.Name(t), end.end, &following);
  if (at != kNone) *next = ToPosition(at);
  return S_OK;
}

HRESULT COM_CALL CTextScanner::TagText(std::int32_t* position, BSTR* text, BSTR* content) noexcept {
  if (content == nullptr) return E_POINTER;
  *content = nullptr;
  if (position == nullptr || text == nullptr) return E_POINTER;
  Text t;
  StartTag tag;
  if (!ReadText(text, &t) || !ElementAt(t, *position, &tag)) return E_INVALIDARG;
  // An element that is never closed (a file cut short) has no text: "not
  // found", which callers take as missing data rather than an error.
  ElementEnd end;
  if (!FindElementEnd(t, tag, &end)) return S_FALSE;
  // A self-closed tag has no close tag to measure up to, so closeOpen must not be used for it.
  if (tag.selfClosed) return Allocate({}, content);
  return Allocate(t.substr(tag.close + 1, end.closeOpen - tag.close - 1), content);
}

// Answers 0 when no such element exists, the start itself when the element is empty or unclosed,
// and otherwise the position of the close tag's "<". Callers detect data by comparing the result
// with the start they passed; from start 0, an empty element and an absent one both give 0.
HRESULT COM_CALL CTextScanner::FindTagEnd(BSTR* text, BSTR* tagName, std::int32_t* start,
                                          std::int32_t* result) noexcept {
  if (result == nullptr) return E_POINTER;
  *result = 0;
  if (text == nullptr || tagName == nullptr || start == nullptr) return E_POINTER;
  Text t, name;
  if (!ReadText(text, &t) || !ReadName(tagName, &name) || *start < 0) return E_INVALIDARG;
  StartTag tag;
  if (FindStartTag(t, name, StartOffset(*start), &tag) == kNone) return S_OK;
  ElementEnd end;
  const bool hasData =
      FindElementEnd(t, tag, &end) && !tag.selfClosed && end.closeOpen > tag.close + 1;
  *result = hasData ? ToPosition(end.closeOpen) : *start;
  return S_OK;
}

HRESULT COM_CALL CTextScanner::TagElement(BSTR* text, BSTR* tagName, std::int32_t start,
                                          BSTR* element) noexcept {
  if (element == nullptr) return E_POINTER;
  *element = nullptr;
  if (text == nullptr || tagName == nullptr) return E_POINTER;
  Text t, name;
  if (!ReadText(text, &t) || !ReadName(tagName, &name) || start < 0) return E_INVALIDARG;
  StartTag tag;
  if (FindStartTag(t, name, StartOffset(start), &tag) == kNone) return S_FALSE;
  ElementEnd end;
  if (!FindElementEnd(t, tag, &end)) return S_FALSE;  // never closed: not found
  return Allocate(t.substr(tag.open, end.end - tag.open), element);
}

HRESULT COM_CALL CTextScanner::FindElement(const char* text, std::uint32_t length,
                                           const ScanName* name, std::int32_t start,
                                           ScannedElement* element) noexcept {
  if (element == nullptr) return E_POINTER;
  *element = ScannedElement{};
  if (name == nullptr) return E_POINTER;
  NarrowText t, n;
  if (!ReadNarrowText(text, length, &t) || !ReadNarrowName(*name, &n) || start < 0) {
    return E_INVALIDARG;
  }
  // The return value can be dropped because a failed search leaves the record blank, and S_OK with
  // a blank record is how "not found" is reported.
  FindNarrowElement(t, n, StartOffset(start), element);
  return S_OK;
}

HRESULT COM_CALL CTextScanner::SetEntryNames(const ScanName* names, std::uint32_t count) noexcept {
  // The old set is dropped before any check, so after a failed call ReadEntry refuses to run
  // instead of using stale names.
  if (entryNames_) entryNames_->count = 0;
  if (names == nullptr && count != 0) return E_POINTER;
  if (count > kMaxEntryChain) return E_INVALIDARG;
  NarrowText views[kMaxEntryChain];
  for (std::uint32_t k = 0; k < count; ++k) {
    if (!ReadNarrowName(names[k], &views[k])) return E_INVALIDARG;
    // ReadEntry starts each search at the previous element, where a repeated name would match that
    // same element again.
    for (std::uint32_t j = 0; j < k; ++j) {
      if (views[j] == views[k]) return E_INVALIDARG;
    }
  }
  try {
    // The names are copied because the views point into the caller's memory. Allocation failures
    // are caught here since the method is noexcept.
    if (!entryNames_) entryNames_ = std::make_unique<EntryNames>();
    entryNames_->text.clear();
    for (std::uint32_t k = 0; k < count; ++k) entryNames_->text.append(views[k]);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The views are made only after the last append, as a growing string may move its buffer. For
  // "Type" and "Deck" the text is "TypeDeck" and the views start at 0 and 4.
  for (std::size_t k = 0, start = 0; k < count; start += views[k++].size()) {
    entryNames_->names[k] = NarrowText(entryNames_->text).substr(start, views[k].size());
  }
  // Set last, so that a nonzero count implies complete names.
  entryNames_->count = count;
  return S_OK;
}

HRESULT COM_CALL CTextScanner::ReadEntry(const char* text, std::uint32_t length,
                                         std::int32_t position, ScannedElement* elements,
                                         std::int32_t* next) noexcept {
  if (next == nullptr) return E_POINTER;
  *next = 0;
  if (elements == nullptr) return E_POINTER;
  const std::size_t count = entryNames_ ? entryNames_->count : 0;
  // The caller's array must hold one record for each name set. They are cleared before the text is
  // checked, so a refused call leaves no old values.
  for (std::size_t k = 0; k < count; ++k) elements[k] = ScannedElement{};
  NarrowText t;
  if (!ReadNarrowText(text, length, &t) || count == 0) return E_INVALIDARG;
  StartTag entry;
  if (position < 1 || static_cast<std::size_t>(position) > t.size() ||
      !ReadStartTag(t, static_cast<std::size_t>(position) - 1, &entry)) {
    return E_INVALIDARG;
  }
  const NarrowText* names = entryNames_->names;
  bool ownName = false;  // whether a name is the entry's own
  for (std::size_t k = 0; k < count; ++k) ownName = ownName || names[k] == entry.Name(t);
  FoundElement found[kMaxEntryChain];
  ElementEnd end;
  bool closed = false;
  if (ownName) {
    // Each element on its own: a walk of the entry cannot tell its
    // namesakes from those of the element.
    closed = FindElementEnd(t, entry, &end);
    for (std::size_t k = 0; k < count; ++k) found[k] = FoundElement{kNone, {}, false, {}};
    for (std::size_t k = 0; k < count; ++k) {
      // Starting at the previous element's open tag, not its end, lets the next name be found
      // inside it.
      const std::size_t from = k == 0 ? entry.open : found[k - 1].open;
      found[k].open = FindStartTag(t, names[k], from, &found[k].tag);
      if (found[k].open == kNone) break;
      found[k].closed = FindElementEnd(t, found[k].tag, &found[k].end);
    }
  } else {
    ReadEntryChain(t, entry, names, count, found, &closed, &end);
  }
  // For an unclosed entry next stays 0, and the loop below then applies no upper limit.
  if (closed) {
    StartTag following;
    const std::size_t at = FindStartTag(t, entry.Name(t), end.end, &following);
    if (at != kNone) *next = ToPosition(at);
  }
  for (std::size_t k = 0; k < count; ++k) {
    // A missing element, or one beyond the next entry, ends the chain; the records from there on
    // stay blank.
    if (found[k].open == kNone || (*next != 0 && ToPosition(found[k].open) > *next)) break;
    elements[k] = Describe(found[k]);
  }
  return S_OK;
}

}  // namespace text_scanner
