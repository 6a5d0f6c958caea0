// The setup change audit: the records written for created and changed
// parameters and attributes, and the four setup readers, including texts that
// are cut short or malformed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/IntegrationManager.h"
#include "manager/ManagerTesting.h"
#include "platform/orqextapp/OrqextappTesting.h"
#include "tests/fixtures/ManagerAccess.h"
#include "tests/fixtures/TestHost.h"

namespace {

using Access = CIntegrationManagerTestAccess;
using Texts = std::vector<std::string>;

// The readers are expected to answer with exactly these texts when there is no value to return.
// Trace compares against them to tell the kinds of parameter apart, so a setup that held one of
// them as a real value would be traced wrongly.
constexpr char kNotAParameterValue[] = "Not a parameter value.";
constexpr char kNotAnAttributeValue[] = "Not an attribute value.";

class SetupAuditTest : public ::testing::Test {
 protected:
  // Dropping the singleton first keeps a manager left by an earlier test from leaking into this
  // one. host_ is a member, so it exists before the manager is fetched here and outlives its
  // destruction in TearDown.
  void SetUp() override {
    DestroyIntegrationManagerForTesting();
    CIntegrationManager::GetSingleton();
  }
  void TearDown() override { DestroyIntegrationManagerForTesting(); }

  // The texts of the records written since the last call.
  Texts NewRecords() {
    std::int32_t status = 0;
    // Each read returns the whole list, and seen_ marks where the unreported part begins.
    // kOrqNoAuditTrail passes as well as kOrqOk; another status fails the test, but the loop still
    // runs over whatever was returned.
    const std::vector<orqextapp_testing::Record> records = orqextapp_testing::ReadRecords(&status);
    EXPECT_TRUE(status == kOrqOk || status == kOrqNoAuditTrail) << status;
    Texts texts;
    for (std::size_t i = seen_; i < records.size(); ++i) texts.push_back(records[i].text);
    seen_ = records.size();
    return texts;
  }

  testing_support::TestHost host_;
  testing_support::MessageBoxCapture boxes_;
  // The number of records already handed out. GoogleTest builds a new fixture for each test, so it
  // starts again at 0.
  std::size_t seen_ = 0;
};

// One audit call: the setup before, the setup after and the exact records expected, in order. An
// empty list means that the call must write nothing.
struct AuditCase {
  const char* what;
  std::string previous;
  std::string next;
  Texts records;
};

const std::string kSpeed5 = "<SystemData><Speed>5</Speed></SystemData>";

const std::vector<AuditCase>& AuditCases() {
  // Records follow the order of the new text, and a parameter that is only in the previous text
  // yields none. A repeated name gives one record per occurrence, each with the first value: 4
  // against 5 and 7 expects "4" to "5" twice. The value "%s %d" must come out as it is, which
  // shows that it is not taken as a format. An element cut off before its end adds no record to
  // those of the complete ones before it.
  static const std::vector<AuditCase> cases = {
      {"created",
       "",
       kSpeed5,
       {"Plate Hotel Hotel_1 setup parameter \"Speed\" created with value \"5\"."}},
      {"changed",
       kSpeed5,
       "<SystemData><Speed>7</Speed></SystemData>",
       {"Plate Hotel Hotel_1 setup parameter \"Speed\" was changed from \"5\" to \"7\"."}},
      {"attribute changed, then attribute created",
       "<SystemData><Motor current=\"2\"/></SystemData>",
       "<SystemData><Motor current=\"3\" limit=\"9\"/></SystemData>",
       {"Plate Hotel Hotel_1 setup parameter \"Motor.current\" was changed from \"2\" to \"3\".",
        "Plate Hotel Hotel_1 setup parameter \"Motor.limit\" created with value \"9\"."}},
      {"two attribute parameters in a row",
       "",
       "<SystemData><Motor current=\"2\"/><Valve open=\"1\"/></SystemData>",
       {"Plate Hotel Hotel_1 setup parameter \"Motor.current\" created with value \"2\".",
        "Plate Hotel Hotel_1 setup parameter \"Valve.open\" created with value \"1\"."}},
      {"same text", kSpeed5, kSpeed5, {}},
      {"empty document in other case as previous",
       "<systemdata></SYSTEMDATA>",
       kSpeed5,
       {"Plate Hotel Hotel_1 setup parameter \"Speed\" created with value \"5\"."}},
      {"both empty documents", "<SystemData></SystemData>", "<SystemData></SystemData>", {}},
      {"empty previous, empty document as new", "", "<SYSTEMDATA></systemdata>", {}},
      {"new empty", kSpeed5, "", {}},
      {"removed parameter", "<SystemData><Speed>5</Speed><Mode>a</Mode></SystemData>", kSpeed5, {}},
      {"case-only change",
       "<SystemData><Mode>fast</Mode></SystemData>",
       "<SystemData><Mode>Fast</Mode></SystemData>",
       {"Plate Hotel Hotel_1 setup parameter \"Mode\" was changed from \"fast\" to \"Fast\"."}},
      {"a name twice, created",
       "",
       "<SystemData><Speed>5</Speed><Speed>7</Speed></SystemData>",
       {"Plate Hotel Hotel_1 setup parameter \"Speed\" created with value \"5\".",
        "Plate Hotel Hotel_1 setup parameter \"Speed\" created with value \"5\"."}},
      {"a name twice, changed",
       "<SystemData><Speed>4</Speed></SystemData>",
       "<SystemData><Speed>5</Speed><Speed>7</Speed></SystemData>",
       {"Plate Hotel Hotel_1 setup parameter \"Speed\" was changed from \"4\" to \"5\".",
        "Plate Hotel Hotel_1 setup parameter \"Speed\" was changed from \"4\" to \"5\"."}},
      {"unchanged values among changed ones, white space between elements",
       "<SystemData>\r\n\t<Speed>5</Speed>\r\n\t<Motor current=\"2\" limit=\"9\"/>\r\n"
       "</SystemData>",
       "<SystemData>\n <Motor current=\"2\" limit=\"8\"/>\n <Speed>5</Speed>\n <Mode>%s %d</Mode>"
       "\n</SystemData>",
       {"Plate Hotel Hotel_1 setup parameter \"Motor.limit\" was changed from \"9\" to \"8\".",
        "Plate Hotel Hotel_1 setup parameter \"Mode\" created with value \"%s %d\"."}},
      {"new text ending inside an element",
       "",
       "<SystemData><Speed>5</Speed><Motor current=\"2",
       {"Plate Hotel Hotel_1 setup parameter \"Speed\" created with value \"5\"."}},
  };
  return cases;
}

TEST_F(SetupAuditTest, WritesOneRecordPerCreatedOrChangedValueInTheNewSetupsOrder) {
  host_.SetEnhancedSecurity(true);
  for (const AuditCase& c : AuditCases()) {
    Access::Audit("Plate Hotel", "Hotel_1", c.previous, c.next);
    // Reading after every call keeps the cases apart: the comparison sees only the records this
    // case added, though all cases share one manager and one record list.
    EXPECT_EQ(NewRecords(), c.records) << c.what;
  }
}

TEST_F(SetupAuditTest, WritesNothingWhileEnhancedSecurityIsOff) {
  host_.SetEnhancedSecurity(false);
  for (const AuditCase& c : AuditCases())
    Access::Audit("Plate Hotel", "Hotel_1", c.previous, c.next);
  // Switched back on before reading, so that the empty result does not depend on how records read
  // while it is off. The one read covers all the cases above.
  host_.SetEnhancedSecurity(true);
  EXPECT_EQ(NewRecords(), Texts{});
}

// --- The setup readers ---------------------------------------------------------

const std::string kSetup =
    "<SystemData>\r\n\t<Speed>5</Speed>\n <Motor current=\"2\" limit=\"9\"/>\t<Speed>7</Speed>"
    "<Valve open=\"yes\"/><Mode unit=\"x\">fast</Mode><Empty></Empty>\r\n</SystemData>"
    "<After>1</After>";

TEST_F(SetupAuditTest, ParameterListAppendsEveryNameUpToTheEndMarker) {
  // The entry already in the array shows that names are appended and the array is not cleared. The
  // result counts only the added names, hence 6 here against a size of 7 below.
  CStringArray names{"kept"};
  EXPECT_EQ(Access::ParameterList(kSetup, names), 6);
  // An element with content is listed under the full text of its start tag, so Mode carries its
  // attribute in its name, while the self-closing Motor is listed by its bare name. Speed appears
  // once per occurrence, and After is missing because it follows the end marker.
  EXPECT_EQ(names, (Texts{"kept", "Speed", "Motor", "Speed", "Valve", "Mode unit=\"x\"", "Empty"}));
  EXPECT_EQ(Access::ParameterList("", names), 0);
  EXPECT_EQ(names.size(), 7u);
}

TEST_F(SetupAuditTest, ValueReadersSelectTheOccurrenceAndTheKindOfParameter) {
  struct ValueCase {
    std::string name;
    int index;
    std::string value;
  };
  // The index counts occurrences of the name from 0, and a negative one reads as 0: Speed at -3
  // gives "5", at 1 "7", and at 2 nothing, as there are only two. Names are case-sensitive and
  // must be given as ParameterList reports them, so "Mode" alone finds no value. An empty element
  // has the value "", which differs from having none.
  for (const ValueCase& c :
       {ValueCase{"Speed", 0, "5"}, ValueCase{"Speed", 1, "7"}, ValueCase{"Speed", -3, "5"},
        ValueCase{"Speed", 2, kNotAParameterValue}, ValueCase{"speed", 0, kNotAParameterValue},
        ValueCase{"Motor", 0, kNotAParameterValue}, ValueCase{"Mode", 0, kNotAParameterValue},
        ValueCase{"Mode unit=\"x\"", 0, "fast"}, ValueCase{"Empty", 0, ""},
        ValueCase{"After", 0, kNotAParameterValue}, ValueCase{"", 0, kNotAParameterValue}}) {
    EXPECT_EQ(Access::ParameterValue(kSetup, c.name, c.index), c.value) << c.name << c.index;
  }
  EXPECT_EQ(Access::ParameterValue("", "Speed", 0), kNotAParameterValue);

  struct AttributeCase {
    std::string name;
    int index;
    std::string attribute;
    std::string value;
  };
  // Occurrences count as for values, so Motor at -1 reads the first one and Motor at 1 does not
  // exist. Speed holds a value and has no attributes, so asking it for one gives the same answer
  // as an unknown attribute or an empty name.
  for (const AttributeCase& c :
       {AttributeCase{"Motor", 0, "current", "2"}, AttributeCase{"Motor", -1, "limit", "9"},
        AttributeCase{"Motor", 0, "volt", kNotAnAttributeValue},
        AttributeCase{"Motor", 1, "current", kNotAnAttributeValue},
        AttributeCase{"Motor", 0, "", kNotAnAttributeValue},
        AttributeCase{"Valve", 0, "open", "yes"},
        AttributeCase{"Speed", 0, "current", kNotAnAttributeValue},
        AttributeCase{"", 0, "current", kNotAnAttributeValue}}) {
    EXPECT_EQ(Access::AttributeValue(kSetup, c.name, c.index, c.attribute), c.value)
        << c.name << "." << c.attribute;
  }

  // The calls share one array: 2 names from Motor and 1 from Valve join the entry already there,
  // and the three calls that return 0 must leave it alone.
  CStringArray attributes{"kept"};
  EXPECT_EQ(Access::AttributeList(kSetup, "Motor", 0, attributes), 2);
  EXPECT_EQ(Access::AttributeList(kSetup, "Valve", -2, attributes), 1);
  EXPECT_EQ(Access::AttributeList(kSetup, "Motor", 1, attributes), 0);
  EXPECT_EQ(Access::AttributeList(kSetup, "Speed", 0, attributes), 0);
  EXPECT_EQ(Access::AttributeList(kSetup, "", 0, attributes), 0);
  EXPECT_EQ(attributes, (Texts{"kept", "current", "limit", "open"}));
}

// What the readers make of a setup: every parameter name with its value, or
// with its attributes and their values. The single texts go to `parts`.
std::string Trace(const std::string& setup, Texts* parts) {
  std::string trace;
  CStringArray names;
  const int count = Access::ParameterList(setup, names);
  EXPECT_EQ(count, static_cast<int>(names.size()));
  for (const std::string& name : names) {
    parts->push_back(name);
    // Occurrence 0 is read for every listed name, so a repeated name is traced twice with its
    // first value; kSetup would give "Speed=5;" both times.
    const std::string value = Access::ParameterValue(setup, name, 0);
    // Having a value decides the kind. Without one the name is taken as an attribute parameter, so
    // <Motor current="2" limit="9"/> becomes "Motor{current=2,limit=9,};", and one without
    // readable attributes becomes "Motor{};".
    if (value != kNotAParameterValue) {
      parts->push_back(value);
      trace += name + "=" + value + ";";
      continue;
    }
    CStringArray attributes;
    const int attributeCount = Access::AttributeList(setup, name, 0, attributes);
    EXPECT_EQ(attributeCount, static_cast<int>(attributes.size()));
    trace += name + "{";
    for (const std::string& attribute : attributes) {
      const std::string attributeValue = Access::AttributeValue(setup, name, 0, attribute);
      parts->push_back(attribute);
      // The marker text is kept out of the parts because CheckedTrace requires each part to occur
      // in the setup, which the marker would not. It still shows in the trace.
      if (attributeValue != kNotAnAttributeValue) parts->push_back(attributeValue);
      trace += attribute + "=" + attributeValue + ",";
    }
    trace += "};";
  }
  return trace;
}

// `text` in a buffer whose bytes after the terminating zero continue with
// `hidden`: a reader that steps over the zero reads them.
std::string WithHiddenTail(const std::string& text, const std::string& hidden) {
  std::string buffer = text;
  buffer.push_back('\0');
  buffer += hidden;
  // Shrinking changes the size and leaves the later bytes in the storage: "ab" with tail "cd" is
  // stored as a, b, zero, c, d with size 2. A copy of the string would take only the first two, so
  // the result has to be passed on by reference.
  buffer.resize(text.size());
  return buffer;
}

// Reads `text` followed by two different hidden tails, and in a buffer of
// its own size (where a read past the end is a heap overflow that
// AddressSanitizer reports), and checks that the readings agree and report
// only texts that `text` holds.
std::string CheckedTrace(const std::string& text, const std::string& hiddenTail) {
  // Readers must also stop at a zero inside the text, so only what precedes the first zero counts
  // as held by it. Without a zero, find gives npos and the whole text is taken.
  const std::string visible = text.substr(0, text.find('\0'));
  Texts parts, otherParts;
  const std::string trace = Trace(WithHiddenTail(text, hiddenTail), &parts);
  // This tail starts by closing an open quote and element. A reader that ran past the zero after
  // <Motor current="2 would find a complete attribute here, and the two traces would differ.
  const std::string other =
      Trace(WithHiddenTail(text, "\"/><Hidden>h</Hidden><Hidden x=\"h\"/>"), &otherParts);
  EXPECT_EQ(trace, other) << "text: " << visible;
  const std::string exact(text);
  EXPECT_EQ(Trace(exact, &otherParts), trace) << "text: " << visible;
  // Only the parts of the first reading are searched for, since equal traces already tie the other
  // two to it. An empty value is found in any text, so an empty element passes.
  for (const std::string& part : parts) {
    EXPECT_NE(visible.find(part), std::string::npos) << "'" << part << "' from: " << visible;
  }
  return trace;
}

TEST_F(SetupAuditTest, ReadersStopAtTheEndOfEveryPrefixOfASetup) {
  const Texts setups = {
      "<SystemData>\r\n\t<Speed>57</Speed>\r\n\t<Motor current=\"2\" limit=\"9\"/>\r\n\t"
      "<Valve open=\"1\"/>\r\n</SystemData>",
      "<SystemData><Mode unit=\"x\">fast</Mode><Motor  current = \"2\"  /> <Speed>5</Speed>"
      "<Empty></Empty></SystemData>",
  };
  for (const std::string& setup : setups) {
    // The bound is inclusive, so the prefixes run from the empty text to the complete setup, whose
    // hidden rest is empty.
    for (std::size_t length = 0; length <= setup.size(); ++length) {
      // The rest of the setup stays in the buffer behind the zero.
      CheckedTrace(setup.substr(0, length), setup.substr(length));
    }
  }
  EXPECT_EQ(CheckedTrace(setups[0], ""), "Speed=57;Motor{current=2,limit=9,};Valve{open=1,};");
  // An attribute name runs up to the equals sign as written, so the blank before it stays part of
  // the name, while the blanks in front of the name and around the value are dropped.
  EXPECT_EQ(CheckedTrace(setups[1], ""), "Mode unit=\"x\"=fast;Motor{current =2,};Speed=5;Empty=;");
}

TEST_F(SetupAuditTest, ReadersReportOnlyCompleteConstructsOfMalformedSetups) {
  struct MalformedCase {
    std::string text;
    std::string trace;
  };
  static constexpr char kZeroInside[] = "<SystemData><A>1</A>\0<B>2</B></SystemData>";
  // The length is given because construction from the pointer alone would end at the inner zero.
  // sizeof also counts the terminating zero, which the 1 takes off.
  const std::string zeroInside(kZeroInside, sizeof kZeroInside - 1);
  // A value counts once its closing tag has begun, even without the final bracket: "<Speed>5"
  // gives nothing, "<Speed>5</Speed" gives 5. Attributes need a quoted, closed value, otherwise
  // the element is listed without them. An element with neither content nor attributes is not
  // listed, and a bare word such as b is passed over without losing the Valve that follows.
  for (const MalformedCase& c : {
           MalformedCase{"", ""},
           MalformedCase{"<SystemData", ""},
           MalformedCase{"<SystemData>   \r\n", ""},
           MalformedCase{"<SystemData><Speed", ""},
           MalformedCase{"<SystemData><Speed>5", ""},
           MalformedCase{"<SystemData><Speed>5</Speed", "Speed=5;"},
           MalformedCase{"<SystemData><Motor current=\"2\"", ""},
           MalformedCase{"<SystemData><Motor current=\"2/>", "Motor{};"},
           MalformedCase{"<SystemData><Motor current=2/><Speed>5</Speed>", "Motor{};Speed=5;"},
           MalformedCase{"<SystemData><Motor/><Speed>5</Speed></SystemData>", "Speed=5;"},
           MalformedCase{"<SystemData><Motor a=\"1\" b/><Valve open=\"1\"/>",
                         "Motor{a=1,};Valve{open=1,};"},
           MalformedCase{"SystemData><Speed>5</Speed>", "Speed=5;"},
           MalformedCase{zeroInside, "A=1;"},
       }) {
    EXPECT_EQ(CheckedTrace(c.text, "<Hidden>h</Hidden>\"/>"), c.trace)
        << c.text.substr(0, c.text.find('\0'));
  }
}

// Each record is one line: what would break it is written as an escape, and
// a backslash is escaped too, so that every record reads back as the text it
// was made from.
TEST_F(SetupAuditTest, RecordsEscapeLineBreaksControlCharactersAndBackslashes) {
  host_.SetEnhancedSecurity(true);
  struct Escape {
    std::string value;
    std::string written;
  };
  // A line feed becomes a backslash and n, while a backslash followed by n becomes two backslashes
  // and n, so the two stay distinct. Other control characters below 0x20 become \x and two
  // upper-case hex digits, as 0x1B does; tab, 0x7F, quotes, percent signs and UTF-8 bytes stay as
  // they are.
  for (const Escape& e : {Escape{"\n", "\\n"}, Escape{"\r", "\\r"}, Escape{"\r\n", "\\r\\n"},
                          Escape{"\\", "\\\\"}, Escape{"\\n", "\\\\n"},
                          Escape{std::string(1, '\x01'), "\\x01"}, Escape{"\x1b[2J", "\\x1B[2J"},
                          Escape{"\x1f", "\\x1F"}, Escape{"\t", "\t"}, Escape{"\x7f", "\x7f"},
                          Escape{"\xC3\xA9 \" % &", "\xC3\xA9 \" % &"}}) {
    Access::Audit("Plate Hotel", "Hotel_1", "", "<SystemData><Note>" + e.value + "</Note></SystemData>");
    // Comparing with a list of one also fails when the value splits the record in two or loses it.
    EXPECT_EQ(NewRecords(), Texts{"Plate Hotel Hotel_1 setup parameter \"Note\" created with value \"" +
                                  e.written + "\"."})
        << e.value;
  }
}

}  // namespace
