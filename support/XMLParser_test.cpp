#include "support/XMLParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/text_scanner/counting/CountingScanner.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registry.h"
#include "tests/fixtures/TestHost.h"

namespace {

using platform::com::ComPtr;
using testing_support::MessageBoxCapture;
using testing_support::TestHost;

class XMLParserTest : public ::testing::Test {
 protected:
  void SetUp() override { host_.RegisterModule(testing_support::ModuleFile("text_scanner")); }

  TestHost host_;
  MessageBoxCapture boxes_;
};

// Reads through our own scanner, which offers its entry interface, and
// through its counting twin, which offers only the scanner interface: both
// must give the same answers.
class XMLParserReadTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The parser asks for the same program identifier whichever module is registered, so the
  // parameter alone decides whether it obtains the entry interface or has to use FindTag and
  // TagText.
  void SetUp() override { host_.RegisterModule(testing_support::ModuleFile(GetParam())); }

  TestHost host_;
  MessageBoxCapture boxes_;
};

INSTANTIATE_TEST_SUITE_P(BothScannerPaths, XMLParserReadTest,
                         ::testing::Values("text_scanner", "counting_text_scanner"));

TEST_P(XMLParserReadTest, GetTagValueReadsTidiedReplies) {
  // Longer than the tidying's buffer on the stack, with blanks to tidy at
  // its end.
  const std::string longValue(3000, 'v');
  // 6 + 3000 + 9 = 3015 characters exceed the 1024 units TidyRoom keeps on its stack, so this
  // reply is tidied in heap memory.
  const std::string longReply = "<Long>" + longValue + "</ Long >";
  struct Case {
    const char* reply;
    const char* tag;
    bool found;
    const char* value;
  };
  // The cases hold bare pointers, so longReply and longValue must outlive the loop. Tidying also
  // touches values: "a < b" loses only the blank after "<" and "a > b" only the one before ">".
  // "Zürich" is not plain ASCII, so it goes through the scanner interface with either module. The
  // tags "A b" and "" are not valid names; the scanner rejects them and the read gives false.
  for (const Case& c : {
           Case{"<Valid> TRUE </Valid>", "Valid", true, " TRUE "},
           Case{"< Valid >true</ Valid >", "Valid", true, "true"},
           Case{"<    Valid   >x<   /   Valid    >", "Valid", true, "x"},
           Case{"<Valid></Valid>", "Valid", true, ""},
           Case{"<Valid/>", "Valid", true, ""},
           Case{"<Valid />", "Valid", true, ""},
           Case{"", "Valid", false, ""},
           Case{"   ", "Valid", false, ""},
           Case{"<Other>1</Other>", "Valid", false, ""},
           Case{"<valid>1</valid>", "Valid", false, ""},
           Case{"<Value>a < b</Value>", "Value", true, "a <b"},
           Case{"<Value>a > b & c</Value>", "Value", true, "a> b & c"},
           Case{"<Type>Plate Hotel</Type><BaseName>Hotel</BaseName>", "BaseName", true, "Hotel"},
           Case{"<Info><Small>101</Small><Large>102</Large></Info>", "Large", true, "102"},
           Case{"<Name>Zürich</Name>", "Name", true, "Zürich"},
           Case{"<A>1</A><A>2</A>", "A", true, "1"},
           Case{"<A>unclosed", "A", false, ""},
           Case{"<A>1</A>", "A b", false, ""},
           Case{"<A>1</A>", "", false, ""},
           Case{"<a  b>1</a >", "a", true, "1"},
           Case{longReply.c_str(), "Long", true, longValue.c_str()},
       }) {
    CXMLParser parser;
    // Starting from a non-empty string shows that a failed read empties the value instead of
    // leaving it alone.
    std::string value = "stale";
    EXPECT_EQ(parser.GetTagValue(c.reply, c.tag, value), c.found) << c.reply;
    EXPECT_EQ(value, c.value) << c.reply;
  }
  EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_P(XMLParserReadTest, GetTagValueMayWriteIntoItsReply) {
  CXMLParser parser;
  // The first reply needs no tidying, so the entry path reads straight from the string it will
  // overwrite; the content must be copied out before the assignment. The second is tidied into a
  // separate buffer first.
  for (const char* reply : {"<Action> 3 </Action>", "< Action > 3 </Action>"}) {
    std::string text = reply;
    EXPECT_TRUE(parser.GetTagValue(text, "Action", text));
    EXPECT_EQ(text, " 3 ");
  }
  std::string text = "<Other/>";
  // A read that finds nothing empties the shared string too, so the caller loses its reply.
  EXPECT_FALSE(parser.GetTagValue(text, "Action", text));
  EXPECT_EQ(text, "");
}

TEST_F(XMLParserTest, GetTagListCollectsNonEmptyItems) {
  struct Case {
    const char* reply;
    bool found;
    std::vector<std::string> items;
  };
  // The item search starts at the list's position: "Before" lies ahead of the list and is skipped,
  // whereas without a list the position is 0 and the whole text is searched.
  for (const Case& c : {
           Case{"<ConnectionList><Connection>COM1</Connection><Connection>COM2</Connection>"
                "</ConnectionList>",
                true,
                {"COM1", "COM2"}},
           Case{"<ConnectionList><Connection></Connection><Connection/></ConnectionList>",
                false,
                {}},
           Case{"<ConnectionList><Connection></Connection><Connection>B</Connection>"
                "</ConnectionList>",
                true,
                {"B"}},
           Case{"<Connection>A</Connection><Connection>B</Connection>", true, {"A", "B"}},
           Case{"<Connection>Before</Connection><ConnectionList><Connection>In</Connection>"
                "</ConnectionList>",
                true,
                {"In"}},
           Case{"< ConnectionList >< Connection > COM1 </ Connection ></ ConnectionList >",
                true,
                {" COM1 "}},
           Case{"<ConnectionList></ConnectionList>", false, {}},
           Case{"", false, {}},
       }) {
    CXMLParser parser;
    CStringArray items = {"stale"};
    EXPECT_EQ(parser.GetTagList(c.reply, "ConnectionList", "Connection", items), c.found)
        << c.reply;
    EXPECT_EQ(items, c.items) << c.reply;
  }
}

TEST_P(XMLParserReadTest, AnItemNeverClosedIsNoItem) {
  CXMLParser parser;
  CStringArray items;
  EXPECT_TRUE(parser.GetTagList("<L><I>a</I><I>b", "L", "I", items));
  EXPECT_EQ(items, (CStringArray{"a"}));
  EXPECT_FALSE(parser.GetTagList("<L><I>b", "L", "I", items));
  EXPECT_TRUE(items.empty());
}

TEST(XMLParserWithoutScannerTest, ReportsOnceAndReadsNothing) {
  struct Case {
    const char* what;
    bool registerRecord;
  };
  // The first case fails at the program identifier lookup; the second gets past it and fails when
  // the component is created from a module path that does not exist.
  for (const Case& c : {Case{"not registered", false}, Case{"module missing", true}}) {
    TestHost host;
    if (c.registerRecord) {
      ASSERT_EQ(platform::com::RegisterClassRecord(
                    {"Tarsk.Parse", kCountingScannerClsid, host.PathOf("missing/" + testing_support::ModuleFile("text_scanner"))}),
                S_OK);
    }
    // Must exist before the parser, whose constructor shows the box.
    MessageBoxCapture boxes;
    {
      CXMLParser parser;
      // Fatal on a mismatch, because the next lines index the first box.
      ASSERT_EQ(boxes.Boxes().size(), 1u) << c.what;
      EXPECT_EQ(boxes.Boxes()[0].style, platform::ui::MessageBoxStyle::kPlain);
      EXPECT_EQ(boxes.Boxes()[0].text, "Can not create xml m_TarskParserr");
      EXPECT_EQ(parser.GetScanner(), nullptr);
      std::string value = "stale";
      EXPECT_FALSE(parser.GetTagValue("<A>1</A>", "A", value));
      EXPECT_EQ(value, "");
      CStringArray items = {"stale"};
      EXPECT_FALSE(parser.GetTagList("<L><A>1</A></L>", "L", "A", items));
      EXPECT_TRUE(items.empty());
    }
    // Counted again after the parser is gone: neither the failed reads nor the destructor may add
    // a box.
    EXPECT_EQ(boxes.Boxes().size(), 1u) << c.what;
  }
}

// The counting twin of the scanner tells how often the parser calls it and
// whether the parser lets it go.
class XMLParserCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.RegisterModule(testing_support::ModuleFile("counting_text_scanner"));
  }

  static ComPtr<ICallCounter> CounterOf(const CXMLParser& parser) {
    ComPtr<ICallCounter> counter;
    if (ITextScanner* scanner = parser.GetScanner()) {
      scanner->QueryInterface(ICallCounter::kIid, counter.OutVoid());
    }
    // Fatal assertions need a void function, so this one only records the failure and callers test
    // the pointer themselves.
    EXPECT_TRUE(counter);
    return counter;
  }
  static std::int32_t Calls(const CXMLParser& parser) {
    // Stays -1 when no counter is available, which no expected count equals.
    std::int32_t calls = -1;
    if (ComPtr<ICallCounter> counter = CounterOf(parser)) counter->Calls(&calls);
    return calls;
  }
  static std::int32_t LiveScanners() {
    // The counter is reached only through a parser, so a temporary one is created and subtracted:
    // with two parsers alive the counter reports 3 and the result is 2.
    CXMLParser probe;
    std::int32_t live = -1;
    if (ComPtr<ICallCounter> counter = CounterOf(probe)) counter->LiveObjects(&live);
    return live - 1;  // not counting the probe's own
  }

  TestHost host_;
};

TEST_F(XMLParserCallsTest, EmptyRepliesNeverReachTheScanner) {
  CXMLParser parser;
  std::string value;
  CStringArray items;
  EXPECT_FALSE(parser.GetTagValue("", "A", value));
  EXPECT_FALSE(parser.GetTagList("", "L", "A", items));
  EXPECT_EQ(Calls(parser), 0);
  // A reply of blanks is not empty after tidying, so it is scanned.
  EXPECT_FALSE(parser.GetTagValue("  ", "A", value));
  // FindTag answers 0, so TagText is not called. Counts add up over the parser's life: 1 here,
  // then 3, then 9.
  EXPECT_EQ(Calls(parser), 1);
  EXPECT_TRUE(parser.GetTagValue("<A>1</A>", "A", value));
  EXPECT_EQ(Calls(parser), 3);  // FindTag, TagText
  EXPECT_TRUE(parser.GetTagList("<L><A>1</A><A>2</A></L>", "L", "A", items));
  // The last item also costs a FindNextTag, the one that answers 0 and ends the walk.
  EXPECT_EQ(Calls(parser), 3 + 2 + 2 * 2);  // two FindTag, then TagText and FindNextTag per item
}

// A scanner's success codes other than S_OK are answers, and only a
// negative result code is a failure: it ends the read, keeping what a list
// collected before it.
TEST_F(XMLParserCallsTest, OnlyANegativeResultCodeIsAFailure) {
  {
    CXMLParser parser;
    ASSERT_EQ(CounterOf(parser)->AnswerTagTextWith(S_FALSE), S_OK);
    std::string value;
    EXPECT_TRUE(parser.GetTagValue("<A>v</A>", "A", value));
    EXPECT_EQ(value, "v");
    EXPECT_TRUE(parser.GetTagValue("<A>\xc2\xb5</A>", "A", value));
    EXPECT_EQ(value, "\xc2\xb5");
    CStringArray items;
    EXPECT_TRUE(parser.GetTagList("<L><I>a</I><I>b</I></L>", "L", "I", items));
    EXPECT_EQ(items, (CStringArray{"a", "b"}));
  }
  struct Case {
    std::int32_t callsBeforeFailure;
    bool found;
    CStringArray items;
  };
  // The calls: FindTag (list), FindTag (item), then TagText and FindNextTag
  // per item.
  for (const Case& c : {Case{0, false, {}}, Case{1, false, {}}, Case{2, false, {}},
                        Case{3, false, {"a"}}, Case{4, false, {"a"}}, Case{5, false, {"a", "b"}},
                        Case{6, true, {"a", "b"}}}) {
    CXMLParser parser;
    ASSERT_EQ(CounterOf(parser)->FailAfter(c.callsBeforeFailure, E_FAIL), S_OK);
    CStringArray items = {"stale"};
    EXPECT_EQ(parser.GetTagList("<L><I>a</I><I>b</I></L>", "L", "I", items), c.found)
        << c.callsBeforeFailure;
    EXPECT_EQ(items, c.items) << c.callsBeforeFailure;
  }
  for (const std::int32_t calls : {0, 1}) {
    CXMLParser parser;
    ASSERT_EQ(CounterOf(parser)->FailAfter(calls, E_UNEXPECTED), S_OK);
    std::string value = "stale";
    EXPECT_FALSE(parser.GetTagValue("<A>v</A>", "A", value)) << calls;
    EXPECT_EQ(value, "") << calls;
  }
}

TEST_F(XMLParserCallsTest, EachParserHoldsItsOwnScannerUntilDestroyed) {
  EXPECT_EQ(LiveScanners(), 0);
  {
    CXMLParser first;
    CXMLParser second;
    ASSERT_NE(first.GetScanner(), nullptr);
    EXPECT_NE(first.GetScanner(), second.GetScanner());
    EXPECT_EQ(LiveScanners(), 2);
  }
  // A reference that a parser failed to release would keep this above 0.
  EXPECT_EQ(LiveScanners(), 0);
}

}  // namespace
