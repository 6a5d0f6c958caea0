// The text scanner component on any text (UTF-8 converted, or raw UTF-16
// units with unpaired surrogates) and any start position, through every
// operation the library calls: FindTag, FindNextTag, TagText, FindTagEnd and
// TagElement, and the TagName, TagAttribute and TagCount it offers besides.
//
// Input: one flag byte (bit 0: the text is raw UTF-16; bits 1 to 3: the tag
// name from a table; bit 4: the tag name is the input's first line
// instead), four bytes of start position, then the text.
//
// What must hold whatever the input: results follow the documented codes;
// a failed call leaves 0 or a null BSTR; a position names a "<" at or after
// the start; FindNextTag moves forward; TagText and TagElement hand back
// pieces of the text; TagName names the searched tag; TagCount counts at
// least the elements a walk visits.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzHost.h"
#include "platform/com/Bstr.h"
#include "platform/text/Text.h"
#include "support/XMLParser.h"

namespace {

using fuzz_support::Check;
using platform::com::Bstr;

constexpr const char* kTags[] = {"Device",  "Type", "SetupInfoRoot", "Connection",
                                 "Command", "A",    "SystemData",    "DeckPosition"};

// A walk stops after this many elements; FindNextTag moves forward, so a
// text of N units has at most N of them anyway.
constexpr int kMaxSteps = 100000;

bool Documented(HRESULT hr) {
  return hr == S_OK || hr == S_FALSE || hr == E_INVALIDARG || hr == E_OUTOFMEMORY;
}

void CheckPosition(HRESULT hr, std::int32_t position, std::int32_t start, std::u16string_view text,
                   const char* operation) {
  const std::string what = std::string(operation) + " (start " + std::to_string(start) +
                           ", position " + std::to_string(position) + ", length " +
                           std::to_string(text.size()) + ")";
  Check(Documented(hr), what + " answered an undocumented code");
  if (FAILED(hr)) {
    Check(position == 0, what + " failed but left a position");
    return;
  }
  if (position == 0) return;
  Check(position > 0 && static_cast<std::size_t>(position) <= text.size(),
        what + " answered a position outside the text");
  Check(position >= start, what + " answered a position before its start");
  Check(text[static_cast<std::size_t>(position) - 1] == u'<',
        what + " answered a position that is no \"<\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::FuzzHost::Get();
  fuzz_support::InputReader input(data, size);
  const std::uint8_t flags = input.Byte();
  const std::int32_t start = input.Number();
  std::string tagName = kTags[(flags >> 1) & 7];
  if (flags & 0x10) tagName = std::string(input.Until('\n'));
  const std::string_view rest = input.Rest();

  std::u16string units;
  if (flags & 1) {
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(rest[i]) |
                                            static_cast<std::uint8_t>(rest[i + 1]) << 8));
    }
  } else {
    units = platform::text::Utf8ToUtf16(rest);
  }

  CXMLParser parser;
  ITextScanner* scanner = parser.GetScanner();
  Check(scanner != nullptr, "the text scanner was not created");
  Bstr text(units);
  Bstr tag = Bstr::FromUtf8(tagName);
  BSTR textArg = text.get();
  BSTR tagArg = tag.get();
  const std::u16string_view view = text.View();
  const std::u16string_view tagView = tag.View();

  // Every operation once from the fuzzed position, valid or not.
  {
    std::int32_t s = start;
    std::int32_t position = -1;
    HRESULT hr = scanner->FindTag(&tagArg, &textArg, &s, &position);
    CheckPosition(hr, position, s, view, "FindTag");
    std::int32_t next = -1;
    hr = scanner->FindNextTag(&s, &textArg, &next);
    CheckPosition(hr, next, 0, view, "FindNextTag");
    Bstr content;
    hr = scanner->TagText(&s, &textArg, content.out());
    Check(Documented(hr) && (SUCCEEDED(hr) || content.IsNull()), "TagText at the fuzzed position");
    Bstr name;
    hr = scanner->TagName(&s, &textArg, name.out());
    Check(Documented(hr) && (SUCCEEDED(hr) || name.IsNull()), "TagName at the fuzzed position");
    std::int32_t end = -1;
    hr = scanner->FindTagEnd(&textArg, &tagArg, &s, &end);
    Check(Documented(hr) && (SUCCEEDED(hr) || end == 0), "FindTagEnd at the fuzzed position");
    Bstr element;
    hr = scanner->TagElement(&textArg, &tagArg, s, element.out());
    Check(Documented(hr) && (SUCCEEDED(hr) || element.IsNull()),
          "TagElement at the fuzzed position");
  }

  // A walk over the elements of the tag, as the readers of the library do.
  std::int32_t count = -1;
  const HRESULT countHr = scanner->TagCount(&tagArg, &textArg, &count);
  Check(Documented(countHr), "TagCount answered an undocumented code");
  std::int32_t zero = 0;
  std::int32_t position = -1;
  HRESULT hr = scanner->FindTag(&tagArg, &textArg, &zero, &position);
  CheckPosition(hr, position, 0, view, "FindTag");
  int steps = 0;
  while (SUCCEEDED(hr) && position > 0 && steps < kMaxSteps) {
    ++steps;
    Bstr name;
    Check(SUCCEEDED(scanner->TagName(&position, &textArg, name.out())),
          "TagName failed on a found element");
    Check(name.View() == tagView, "TagName names another tag than the one found");

    Bstr content;
    hr = scanner->TagText(&position, &textArg, content.out());
    Check(Documented(hr), "TagText answered an undocumented code");
    // An element that is never closed is not found: S_FALSE and no text.
    Check(hr != S_FALSE || content.IsNull(), "TagText found no element but gave a text");
    if (hr == S_OK) {
      Check(!content.IsNull(), "TagText succeeded with a null text");
      Check(view.find(content.View(), static_cast<std::size_t>(position)) != std::u16string_view::npos,
            "TagText's content is no piece of the text after the element");
    }

    Bstr element;
    hr = scanner->TagElement(&textArg, &tagArg, position, element.out());
    Check(Documented(hr), "TagElement answered an undocumented code");
    if (hr == S_OK) {
      Check(view.substr(static_cast<std::size_t>(position) - 1, element.Length()) ==
                element.View(),
            "TagElement is not the text at the element");
    }

    std::int32_t end = -1;
    std::int32_t from = position;
    hr = scanner->FindTagEnd(&textArg, &tagArg, &from, &end);
    Check(SUCCEEDED(hr), "FindTagEnd failed on a found element");
    Check(end == position || end > position, "FindTagEnd answered an end before the element");

    Bstr attribute = Bstr::FromUtf8("id");
    BSTR attributeArg = attribute.get();
    Bstr value;
    hr = scanner->TagAttribute(&position, &textArg, &attributeArg, value.out());
    Check(Documented(hr) && (hr == S_OK || value.IsNull()), "TagAttribute");

    std::int32_t next = -1;
    hr = scanner->FindNextTag(&position, &textArg, &next);
    CheckPosition(hr, next, 0, view, "FindNextTag");
    Check(next == 0 || next > position, "FindNextTag did not move forward");
    position = next;
  }
  if (SUCCEEDED(countHr)) Check(count >= steps, "TagCount counts fewer elements than a walk visits");
  return 0;
}
