// The text scanner's entry interface over 8-bit text: on texts that are
// hard to read (namesakes nested in entries and fields, fields out of order,
// beyond the next entry, past the entry's end, unclosed, self-closed, with
// quoted ">"), every answer must be what the scanner interface answers for
// the same text, read element by element as a reader of entries reads it.

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "support/TextScanner.h"
#include "tests/fixtures/TestHost.h"

namespace {

using platform::com::Bstr;
using platform::com::ComPtr;

const std::vector<std::string> kFields = {"Type", "InstanceName", "Connection", "DeckPosition",
                                          "SetupInfoRoot"};

class EntryInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.RegisterModule(testing_support::ModuleFile("text_scanner"));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Tarsk.Parse", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ITextScanner::kIid, scanner_.OutVoid()),
              S_OK);
    ASSERT_EQ(scanner_->QueryInterface(ITextScannerEntries::kIid, entries_.OutVoid()), S_OK);
  }

  HRESULT SetNames(const std::vector<std::string>& names) {
    std::vector<ScanName> scanNames;
    for (const std::string& name : names) {
      scanNames.push_back({name.data(), static_cast<std::uint32_t>(name.size())});
    }
    return entries_->SetEntryNames(scanNames.data(), static_cast<std::uint32_t>(scanNames.size()));
  }

  // What the scanner interface answers for the element `name` from `start`,
  // in the entry interface's terms. FindTag finds no element that is never
  // closed, which the entry interface names all the same: the first start
  // tag of the name from `start` on, as TagName reads start tags.
  ScannedElement Expected(const std::string& text, const std::string& name, std::int32_t start) {
    Bstr t = Bstr::FromUtf8(text), n = Bstr::FromUtf8(name);
    BSTR tp = t.get(), np = n.get();
    ScannedElement e{};
    EXPECT_EQ(scanner_->FindTag(&np, &tp, &start, &e.position), S_OK);
    for (std::int32_t p = std::max(start, 1); e.position == 0 && p <= static_cast<std::int32_t>(text.size());
         ++p) {
      Bstr tag;
      std::int32_t at = p;
      if (scanner_->TagName(&at, &tp, tag.out()) == S_OK && tag.ToUtf8() == name) {
        e.position = p;
        Bstr content;
        EXPECT_EQ(scanner_->TagText(&at, &tp, content.out()), S_FALSE);  // unclosed
      }
    }
    if (e.position <= 0) return ScannedElement{};
    Bstr content, element;
    std::int32_t position = e.position;
    EXPECT_GE(scanner_->TagText(&position, &tp, content.out()), S_OK);
    EXPECT_GE(scanner_->TagElement(&tp, &np, e.position, element.out()), S_OK);
    if (element.IsNull()) {  // unclosed: no content, no end
      EXPECT_TRUE(content.IsNull());
      e.contentStart = e.contentEnd = ContentStart(text, e.position);
      return e;
    }
    e.end = e.position - 1 + static_cast<std::int32_t>(element.Length());
    const std::string value = content.ToUtf8();
    // The content ends where the element's close tag begins (or, for a
    // self-closed element, where its start tag ends).
    e.contentStart = ContentStart(text, e.position);
    e.contentEnd = e.contentStart + static_cast<std::int32_t>(value.size());
    EXPECT_EQ(text.substr(static_cast<std::size_t>(e.contentStart), value.size()), value);
    return e;
  }

  // Just past the ">" of the start tag at `position`; the texts below quote
  // attribute values only after "=".
  static std::int32_t ContentStart(const std::string& text, std::int32_t position) {
    for (std::size_t i = static_cast<std::size_t>(position); i < text.size(); ++i) {
      if (text[i] == '"' || text[i] == '\'') {
        i = text.find(text[i], i + 1);
      } else if (text[i] == '>') {
        return static_cast<std::int32_t>(i + 1);
      }
    }
    return -1;
  }

  std::int32_t ExpectedNext(const std::string& text, std::int32_t position) {
    Bstr t = Bstr::FromUtf8(text);
    BSTR tp = t.get();
    std::int32_t next = -1;
    EXPECT_EQ(scanner_->FindNextTag(&position, &tp, &next), S_OK);
    return next;
  }

  testing_support::TestHost host_;
  ComPtr<ITextScanner> scanner_;
  ComPtr<ITextScannerEntries> entries_;
};

void ExpectSame(const ScannedElement& got, const ScannedElement& want, const std::string& what) {
  EXPECT_EQ(got.position, want.position) << what;
  EXPECT_EQ(got.contentStart, want.contentStart) << what;
  EXPECT_EQ(got.contentEnd, want.contentEnd) << what;
  EXPECT_EQ(got.end, want.end) << what;
}

const char* const kTexts[] = {
    // The layout, two entries.
    "<Devices><Device><Type>T</Type><InstanceName>I_1</InstanceName><DllName>d</DllName>"
    "<Connection>C</Connection><DeckPosition>P</DeckPosition><SetupInfoRoot><SystemData><A>1</A>"
    "</SystemData></SetupInfoRoot></Device><Device><Type>U</Type><InstanceName>I_2</InstanceName>"
    "<Connection>D</Connection><DeckPosition/><SetupInfoRoot>s</SetupInfoRoot></Device></Devices>",
    // A whole entry nested in a setup, and a field nested in its namesake.
    "<Device><Type><Type>a</Type>b</Type><InstanceName>I</InstanceName><Connection>C</Connection>"
    "<DeckPosition>P</DeckPosition><SetupInfoRoot><Device><Type>X</Type><SetupInfoRoot>in"
    "</SetupInfoRoot></Device></SetupInfoRoot></Device><Device><Type>Y</Type></Device>",
    // The first entry lacks a setup, so its search meets the next entry's.
    "<Device><Type>T</Type><InstanceName>I</InstanceName><Connection>C</Connection>"
    "<DeckPosition>P</DeckPosition></Device><Device><Type>T</Type><InstanceName>J</InstanceName>"
    "<Connection>C</Connection><DeckPosition>P</DeckPosition><SetupInfoRoot>S</SetupInfoRoot>"
    "</Device>",
    // Fields out of order, one inside another, one after the entry's end.
    "<Device><Type>x<Connection>C</Connection></Type><InstanceName>I</InstanceName></Device>"
    "<DeckPosition>P</DeckPosition><SetupInfoRoot>S</SetupInfoRoot><Device><Type>T</Type>"
    "</Device>",
    // A field that ends beyond its entry, and an entry never closed.
    "<Device><Type>abc</Device><Device><Type>t</Type></Type><InstanceName>I</InstanceName>"
    "<Device><Type>z",
    // Self-closed entries and fields, attributes with quoted ">", a tag cut
    // by "<", close tags with blanks.
    "<Device/><Device a=\">\"><Type b='>'>T</Type ><InstanceName/><Connection>C<Connection>"
    "</Connection ></Connection><DeckPosition x=\"<\">no</DeckPosition><DeckPosition>P"
    "</DeckPosition><SetupInfoRoot>S</SetupInfoRoot></Device>",
    // Namesakes of the entry and of the fields that only look alike.
    "<Device><Devices><Type>T</Type><TypeX>no</TypeX><Type/><InstanceNames/><InstanceName>I"
    "</InstanceName></Devices></Device><Device><DeviceX/></Device>",
    // Text ending in "<" and "</".
    "<Device><Type>T</Type></Device><",
    "<Device><Type>T</",
};

TEST_F(EntryInterfaceTest, ReadEntryAnswersWhatTheScannerInterfaceAnswers) {
  // The entry's own name among the names: each element is then searched on
  // its own, and must still agree.
  for (const std::vector<std::string>& names :
       {kFields, std::vector<std::string>{"InstanceName", "Device", "Type"}}) {
    ASSERT_EQ(SetNames(names), S_OK);
    for (const std::string text : kTexts) {
      for (std::int32_t entry = Expected(text, "Device", 0).position; entry > 0;
           entry = ExpectedNext(text, entry)) {
        const std::string what = text + " @" + std::to_string(entry);
        std::vector<ScannedElement> got(names.size(), ScannedElement{-1, -1, -1, -1});
        std::int32_t next = -1;
        ASSERT_EQ(entries_->ReadEntry(text.data(), static_cast<std::uint32_t>(text.size()), entry,
                                      got.data(), &next),
                  S_OK)
            << what;
        EXPECT_EQ(next, ExpectedNext(text, entry)) << what;
        std::int32_t from = entry;
        bool stopped = false;
        for (std::size_t k = 0; k < names.size(); ++k) {
          ScannedElement want{};
          if (!stopped) {
            want = Expected(text, names[k], from);
            stopped = want.position == 0 || (next != 0 && want.position > next);
            if (stopped) want = ScannedElement{};
            from = want.position;
          }
          ExpectSame(got[k], want, what + " " + names[k]);
        }
      }
    }
  }
}

TEST_F(EntryInterfaceTest, FindElementAnswersWhatTheScannerInterfaceAnswers) {
  for (const std::string text : kTexts) {
    for (const char* name : {"Device", "Type", "Connection", "DeckPosition", "SetupInfoRoot"}) {
      for (std::int32_t start = 0; start <= static_cast<std::int32_t>(text.size()) + 1; ++start) {
        const ScanName scanName{name, static_cast<std::uint32_t>(std::string(name).size())};
        ScannedElement got{-1, -1, -1, -1};
        ASSERT_EQ(entries_->FindElement(text.data(), static_cast<std::uint32_t>(text.size()),
                                        &scanName, start, &got),
                  S_OK);
        ExpectSame(got, Expected(text, name, start),
                   text + " " + name + " from " + std::to_string(start));
      }
    }
  }
}

TEST_F(EntryInterfaceTest, TagsAreFoundAtEveryOffsetOfASearchBlock) {
  // Bytes that differ from "<" in one bit, and bytes of multi-byte
  // characters, before the tag at each offset of two 16-byte blocks.
  for (const char filler : {';', '|', '\xbc', '\x3d'}) {
    for (std::size_t offset = 0; offset < 40; ++offset) {
      const std::string text = std::string(offset, filler) + "<Type>v</Type>";
      const ScanName name{"Type", 4};
      ScannedElement got{};
      ASSERT_EQ(entries_->FindElement(text.data(), static_cast<std::uint32_t>(text.size()), &name,
                                      0, &got),
                S_OK);
      EXPECT_EQ(got.position, static_cast<std::int32_t>(offset + 1)) << offset;
      EXPECT_EQ(text.substr(static_cast<std::size_t>(got.contentStart),
                            static_cast<std::size_t>(got.contentEnd - got.contentStart)),
                "v");
      EXPECT_EQ(got.end, static_cast<std::int32_t>(text.size()));
    }
  }
}

TEST_F(EntryInterfaceTest, BadArgumentsFailAndLeaveZeroResults) {
  const std::string text = "<Device><Type>T</Type></Device>";
  const auto length = static_cast<std::uint32_t>(text.size());
  ScannedElement elements[2] = {{7, 7, 7, 7}, {7, 7, 7, 7}};
  std::int32_t next = 7;
  // No names yet.
  EXPECT_EQ(entries_->ReadEntry(text.data(), length, 1, elements, &next), E_INVALIDARG);
  EXPECT_EQ(next, 0);
  for (const std::vector<std::string>& bad : {std::vector<std::string>{""},
                                              {"a b"},
                                              {"!x"},
                                              {"a/"},
                                              {"Type", "Type"},
                                              std::vector<std::string>(17, "")}) {
    EXPECT_EQ(SetNames(bad), E_INVALIDARG);
  }
  // A refused set leaves no names.
  ASSERT_EQ(SetNames({"Type"}), S_OK);
  EXPECT_EQ(SetNames({"Type", "Type"}), E_INVALIDARG);
  EXPECT_EQ(entries_->ReadEntry(text.data(), length, 1, elements, &next), E_INVALIDARG);

  ASSERT_EQ(SetNames({"Type", "Other"}), S_OK);
  for (const std::int32_t position : {-1, 0, 2, 10, 32, 100}) {
    elements[0] = {7, 7, 7, 7};
    next = 7;
    EXPECT_EQ(entries_->ReadEntry(text.data(), length, position, elements, &next), E_INVALIDARG)
        << position;
    EXPECT_EQ(next, 0);
    EXPECT_EQ(elements[0].position, 0);
  }
  EXPECT_EQ(entries_->ReadEntry(text.data(), length, 1, nullptr, &next), E_POINTER);
  EXPECT_EQ(entries_->ReadEntry(text.data(), length, 1, elements, nullptr), E_POINTER);
  EXPECT_EQ(entries_->ReadEntry(nullptr, length, 1, elements, &next), E_INVALIDARG);
  ASSERT_EQ(entries_->ReadEntry(text.data(), length, 1, elements, &next), S_OK);
  EXPECT_EQ(elements[0].position, 9);
  EXPECT_EQ(elements[1].position, 0);

  const ScanName bad{"a b", 3};
  const ScanName good{"Type", 4};
  ScannedElement element{7, 7, 7, 7};
  EXPECT_EQ(entries_->FindElement(text.data(), length, &bad, 0, &element), E_INVALIDARG);
  EXPECT_EQ(element.position, 0);
  EXPECT_EQ(entries_->FindElement(text.data(), length, &good, -1, &element), E_INVALIDARG);
  EXPECT_EQ(entries_->FindElement(text.data(), length, nullptr, 0, &element), E_POINTER);
  EXPECT_EQ(entries_->FindElement(text.data(), length, &good, 0, nullptr), E_POINTER);
  // An empty text holds nothing.
  EXPECT_EQ(entries_->FindElement(nullptr, 0, &good, 0, &element), S_OK);
  EXPECT_EQ(element.position, 0);
}

}  // namespace
