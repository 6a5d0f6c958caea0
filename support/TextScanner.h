#pragma once

// The scanner interface of the text scanner component (program identifier
// "Tarsk.Parse"). The library creates the component by its program identifier
// and calls it through this interface; slot order is binary contract.
//
// The scanner is a tolerant tag scanner over UTF-16 text. It builds no tree
// and needs no root element; unknown tags are skipped, and unescaped "<", ">"
// and "&" inside values do not stop it ("<Value>a < b & c > d</Value>" holds
// "a < b & c > d"). Callers tidy blanks beside "<", "</" and ">" before they
// scan; the scanner itself tolerates white space before the ">" of a tag, but
// not after "<" or "</".
//
// Texts. A text argument is a BSTR passed by reference. The scanner reads it
// in place from the given position and never changes, frees or keeps it. Its
// length is SysStringLen's; the scanner never searches for a terminator, and a
// null BSTR is an empty text. No call copies or converts the whole text, so a
// reader that walks a text of N elements with these operations does O(N) work
// in total; TagText and TagElement copy only what they return.
//
// Positions. A position is 1 + the UTF-16 offset of an element's "<"; 0 means
// "not found". A start position s finds an element whose "<" lies at offset
// s - 1 or later, so a start at or before an element's "<" finds it, and a
// start of 0 or 1 searches the whole text. A start beyond the text finds
// nothing (result 0); a negative start is E_INVALIDARG. Operations that take
// the position of an element (FindNextTag, TagText, TagName, TagAttribute)
// answer E_INVALIDARG unless it designates the "<" of a start tag.
//
// Elements. A start tag is "<", the name, then ">", "/>" or white space
// (blank, tab, line feed, carriage return) followed by attributes and ">";
// inside the attributes a quoted value (after "=") may hold ">", and a "<"
// anywhere before the closing ">" makes the tag unterminated, which is no
// element. "<Tag>", "<Tag attr=\"...\">" and "<Tag/>" are elements named Tag;
// "<TagX>" and "<tag>" are not (names match exactly and case-sensitively).
// Names never hold white space, "/", "<" or ">", and do not begin with "!"
// or "?"; a tag name argument that breaks these rules is E_INVALIDARG.
// A close tag is "</", the name, optional white space and ">". An element ends
// with its self-closing "/>" or with the close tag that matches it, counting
// nested elements of the same name; its content is everything between its
// start tag and that close tag, so the content of an outer element holds its
// nested namesakes whole. An element that has no matching close tag is
// unclosed: it has no data and nothing follows its end, so FindTag does not
// find it (0: the first element of the name from the start is unclosed), TagText
// and TagElement answer "not found" for it (S_FALSE and a null BSTR, no
// error), FindTagEnd answers its start and FindNextTag 0 after it. FindNextTag
// and the entry interface still name its position, so that a reader of a
// file cut short can tell an entry that lost its end from no entry.
//
// Searches look into the content of every element: FindTag finds an element
// wherever it is nested, including inside a value that is itself XML text.
//
// Results. Each method returns S_OK on success (S_FALSE where it says so),
// E_POINTER for a null argument pointer, E_INVALIDARG for a bad position, tag
// name or malformed element and E_OUTOFMEMORY when a result cannot be
// allocated; on failure the result argument holds 0 or a null BSTR. BSTR
// results are allocated by the scanner and freed by the caller.

#include <cstdint>

#include "platform/com/Com.h"

class ITextScanner : public IDispatch {
 public:
  static constexpr IID kIid = {
      0x5E1A7C30, 0x2B4D, 0x4E6F, {0x9A, 0x10, 0x3C, 0x58, 0x71, 0xD2, 0x0B, 0x01}};

  // 7: the first element named `*tagName` whose "<" lies at or after the
  // start position `*start`; 0 when there is none or when that element is
  // unclosed.
  virtual HRESULT COM_CALL FindTag(BSTR* tagName, BSTR* text, std::int32_t* start,
                                   std::int32_t* position) noexcept = 0;
  // 8: the number of elements named `*tagName` in the whole text, nested
  // ones included.
  virtual HRESULT COM_CALL TagCount(BSTR* tagName, BSTR* text, std::int32_t* count) noexcept = 0;
  // 9: the name of the element at `*position`.
  virtual HRESULT COM_CALL TagName(std::int32_t* position, BSTR* text, BSTR* name) noexcept = 0;
  // 10: the value of the attribute `*attributeName` of the element at
  // `*position`, without its quotes and unchanged otherwise (no entities are
  // decoded). S_FALSE and a null BSTR when the start tag has no such
  // attribute.
  virtual HRESULT COM_CALL TagAttribute(std::int32_t* position, BSTR* text, BSTR* attributeName,
                                        BSTR* value) noexcept = 0;
  // 11: reserved, E_NOTIMPL.
  virtual HRESULT COM_CALL Reserved11() noexcept = 0;
  // 12: the next element with the same name as the element at `*position`
  // whose "<" lies after the END of that element, so that the items of a list
  // are walked one by one and an item's nested namesakes are skipped. The
  // search does not stop at the end of an enclosing element: it goes on to
  // the end of the text. 0 when there is none.
  virtual HRESULT COM_CALL FindNextTag(std::int32_t* position, BSTR* text,
                                       std::int32_t* next) noexcept = 0;
  // 13 to 17: reserved, E_NOTIMPL.
  virtual HRESULT COM_CALL Reserved13() noexcept = 0;
  virtual HRESULT COM_CALL Reserved14() noexcept = 0;
  virtual HRESULT COM_CALL Reserved15() noexcept = 0;
  virtual HRESULT COM_CALL Reserved16() noexcept = 0;
  virtual HRESULT COM_CALL Reserved17() noexcept = 0;
  // 18: the content of the element at `*position`: the text between its
  // start tag and its matching close tag, unchanged. An empty BSTR (not null)
  // for an empty or self-closed element; S_FALSE and a null BSTR for an
  // unclosed one.
  virtual HRESULT COM_CALL TagText(std::int32_t* position, BSTR* text, BSTR* content) noexcept = 0;
  // 19 to 30: reserved, E_NOTIMPL.
  virtual HRESULT COM_CALL Reserved19() noexcept = 0;
  virtual HRESULT COM_CALL Reserved20() noexcept = 0;
  virtual HRESULT COM_CALL Reserved21() noexcept = 0;
  virtual HRESULT COM_CALL Reserved22() noexcept = 0;
  virtual HRESULT COM_CALL Reserved23() noexcept = 0;
  virtual HRESULT COM_CALL Reserved24() noexcept = 0;
  virtual HRESULT COM_CALL Reserved25() noexcept = 0;
  virtual HRESULT COM_CALL Reserved26() noexcept = 0;
  virtual HRESULT COM_CALL Reserved27() noexcept = 0;
  virtual HRESULT COM_CALL Reserved28() noexcept = 0;
  virtual HRESULT COM_CALL Reserved29() noexcept = 0;
  virtual HRESULT COM_CALL Reserved30() noexcept = 0;
  // 31: finds the element named `*tagName` from the start position `*start`
  // (as FindTag does) and answers where its data ends: `*start` itself,
  // unchanged, when the element holds no data (it is self-closed, unclosed, or
  // its content has no character at all), otherwise the position of its close
  // tag's "<", which always lies beyond `*start`. 0 when there is no such
  // element.
  virtual HRESULT COM_CALL FindTagEnd(BSTR* text, BSTR* tagName, std::int32_t* start,
                                      std::int32_t* end) noexcept = 0;
  // 32: reserved, E_NOTIMPL.
  virtual HRESULT COM_CALL Reserved32() noexcept = 0;
  // 33: finds the element named `*tagName` from the start position `start`
  // (as FindTag does) and answers it as XML text, from the "<" of its start
  // tag to the ">" of its close tag (or of its self-closing tag), unchanged.
  // S_FALSE and a null BSTR when there is no such element or it is unclosed.
  virtual HRESULT COM_CALL TagElement(BSTR* text, BSTR* tagName, std::int32_t start,
                                      BSTR* element) noexcept = 0;

 protected:
  ~ITextScanner() = default;
};

// A private interface of the text scanner component, for readers of long
// 8-bit texts such as the device configuration file: the same elements and
// positions as the scanner interface above, over 8-bit text (UTF-8, or any
// text whose multi-byte characters hold no ASCII byte) held by the caller,
// and answers as offsets instead of texts, so that a reader neither widens
// the whole text nor receives a string per value. A reader asks for it with
// QueryInterface and falls back on the scanner interface when it is not
// there; another scanner registered under the program identifier need not
// offer it.
//
// Positions are 1 + the byte offset of an element's "<" (0: not found) and
// follow the rules of ITextScanner for start positions; a text is `length`
// bytes at `text` (no terminator is read) and at most INT32_MAX - 1 bytes.
// Each method returns S_OK, E_POINTER for a null pointer argument, or
// E_INVALIDARG for a bad position, name or text; on failure every result is
// zero.

// A name to search for, `length` bytes at `data`.
struct ScanName {
  const char* data;
  std::uint32_t length;
};

// One element as found. The offsets are byte offsets into the text.
struct ScannedElement {
  // 1 + the offset of its "<"; 0 when there is no such element (the other
  // fields are then 0 as well).
  std::int32_t position;
  // Its content lies in [contentStart, contentEnd): empty for a self-closed
  // element, and for an unclosed one, which has no content.
  std::int32_t contentStart;
  std::int32_t contentEnd;
  // The offset just past its last ">"; 0 when it is unclosed.
  std::int32_t end;
};

class ITextScannerEntries : public IUnknown {
 public:
  static constexpr IID kIid = {
      0x5E1A7C30, 0x2B4D, 0x4E6F, {0x9A, 0x10, 0x3C, 0x58, 0x71, 0xD2, 0x0B, 0x03}};

  // 3: the first element named `*name` whose "<" lies at or after the start
  // position `start` (ITextScanner::FindTag), with its content and end
  // (ITextScanner::TagText and TagElement).
  virtual HRESULT COM_CALL FindElement(const char* text, std::uint32_t length, const ScanName* name,
                                       std::int32_t start, ScannedElement* element) noexcept = 0;
  // 4: sets the names of the elements that ReadEntry reads in each entry,
  // copied: at most 16 valid names that differ from each other. E_INVALIDARG
  // for any other; the names set before are then forgotten.
  virtual HRESULT COM_CALL SetEntryNames(const ScanName* names, std::uint32_t count) noexcept = 0;
  // 5: reads the entry that the element at `position` starts, in one call:
  // `*next` as ITextScanner::FindNextTag answers it, then `elements[0]` as
  // FindElement answers it for the first name of SetEntryNames from
  // `position`, and each further `elements[k]` for the k-th name from the
  // position of `elements[k - 1]`; `elements` has room for every name. The
  // chain stops at the first element that is not found or that lies beyond
  // `*next` (when that is not 0): it and the elements after it are left
  // zero. E_INVALIDARG unless `position` designates the "<" of a start tag,
  // or when no names were set.
  virtual HRESULT COM_CALL ReadEntry(const char* text, std::uint32_t length, std::int32_t position,
                                     ScannedElement* elements, std::int32_t* next) noexcept = 0;

 protected:
  ~ITextScannerEntries() = default;
};
