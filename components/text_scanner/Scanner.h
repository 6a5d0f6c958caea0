#pragma once

// The scanning rules of the text scanner component, over UTF-16 text held in
// place. Offsets are 0-based UTF-16 offsets; every function reads only inside
// `text` and only as far as it needs from the offset it is given.

#include <cstddef>
#include <string_view>

namespace text_scanner {

using Text = std::u16string_view;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A start tag: "<" at `open`, its name in [open + 1, nameEnd), its ">" at
// `close`.
struct StartTag {
  std::size_t open = 0;
  std::size_t nameEnd = 0;
  std::size_t close = 0;
  bool selfClosed = false;

  Text Name(Text text) const { return text.substr(open + 1, nameEnd - open - 1); }
};

// Where an element ends: the "<" of its matching close tag (kNone when it is
// self-closed) and the offset just past its last ">".
struct ElementEnd {
  std::size_t closeOpen = kNone;
  std::size_t end = 0;
};

// True for a name that an element can have: not empty, no white space, "/",
// "<" or ">", not beginning with "!" or "?".
bool IsValidName(Text name);

// Reads the start tag whose "<" is at `open`, of any name.
bool ReadStartTag(Text text, std::size_t open, StartTag* tag);

// Finds the first start tag named `name` whose "<" lies at or after `from`.
// Returns its offset, or kNone.
std::size_t FindStartTag(Text text, Text name, std::size_t from, StartTag* tag);

// Finds the end of the element that `tag` starts, counting nested elements
// of the same name. False when the element is unclosed.
bool FindElementEnd(Text text, const StartTag& tag, ElementEnd* end);

// Finds the value of the attribute `attribute` in the start tag `tag`: its
// offset and length without quotes. False when the tag has no such attribute.
bool FindAttribute(Text text, const StartTag& tag, Text attribute, std::size_t* valueStart,
                   std::size_t* valueLength);

}  // namespace text_scanner
