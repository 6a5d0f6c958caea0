#pragma once

// The scanning rules of the text scanner component, over text held in place:
// UTF-16 (the scanner interface's BSTRs) or 8-bit text (its private entry
// interface). Offsets are 0-based offsets in units of the text; every
// function reads only inside `text` and only as far as it needs from the
// offset it is given.
//
// The rules look at ASCII characters alone ("<", ">", "/", "=", quotes,
// white space and the letters of names), so 8-bit text in UTF-8, whose
// multi-byte sequences hold no ASCII byte, has the same elements at the same
// characters as its UTF-16 form.

#include <cstddef>
#include <string_view>

namespace text_scanner {

template <typename Unit>
using BasicText = std::basic_string_view<Unit>;
using Text = BasicText<char16_t>;
using NarrowText = BasicText<char>;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A start tag: "<" at `open`, its name in [open + 1, nameEnd), its ">" at
// `close`.
struct StartTag {
  std::size_t open = 0;
  std::size_t nameEnd = 0;
  std::size_t close = 0;
  bool selfClosed = false;

  template <typename Unit>
  BasicText<Unit> Name(BasicText<Unit> text) const {
    return text.substr(open + 1, nameEnd - open - 1);
  }
};

// Where an element ends: the "<" of its matching close tag (kNone when it is
// self-closed) and the offset just past its last ">".
struct ElementEnd {
  std::size_t closeOpen = kNone;
  std::size_t end = 0;
};

// True for a name that an element can have: not empty, no white space, "/",
// "<" or ">", not beginning with "!" or "?".
template <typename Unit>
bool IsValidName(BasicText<Unit> name);

// Reads the start tag whose "<" is at `open`, of any name.
template <typename Unit>
bool ReadStartTag(BasicText<Unit> text, std::size_t open, StartTag* tag);

// Finds the first start tag named `name` whose "<" lies at or after `from`.
// Returns its offset, or kNone.
template <typename Unit>
std::size_t FindStartTag(BasicText<Unit> text, BasicText<Unit> name, std::size_t from,
                         StartTag* tag);

// Finds the end of the element that `tag` starts, counting nested elements
// of the same name. False when the element is unclosed.
template <typename Unit>
bool FindElementEnd(BasicText<Unit> text, const StartTag& tag, ElementEnd* end);

// Finds the value of the attribute `attribute` in the start tag `tag`: its
// offset and length without quotes. False when the tag has no such attribute.
template <typename Unit>
bool FindAttribute(BasicText<Unit> text, const StartTag& tag, BasicText<Unit> attribute,
                   std::size_t* valueStart, std::size_t* valueLength);

// An element found by name: its start tag at `open` (kNone: not found) and,
// when it is closed, its end. Left uninitialised by default, since a reader
// keeps an array of them per call.
struct FoundElement {
  std::size_t open;
  StartTag tag;
  bool closed;
  ElementEnd end;
};

// The most names ReadEntryChain takes.
constexpr std::size_t kMaxEntryChain = 16;

// Reads an entry in one walk of its content: the end of the element that
// `entry` starts, as FindElementEnd finds it (`*entryClosed` false when it is
// unclosed), and for each k the element named `names[k]` as FindStartTag and
// FindElementEnd find it from the "<" of the element found for names[k - 1]
// (for k = 0, from the entry's "<"). The first name without an element
// leaves it and the names after it not found. Precondition: at most
// kMaxEntryChain names, valid, different from each other and from the
// entry's name.
template <typename Unit>
void ReadEntryChain(BasicText<Unit> text, const StartTag& entry, const BasicText<Unit>* names,
                    std::size_t count, FoundElement* found, bool* entryClosed,
                    ElementEnd* entryEnd);

}  // namespace text_scanner
