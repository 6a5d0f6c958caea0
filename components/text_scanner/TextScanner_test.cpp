/*
 * Tests the text scanner component through its COM interface, as a client would get it. The
 * fixture registers the module, looks the class up by its program identifier and creates the
 * object; its helpers turn 8-bit strings into BSTRs and pack the HRESULT with the result. Tables
 * of short texts pin down what counts as a start tag, a matching close tag and an unclosed
 * element, and longer tests walk a list and a configuration file by feeding one answer into the
 * next call. The last tests cover refused arguments, running time and the vtable layout.
 */
#include "support/TextScanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "components/text_scanner/TextScannerObject.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registry.h"
#include "platform/text/Text.h"
#include "tests/fixtures/TestHost.h"

namespace {

using platform::com::Bstr;
using platform::com::ComPtr;

// The helpers preset value to -1, which is neither a position nor the 0 for "none", so a method
// that fails to write its result shows up.
struct Position {
  HRESULT hr;
  std::int32_t value;
};

// The flag isNull is kept apart from value because a missing result and an empty one both read as
// an empty string.
struct Content {
  HRESULT hr;
  bool isNull;
  std::string value;
};

Content Take(HRESULT hr, Bstr& result) { return {hr, result.IsNull(), result.ToUtf8()}; }

// The scanner created through the registry from its program identifier, with
// helpers that pass 8-bit texts and positions the way the library does.
class TextScannerTest : public ::testing::Test {
 protected:
  // Registration has to come first, since the lookup by program identifier depends on it. The
  // module path is kept for the test that unregisters the module again.
  void SetUp() override {
    modulePath_ = host_.RegisterModule(testing_support::ModuleFile("text_scanner"));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Tarsk.Parse", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ITextScanner::kIid, scanner_.OutVoid()),
              S_OK);
    ASSERT_EQ(OleRun(scanner_.Get()), S_OK);
  }

  Position FindTag(const std::string& text, const std::string& tag, std::int32_t start) {
    Bstr t = Bstr::FromUtf8(text), n = Bstr::FromUtf8(tag);
    // The interface takes the address of a BSTR, so plain copies of the handles are needed; t and
    // n keep ownership and must outlive the call.
    BSTR tp = t.get(), np = n.get();
    Position p{S_OK, -1};
    p.hr = scanner_->FindTag(&np, &tp, &start, &p.value);
    return p;
  }
  Position FindNextTag(const std::string& text, std::int32_t position) {
    Bstr t = Bstr::FromUtf8(text);
    BSTR tp = t.get();
    Position p{S_OK, -1};
    p.hr = scanner_->FindNextTag(&position, &tp, &p.value);
    return p;
  }
  Content TagText(const std::string& text, std::int32_t position) {
    Bstr t = Bstr::FromUtf8(text), result;
    BSTR tp = t.get();
    // The string the scanner allocates goes into result, which owns it from then on.
    const HRESULT hr = scanner_->TagText(&position, &tp, result.out());
    return Take(hr, result);
  }
  Position FindTagEnd(const std::string& text, const std::string& tag, std::int32_t start) {
    Bstr t = Bstr::FromUtf8(text), n = Bstr::FromUtf8(tag);
    BSTR tp = t.get(), np = n.get();
    Position p{S_OK, -1};
    p.hr = scanner_->FindTagEnd(&tp, &np, &start, &p.value);
    return p;
  }
  Content TagElement(const std::string& text, const std::string& tag, std::int32_t start) {
    Bstr t = Bstr::FromUtf8(text), n = Bstr::FromUtf8(tag), result;
    BSTR tp = t.get(), np = n.get();
    const HRESULT hr = scanner_->TagElement(&tp, &np, start, result.out());
    return Take(hr, result);
  }
  // Every item content from the first element named `tag` on, walked with
  // FindNextTag.
  std::vector<std::string> Walk(const std::string& text, const std::string& tag) {
    std::vector<std::string> items;
    // Both methods answer 0 when nothing is left, which ends the loop; any positive value
    // designates a start tag that TagText accepts.
    for (Position p = FindTag(text, tag, 0); p.value > 0; p = FindNextTag(text, p.value)) {
      EXPECT_EQ(p.hr, S_OK);
      items.push_back(TagText(text, p.value).value);
    }
    return items;
  }

  // Members are destroyed in reverse order, so scanner_ is released before host_ goes away. Keep
  // host_ first.
  testing_support::TestHost host_;
  std::string modulePath_;
  ComPtr<ITextScanner> scanner_;
};

// 1 + the offset of the first occurrence of `marker`, 0 for none.
std::int32_t At(const std::string& text, const char* marker) {
  // When the marker is absent, find gives npos, and adding 1 wraps it to 0, the scanner's own
  // value for "none".
  return marker == nullptr ? 0 : static_cast<std::int32_t>(text.find(marker) + 1);
}

TEST_F(TextScannerTest, IsARegisteredComponentWithItsInterfaces) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Tarsk.Parse", &clsid), S_OK);
  EXPECT_EQ(clsid, text_scanner::kTextScannerClsid);
  EXPECT_TRUE(scanner_.As<IUnknown>());
  EXPECT_TRUE(scanner_.As<IDispatch>());
  // The object must be the scanner itself and not its class factory.
  EXPECT_FALSE(scanner_.As<IClassFactory>());
  // After unregistering, the same lookup that succeeded above has to fail, which shows that the
  // identifier came from this module's registration.
  ASSERT_EQ(platform::com::UnregisterModule(modulePath_), S_OK);
  EXPECT_EQ(CLSIDFromProgID(u"Tarsk.Parse", &clsid), CO_E_CLASSSTRING);
}

TEST_F(TextScannerTest, FindTagMatchesWholeNamesFromTheStart) {
  struct Case {
    const char* text;
    const char* tag;
    std::int32_t start;
    const char* expectedAt;  // marker of the element found, null for none
  };
  // The start is inclusive: in "<A>x</A>" start 1 still sees the tag, while start 2 begins after
  // its "<" and finds nothing. A quoted ">" doesn't end a tag, but a "<" before the closing ">"
  // disqualifies it even inside quotes, so the scan moves on to the next candidate. Names are
  // compared whole and by case, which is why "TagX", "tag" and "Ta" don't match "Tag".
  for (const Case& c : {
           Case{"<A>x</A>", "A", 0, "<A>"},
           Case{"<A>x</A>", "A", 1, "<A>"},
           Case{"<A>x</A>", "A", 2, nullptr},
           Case{"<A>1</A><A>2</A>", "A", 2, "<A>2"},
           Case{"<TagX>1</TagX><Tag>2</Tag>", "Tag", 0, "<Tag>"},
           Case{"<tag>1</tag>", "Tag", 0, nullptr},
           Case{"<Ta>1</Ta>", "Tag", 0, nullptr},
           Case{"<Tag attr=\"a>b\">v</Tag>", "Tag", 0, "<Tag "},
           Case{"<Tag\tx='1'>v</Tag>", "Tag", 0, "<Tag"},
           Case{"<Tag/>", "Tag", 0, "<Tag/>"},
           Case{"x</Tag><Tag></Tag>", "Tag", 0, "<Tag>"},
           Case{"a < b <Tag></Tag>", "Tag", 0, "<Tag>"},
           Case{"<Tag attr", "Tag", 0, nullptr},
           Case{"<Tag a<Tag></Tag>", "Tag", 0, "<Tag>"},
           Case{"<Tag a=\"<\">x</Tag><Tag>y</Tag>", "Tag", 0, "<Tag>y"},
           Case{"<Tag", "Tag", 0, nullptr},
           // An element never closed is not found; one inside it may be.
           Case{"<Tag>v", "Tag", 0, nullptr},
           Case{"<A>x<A>y</A>", "A", 0, nullptr},
           Case{"<A>x<A>y</A>", "A", 2, "<A>y"},
           Case{"<A><B>1</B></A>", "B", 0, "<B>"},
           Case{"<A></A>", "A", 100, nullptr},
       }) {
    const Position p = FindTag(c.text, c.tag, c.start);
    EXPECT_EQ(p.hr, S_OK) << c.text;
    // At computes the expected position from the marker, so the table holds no hand-counted
    // numbers; a null marker expects 0.
    EXPECT_EQ(p.value, At(c.text, c.expectedAt)) << c.text << " / " << c.tag << " from " << c.start;
  }
  // Positions count UTF-16 units: "é" is one unit, and two bytes in UTF-8.
  EXPECT_EQ(FindTag(testing_support::EightBit(u"<A>é</A><B/>"), "B", 0).value, 9);
}

TEST_F(TextScannerTest, TagTextReadsUpToTheMatchingCloseTag) {
  struct Case {
    const char* text;
    const char* content;
  };
  // Nested namesakes must be balanced: in "<A><A>in</A>tail</A>" the first close tag belongs to
  // the inner A and the second ends the content. A self-closed "<A/>" inside needs no close tag of
  // its own. Neither "</AB>" nor "</a>" closes A, while blanks before the ">" of a close tag are
  // allowed.
  for (const Case& c : {
           Case{"<Value>a < b & c > d</Value>", "a < b & c > d"},
           Case{"<Value></Value>", ""},
           Case{"<Value/>", ""},
           Case{"<Value attr=\"1>2\" b='3'>v</Value \t>", "v"},
           Case{"<A><A>in</A>tail</A>", "<A>in</A>tail"},
           Case{"<A><A/>x</A>", "<A/>x"},
           Case{"<A>x</AB></a></A>", "x</AB></a>"},
           Case{"<A>1</A><A>2</A>", "1"},
           Case{"<A>line\r\nbreak</A>", "line\r\nbreak"},
       }) {
    // Each text in the table begins with the element under test, hence position 1.
    const Content got = TagText(c.text, 1);
    EXPECT_EQ(got.hr, S_OK) << c.text;
    EXPECT_FALSE(got.isNull) << c.text;
    EXPECT_EQ(got.value, c.content) << c.text;
  }
  // The length comes from the BSTR, so a zero inside the text is content.
  const std::u16string withZero(u"<A>x\0y</A>", 10);
  // The string was built with an explicit length of 10 units, 3 + 3 + 4, because a plain literal
  // would stop at the zero.
  Bstr text(withZero), content;
  BSTR tp = text.get();
  std::int32_t position = 1;
  ASSERT_EQ(scanner_->TagText(&position, &tp, content.out()), S_OK);
  // The comparison uses a view of 3 units for the same reason: without the length, "x" alone would
  // satisfy it.
  EXPECT_EQ(content.View(), std::u16string_view(u"x\0y", 3));
}

TEST_F(TextScannerTest, UnclosedElementsAreNotFoundAndNoError) {
  // These are four ways to stay unclosed: no close tag at all, a close tag cut off before its ">",
  // a single close tag used up by the inner namesake, and a close tag with extra text after the
  // name.
  for (const char* text : {"<A>x", "<A>x</A", "<A><A>x</A>", "<A>x</A x>"}) {
    const Content got = TagText(text, 1);
    EXPECT_EQ(got.hr, S_FALSE) << text;
    EXPECT_TRUE(got.isNull) << text;
    EXPECT_EQ(FindNextTag(text, 1).hr, S_OK) << text;
    EXPECT_EQ(FindNextTag(text, 1).value, 0) << text;
    // Start 1 is passed so that the echoed start, meaning "no data", differs from the 0 that would
    // mean "no such element".
    EXPECT_EQ(FindTagEnd(text, "A", 1).value, 1) << text;
    const Content element = TagElement(text, "A", 0);
    EXPECT_EQ(element.hr, S_FALSE) << text;
    EXPECT_TRUE(element.isNull) << text;
  }
}

TEST_F(TextScannerTest, FindNextTagStepsOverWholeElements) {
  // A list is walked item by item; the walk goes on past the list's end.
  EXPECT_EQ(Walk("<ConnectionList><Connection>COM1</Connection><Connection></Connection>"
                 "<Connection/><Connection>COM3</Connection></ConnectionList>"
                 "<Other><Connection>Late</Connection></Other>",
                 "Connection"),
            (std::vector<std::string>{"COM1", "", "", "COM3", "Late"}));
  // Nested namesakes belong to their item and are not visited.
  EXPECT_EQ(Walk("<Item><Item>inner</Item></Item><Item>second</Item>", "Item"),
            (std::vector<std::string>{"<Item>inner</Item>", "second"}));
  // A list of one item: the search for the next resumes at offset 8, the end of the text, and
  // answers 0.
  EXPECT_EQ(Walk("<I>1</I>", "I"), (std::vector<std::string>{"1"}));
  // The name is the element's own, not a prefix of it.
  EXPECT_EQ(Walk("<I>1</I><IX>2</IX><I a='b'>3</I>", "I"), (std::vector<std::string>{"1", "3"}));
}

TEST_F(TextScannerTest, FindTagEndAndTagElement) {
  struct Case {
    const char* text;
    std::int32_t start;
    const char* endAt;  // marker of the close tag, "start" when it holds no data, null for none
    const char* element;
  };
  // The third row shows that the first S decides: it is self-closed, so the result is the start,
  // although a later S has content. In the last row there is no S at all, which FindTagEnd reports
  // as 0 with S_OK but TagElement as S_FALSE with null.
  for (const Case& c : {
           Case{"<D>1</D><S></S>", 1, "start", "<S></S>"},
           Case{"<D>1</D><S/>", 1, "start", "<S/>"},
           Case{"<D>1</D><S a='1'/><S>x</S>", 1, "start", "<S a='1'/>"},
           Case{"<D>1</D><S><X>1</X></S>", 1, "</S>", "<S><X>1</X></S>"},
           Case{"<S><S>a</S>b</S>", 0, "</S>", "<S><S>a</S>b</S>"},
           Case{"<S>a</S >", 0, "</S >", "<S>a</S >"},
           Case{"<D>1</D>", 0, nullptr, nullptr},
       }) {
    const Position end = FindTagEnd(c.text, "S", c.start);
    EXPECT_EQ(end.hr, S_OK) << c.text;
    const std::string endAt = c.endAt ? c.endAt : "";
    const std::string text = c.text;
    // Searching from the back picks the outer close tag. In "<S><S>a</S>b</S>" the two lie at
    // offsets 7 and 12, and the expected answer is 13.
    const std::int32_t expectedEnd = endAt == "start" ? c.start
                                     : c.endAt ? static_cast<std::int32_t>(text.rfind(endAt) + 1)
                                               : 0;
    EXPECT_EQ(end.value, expectedEnd) << c.text;
    const Content element = TagElement(c.text, "S", c.start);
    EXPECT_EQ(element.hr, c.element ? S_OK : S_FALSE) << c.text;
    EXPECT_EQ(element.isNull, c.element == nullptr) << c.text;
    EXPECT_EQ(element.value, c.element ? c.element : "") << c.text;
  }
}

TEST_F(TextScannerTest, ExtraOperationsReadNamesAttributesAndCounts) {
  const std::string text = "<A x=\"1 > 2\" y='q' z=bare e=\"\"><A/><B>t</B></A><A w/>";
  Bstr t = Bstr::FromUtf8(text);
  BSTR tp = t.get();
  std::int32_t count = -1;
  Bstr tag = Bstr::FromUtf8("A");
  BSTR tagp = tag.get();
  EXPECT_EQ(scanner_->TagCount(&tagp, &tp, &count), S_OK);
  // The outer A, the "<A/>" nested in it and the final "<A w/>" make three: TagCount enters
  // elements where FindNextTag would step over them.
  EXPECT_EQ(count, 3);

  // TagName takes a position rather than a search, so the start tag has to be located first.
  std::int32_t b = FindTag(text, "B", 0).value;
  Bstr name;
  EXPECT_EQ(scanner_->TagName(&b, &tp, name.out()), S_OK);
  EXPECT_EQ(name.ToUtf8(), "B");

  struct Case {
    const char* attribute;
    HRESULT hr;
    const char* value;
  };
  std::int32_t first = 1;
  // Double quotes, single quotes and no quotes are all accepted, and the quotes aren't part of the
  // value. The empty value of "e" is S_OK and not null, which separates it from the two missing
  // names. "X" differs by case, and "bare" occurs just as a value.
  for (const Case& c :
       {Case{"x", S_OK, "1 > 2"}, Case{"y", S_OK, "q"}, Case{"z", S_OK, "bare"},
        Case{"e", S_OK, ""}, Case{"X", S_FALSE, nullptr}, Case{"bare", S_FALSE, nullptr}}) {
    Bstr attribute = Bstr::FromUtf8(c.attribute), value;
    BSTR ap = attribute.get();
    EXPECT_EQ(scanner_->TagAttribute(&first, &tp, &ap, value.out()), c.hr) << c.attribute;
    EXPECT_EQ(value.IsNull(), c.value == nullptr) << c.attribute;
    EXPECT_EQ(value.ToUtf8(), c.value ? c.value : "") << c.attribute;
  }
  // An attribute written without a value counts as present and reads as empty text.
  std::int32_t last = static_cast<std::int32_t>(text.rfind("<A w/>") + 1);
  Bstr w = Bstr::FromUtf8("w"), value;
  BSTR wp = w.get();
  EXPECT_EQ(scanner_->TagAttribute(&last, &tp, &wp, value.out()), S_OK);
  EXPECT_EQ(value.ToUtf8(), "");
}

// A configuration file joined on one line, read the way the device
// configuration is loaded: each field searched from the previous one, each
// checked against the start of the next device.
TEST_F(TextScannerTest, WalksAConfigurationFile) {
  const std::string file =
      "<Devices>"
      "\t<Device>\t\t<Type>Plate Hotel</Type>\t\t<InstanceName>Hotel_1</InstanceName>"
      "\t\t<DllName>/opt/Integrations/Hotel.so</DllName>\t\t<Connection>COM1</Connection>"
      "\t\t<DeckPosition>7</DeckPosition>"
      "\t\t<SetupInfoRoot><SystemData><Slots>12</Slots><Note>a < b & c > d</Note>"
      "</SystemData></SetupInfoRoot>\t</Device>"
      "\t<Device>\t\t<Type>Tip Loader</Type>\t\t<InstanceName>Loader_1</InstanceName>"
      "\t\t<DllName></DllName>\t\t<Connection>USB</Connection>\t\t<DeckPosition></DeckPosition>"
      "\t\t<SetupInfoRoot></SetupInfoRoot>\t</Device>"
      "\t<Device>\t\t<Type>Retriever</Type>\t\t<InstanceName>Retriever_2</InstanceName>"
      "\t\t<Connection>TCP</Connection>\t\t<DeckPosition>3</DeckPosition>"
      "\t\t<SetupInfoRoot><SystemData/></SetupInfoRoot>\t</Device>"
      "</Devices>";
  struct Read {
    std::string type, instance, connection, deck, setup;
    bool setupHasData;
  };
  std::vector<Read> reads;
  // Declared outside the loop on purpose: it still holds the previous device's DeckPosition when
  // the next device begins, so the search for "Type" carries on from there and never goes back to
  // the top of the file.
  std::int32_t field = 0;
  for (std::int32_t device = FindTag(file, "Device", 0).value; device > 0;
       device = FindNextTag(file, device).value) {
    // The start of the following device is the limit for this one's fields; 0 on the last device
    // means no limit.
    const std::int32_t next = FindNextTag(file, device).value;
    auto within = [&](std::int32_t p) { return p > 0 && (next == 0 || p < next); };
    Read r;
    field = FindTag(file, "Type", field).value;
    // FindTag doesn't stop at the end of a device. If a field were missing, the search would run
    // on and return the one of a later device, and this check catches that.
    ASSERT_TRUE(within(field));
    r.type = TagText(file, field).value;
    field = FindTag(file, "InstanceName", field).value;
    ASSERT_TRUE(within(field));
    r.instance = TagText(file, field).value;
    field = FindTag(file, "Connection", field).value;
    ASSERT_TRUE(within(field));
    r.connection = TagText(file, field).value;
    field = FindTag(file, "DeckPosition", field).value;
    ASSERT_TRUE(within(field));
    r.deck = TagText(file, field).value;
    // The position found here isn't stored: field stays on DeckPosition, and the two calls below
    // search from there again.
    ASSERT_TRUE(within(FindTag(file, "SetupInfoRoot", field).value));
    // FindTagEnd echoes the start when the element is empty, so any other value means data. The
    // check above has already ruled out the 0 for a missing element.
    r.setupHasData = FindTagEnd(file, "SetupInfoRoot", field).value != field;
    const Content element = TagElement(file, "SetupInfoRoot", field);
    ASSERT_EQ(element.hr, S_OK);
    r.setup = element.value;
    reads.push_back(r);
  }
  // An ASSERT, because the lines below index three entries.
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].type, "Plate Hotel");
  EXPECT_EQ(reads[0].instance, "Hotel_1");
  EXPECT_EQ(reads[0].connection, "COM1");
  EXPECT_EQ(reads[0].deck, "7");
  EXPECT_TRUE(reads[0].setupHasData);
  EXPECT_EQ(reads[0].setup,
            "<SetupInfoRoot><SystemData><Slots>12</Slots><Note>a < b & c > d</Note>"
            "</SystemData></SetupInfoRoot>");
  EXPECT_EQ(reads[1].type, "Tip Loader");
  // The element exists but is empty, so it passes the range check and reads as an empty string.
  EXPECT_EQ(reads[1].deck, "");
  EXPECT_FALSE(reads[1].setupHasData);
  EXPECT_EQ(reads[1].setup, "<SetupInfoRoot></SetupInfoRoot>");
  EXPECT_EQ(reads[2].instance, "Retriever_2");
  EXPECT_EQ(reads[2].connection, "TCP");
  // A lone "<SystemData/>" is content as far as FindTagEnd is concerned: it looks at the length
  // between the tags, not at what the inner element holds.
  EXPECT_TRUE(reads[2].setupHasData);
  EXPECT_EQ(reads[2].setup, "<SetupInfoRoot><SystemData/></SetupInfoRoot>");
}

TEST_F(TextScannerTest, WalkingALongListIsLinear) {
  // The text comes to about 1.8 million units, or 3.6 MB, and the walk makes two calls for each
  // item, 200,000 in all.
  constexpr int kItems = 100'000;
  std::u16string text = u"<List>";
  for (int i = 0; i < kItems; ++i)
    text += u"<Item>" + platform::text::Utf8ToUtf16(std::to_string(i)) + u"</Item>";
  text += u"</List>";
  // The BSTRs are built once and passed straight to the interface. The fixture's helpers would
  // convert the whole text on every call and spoil the measurement.
  Bstr t(text), name(u"Item");
  BSTR tp = t.get(), np = name.get();
  // The clock starts after the text is built, so just the scanning is timed.
  const auto started = std::chrono::steady_clock::now();
  int count = 0;
  bool inOrder = true;
  std::int32_t start = 0, position = 0;
  ASSERT_EQ(scanner_->FindTag(&np, &tp, &start, &position), S_OK);
  while (position > 0) {
    Bstr content;
    ASSERT_EQ(scanner_->TagText(&position, &tp, content.out()), S_OK);
    // Each item holds its own index, so comparing it with count before the increment reveals a
    // skipped, repeated or misplaced item.
    inOrder = inOrder && content.ToUtf8() == std::to_string(count);
    ++count;
    std::int32_t next = 0;
    ASSERT_EQ(scanner_->FindNextTag(&position, &tp, &next), S_OK);
    position = next;
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(count, kItems);
  EXPECT_TRUE(inOrder);
  // A scanner that copied or converted the whole text per call would move
  // about a terabyte here.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST_F(TextScannerTest, BadArgumentsFailWithoutReading) {
  Bstr text = Bstr::FromUtf8("<A>x</A><B/>"), name = Bstr::FromUtf8("A"), empty(u""),
       spaced = Bstr::FromUtf8("A B"), bang = Bstr::FromUtf8("!A");
  BSTR tp = text.get(), np = name.get(), ep = empty.get(), sp = spaced.get(), bp = bang.get();
  BSTR nullText = nullptr;
  // The text has 12 characters. Position 2 is inside the first tag, 5 is the "<" of the close tag,
  // and 13 is one past the end; none of them designates a start tag. As a search start, by
  // contrast, 1000 is merely too far and finds nothing.
  std::int32_t zero = 0, negative = -1, two = 2, beyond = 13, close = 5, big = 1000;
  std::int32_t number = 99;
  Bstr out;

  struct Case {
    const char* what;
    HRESULT got;
    HRESULT expected;
  };
  // Checks that the call set the result to 0, then restores 99 so that the next call has to clear
  // it again. Calls with a null result pointer can't go through here, as they have nothing to
  // clear.
  auto position = [&](HRESULT hr) {
    EXPECT_EQ(number, 0);
    number = 99;
    return hr;
  };
  // Failing calls must leave null in the output, so the same out can serve all of them.
  auto text_out = [&](HRESULT hr) {
    EXPECT_TRUE(out.IsNull());
    return hr;
  };
  // The rows share number and out. Braced initializers are evaluated from left to right, so each
  // call is checked before the next one writes. Pointer checks come before value checks: a null
  // text with position 0 gives E_POINTER, not E_INVALIDARG. A null BSTR behind a valid pointer is
  // an empty text for the search but an invalid name.
  for (const Case& c : {
           Case{"FindTag no result", scanner_->FindTag(&np, &tp, &zero, nullptr), E_POINTER},
           Case{"FindTag no name", position(scanner_->FindTag(nullptr, &tp, &zero, &number)),
                E_POINTER},
           Case{"FindTag no text", position(scanner_->FindTag(&np, nullptr, &zero, &number)),
                E_POINTER},
           Case{"FindTag no start", position(scanner_->FindTag(&np, &tp, nullptr, &number)),
                E_POINTER},
           Case{"FindTag negative", position(scanner_->FindTag(&np, &tp, &negative, &number)),
                E_INVALIDARG},
           Case{"FindTag empty name", position(scanner_->FindTag(&ep, &tp, &zero, &number)),
                E_INVALIDARG},
           Case{"FindTag null name", position(scanner_->FindTag(&nullText, &tp, &zero, &number)),
                E_INVALIDARG},
           Case{"FindTag spaced name", position(scanner_->FindTag(&sp, &tp, &zero, &number)),
                E_INVALIDARG},
           Case{"FindTag ! name", position(scanner_->FindTag(&bp, &tp, &zero, &number)),
                E_INVALIDARG},
           Case{"FindTag null text", position(scanner_->FindTag(&np, &nullText, &zero, &number)),
                S_OK},
           Case{"FindTag far start", position(scanner_->FindTag(&np, &tp, &big, &number)), S_OK},
           Case{"FindNextTag at 0", position(scanner_->FindNextTag(&zero, &tp, &number)),
                E_INVALIDARG},
           Case{"FindNextTag negative", position(scanner_->FindNextTag(&negative, &tp, &number)),
                E_INVALIDARG},
           Case{"FindNextTag inside", position(scanner_->FindNextTag(&two, &tp, &number)),
                E_INVALIDARG},
           Case{"FindNextTag close tag", position(scanner_->FindNextTag(&close, &tp, &number)),
                E_INVALIDARG},
           Case{"FindNextTag beyond", position(scanner_->FindNextTag(&beyond, &tp, &number)),
                E_INVALIDARG},
           Case{"FindNextTag null text", position(scanner_->FindNextTag(&zero, &nullText, &number)),
                E_INVALIDARG},
           Case{"FindNextTag no position", position(scanner_->FindNextTag(nullptr, &tp, &number)),
                E_POINTER},
           Case{"FindNextTag no result", scanner_->FindNextTag(&zero, &tp, nullptr), E_POINTER},
           Case{"TagText at 0", text_out(scanner_->TagText(&zero, &tp, out.out())), E_INVALIDARG},
           Case{"TagText inside", text_out(scanner_->TagText(&two, &tp, out.out())), E_INVALIDARG},
           Case{"TagText close tag", text_out(scanner_->TagText(&close, &tp, out.out())),
                E_INVALIDARG},
           Case{"TagText beyond", text_out(scanner_->TagText(&beyond, &tp, out.out())),
                E_INVALIDARG},
           Case{"TagText no text", text_out(scanner_->TagText(&zero, nullptr, out.out())),
                E_POINTER},
           Case{"TagText no result", scanner_->TagText(&zero, &tp, nullptr), E_POINTER},
           Case{"FindTagEnd negative", position(scanner_->FindTagEnd(&tp, &np, &negative, &number)),
                E_INVALIDARG},
           Case{"FindTagEnd no start", position(scanner_->FindTagEnd(&tp, &np, nullptr, &number)),
                E_POINTER},
           Case{"FindTagEnd empty name", position(scanner_->FindTagEnd(&tp, &ep, &zero, &number)),
                E_INVALIDARG},
           Case{"FindTagEnd no result", scanner_->FindTagEnd(&tp, &np, &zero, nullptr), E_POINTER},
           Case{"TagElement negative", text_out(scanner_->TagElement(&tp, &np, -1, out.out())),
                E_INVALIDARG},
           Case{"TagElement no name", text_out(scanner_->TagElement(&tp, nullptr, 0, out.out())),
                E_POINTER},
           Case{"TagElement no result", scanner_->TagElement(&tp, &np, 0, nullptr), E_POINTER},
       }) {
    EXPECT_EQ(c.got, c.expected) << c.what;
  }
}

// The library calls the scanner by slot; each named operation must sit in its
// slot of the vtable.
TEST_F(TextScannerTest, SlotsHoldTheNamedOperations) {
  using Slot = void (*)();
  // A COM interface pointer points to an object whose first field is the address of its method
  // table. IUnknown takes three entries and IDispatch four, which makes 7 the first slot after
  // them.
  Slot* vtable = *reinterpret_cast<Slot**>(scanner_.Get());
  ITextScanner* self = scanner_.Get();
  const std::string xml = "<L a='v'><I>1</I><I>2</I><S>d</S></L>";
  Bstr text = Bstr::FromUtf8(xml), item(u"I"), setup(u"S"), attr(u"a");
  BSTR tp = text.get(), ip = item.get(), sp = setup.get(), ap = attr.get();

  std::int32_t start = 0, viaSlot = 0, named = 0;
  reinterpret_cast<HRESULT(COM_CALL*)(ITextScanner*, BSTR*, BSTR*, std::int32_t*, std::int32_t*)>(
      vtable[7])(self, &ip, &tp, &start, &viaSlot);
  scanner_->FindTag(&ip, &tp, &start, &named);
  EXPECT_EQ(viaSlot, named);
  EXPECT_EQ(viaSlot, At(xml, "<I>1"));

  // Saved because viaSlot is overwritten by the next call, while slot 18 below needs the first
  // item again.
  std::int32_t first = viaSlot;
  reinterpret_cast<HRESULT(COM_CALL*)(ITextScanner*, std::int32_t*, BSTR*, std::int32_t*)>(
      vtable[12])(self, &first, &tp, &viaSlot);
  EXPECT_EQ(viaSlot, At(xml, "<I>2"));

  Bstr content;
  reinterpret_cast<HRESULT(COM_CALL*)(ITextScanner*, std::int32_t*, BSTR*, BSTR*)>(vtable[18])(
      self, &first, &tp, content.out());
  EXPECT_EQ(content.ToUtf8(), "1");

  std::int32_t endStart = 0;
  reinterpret_cast<HRESULT(COM_CALL*)(ITextScanner*, BSTR*, BSTR*, std::int32_t*, std::int32_t*)>(
      vtable[31])(self, &tp, &sp, &endStart, &viaSlot);
  EXPECT_EQ(viaSlot, At(xml, "</S>"));

  Bstr element;
  // The start is passed by value here but by address for slot 31. The casts have to repeat each
  // signature exactly, since the compiler can't check them against the interface.
  reinterpret_cast<HRESULT(COM_CALL*)(ITextScanner*, BSTR*, BSTR*, std::int32_t, BSTR*)>(
      vtable[33])(self, &tp, &sp, 0, element.out());
  EXPECT_EQ(element.ToUtf8(), "<S>d</S>");

  std::int32_t count = 0;
  reinterpret_cast<HRESULT(COM_CALL*)(ITextScanner*, BSTR*, BSTR*, std::int32_t*)>(vtable[8])(
      self, &ip, &tp, &count);
  EXPECT_EQ(count, 2);
  // Position 1 is the outer L, the one element here with an attribute.
  std::int32_t one = 1;
  Bstr name, value;
  reinterpret_cast<HRESULT(COM_CALL*)(ITextScanner*, std::int32_t*, BSTR*, BSTR*)>(vtable[9])(
      self, &one, &tp, name.out());
  EXPECT_EQ(name.ToUtf8(), "L");
  reinterpret_cast<HRESULT(COM_CALL*)(ITextScanner*, std::int32_t*, BSTR*, BSTR*, BSTR*)>(
      vtable[10])(self, &one, &tp, &ap, value.out());
  EXPECT_EQ(value.ToUtf8(), "v");

  // Together with the eight slots called above, these nineteen cover 7 to 33. They must exist and
  // answer E_NOTIMPL, because removing one would shift the slots behind it.
  for (int slot : {11, 13, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 32}) {
    EXPECT_EQ(reinterpret_cast<HRESULT(COM_CALL*)(ITextScanner*)>(vtable[slot])(self), E_NOTIMPL)
        << "slot " << slot;
  }
}

}  // namespace
