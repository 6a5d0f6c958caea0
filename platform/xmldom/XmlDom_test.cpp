/*
 * Runs the XML DOM document through its public interface, so the cases do not depend on which
 * implementation is built in. Most tests load a literal through LoadedRoot and then inspect the
 * returned document element, with ChildNames walking its siblings where the node count matters.
 * The remaining tests cover refused texts, steps from a missing node and loading from files,
 * including nodes that outlive their document.
 */
#include "platform/xmldom/XmlDom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/Text.h"
#include "tests/fixtures/TemporaryDirectory.h"

namespace {

using platform::com::ComError;
using platform::xmldom::Document;
using platform::xmldom::Node;

// Stops at the null node that ends the sibling chain. IsNull has to be asked before Name or
// NextSibling, because both raise on the null node; a null parent raises at once.
std::vector<std::string> ChildNames(const Node& parent) {
  std::vector<std::string> names;
  for (Node child = parent.FirstChild(); !child.IsNull(); child = child.NextSibling()) {
    names.push_back(child.Name());
  }
  return names;
}

// The checks are non-fatal because a function that returns a value cannot use ASSERT macros. After
// a refused load the caller therefore receives the null node, and any step from it raises.
Node LoadedRoot(Document& document, std::string_view xml) {
  EXPECT_EQ(document.Create(), S_OK);
  EXPECT_TRUE(document.LoadXml(xml)) << xml;
  return document.DocumentElement();
}

TEST(XmlDomTest, CountsNodesLikeTheDom) {
  struct Case {
    const char* xml;
    std::vector<std::string> children;
  };
  // In the first case the line breaks, the tab and the closing blanks form no nodes, which leaves
  // two children. A CDATA section holding one blank still counts as a node.
  const Case cases[] = {
      {"<r>\n  <a/>\r\n\t<b>x</b>  </r>", {"a", "b"}},
      {"<r><a/><!-- note --><b/></r>", {"a", "#comment", "b"}},
      {"<r><?step go?><a/></r>", {"step", "a"}},
      {"<r>text<a/> more </r>", {"#text", "a", "#text"}},
      {"<r><![CDATA[ ]]><a/></r>", {"#cdata-section", "a"}},
      {"<r>   </r>", {}},
      {"<r/>", {}},
  };
  for (const Case& c : cases) {
    Document document;
    const Node root = LoadedRoot(document, c.xml);
    ASSERT_FALSE(root.IsNull()) << c.xml;
    EXPECT_EQ(root.Name(), "r");
    EXPECT_EQ(ChildNames(root), c.children) << c.xml;
  }
}

TEST(XmlDomTest, DeclarationAndTopLevelMarkupAreNotTheDocumentElement) {
  Document document;
  const Node root = LoadedRoot(document,
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<!DOCTYPE catalogue>\n<!-- top -->\n<?tool x?>\n"
                               "<catalogue><entry/></catalogue>\n<!-- after -->\n");
  EXPECT_EQ(root.Name(), "catalogue");
  EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"entry"}));
  // The document element has siblings at the top level. The line break before the comment forms no
  // node, so one step reaches the comment.
  const Node after = root.NextSibling();
  ASSERT_FALSE(after.IsNull());
  EXPECT_EQ(after.Name(), "#comment");
  EXPECT_EQ(after.Text(), "after");
}

TEST(XmlDomTest, TextIsTheTrimmedTextOfAllDescendants) {
  struct Case {
    const char* xml;
    const char* text;
  };
  // Trimming applies to the joined text, not to each piece: the CDATA case joins " <raw> " and
  // "tail" and loses only its leading blank.
  const Case cases[] = {
      {"<r>  Hotel.Integration \r\n</r>", "Hotel.Integration"},
      {"<r>a<b>b<c>c</c></b><!-- no -->d<?pi no?></r>", "abcd"},
      {"<r>x &amp; &lt;y&gt; &#65;&#x42;</r>", "x & <y> AB"},
      {"<r><![CDATA[ <raw> ]]>tail</r>", "<raw> tail"},
      {"<r>inner  blanks\tstay</r>", "inner  blanks\tstay"},
      {"<r></r>", ""},
  };
  for (const Case& c : cases) {
    Document document;
    EXPECT_EQ(LoadedRoot(document, c.xml).Text(), c.text) << c.xml;
  }
  // Markup in UTF-8, in Latin-1 by its declaration or in UTF-16 by its byte
  // order mark comes out as the platform's 8-bit text.
  const std::string expected = platform::text::Utf16ToUtf8(u"gr\u00FC\u00DF");
  // The UTF-16 text needs its explicit length, since a plain literal would end at the first zero
  // byte. It is 2 bytes of byte order mark plus 11 characters of 2 bytes, 24 in all.
  for (const std::string& xml :
       {std::string("<r>gr\xC3\xBC\xC3\x9F</r>"),
        std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>gr\xFC\xDF</r>"),
        std::string("\xFF\xFE<\0r\0>\0g\0r\0\xFC\0\xDF\0<\0/\0r\0>\0", 24)}) {
    SCOPED_TRACE(::testing::PrintToString(xml));
    Document document;
    const Node root = LoadedRoot(document, xml);
    ASSERT_FALSE(root.IsNull());
    EXPECT_EQ(root.Text(), expected);
  }

  Document document;
  const Node root = LoadedRoot(document, "<r><!-- a note --><?step  go now ?>t</r>");
  const Node comment = root.FirstChild();
  EXPECT_EQ(comment.Text(), "a note");
  EXPECT_EQ(comment.NextSibling().Text(), "go now");
  EXPECT_EQ(comment.NextSibling().NextSibling().Text(), "t");
}

TEST(XmlDomTest, FollowingANodeThatDoesNotExistRaises) {
  Document document;
  const Node root = LoadedRoot(document, "<r><a/></r>");
  // The element a has no children, so this step yields the null node without raising; only a
  // further step from that node raises.
  const Node missing = root.FirstChild().FirstChild();
  ASSERT_TRUE(missing.IsNull());
  EXPECT_TRUE(root.FirstChild().NextSibling().IsNull());

  // ADD_FAILURE records a failure when the call returns normally. An exception of another type is
  // not caught here and fails the test by itself.
  const auto expectRaises = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no ComError raised";
    } catch (const ComError& error) {
      EXPECT_EQ(error.Error(), E_POINTER);
      EXPECT_FALSE(error.Description().empty());
    }
  };
  expectRaises([&] { (void)missing.Text(); });
  expectRaises([&] { (void)missing.FirstChild(); });
  expectRaises([&] { (void)missing.NextSibling(); });
  expectRaises([&] { (void)missing.Name(); });

  // Create is never called on this document, which is a different state from a created document
  // with nothing loaded: that one answers with the null node.
  Document notCreated;
  expectRaises([&] { (void)notCreated.LoadXml("<r/>"); });
  expectRaises([&] { (void)notCreated.DocumentElement(); });
}

TEST(XmlDomTest, RejectsWhatIsNotOneWellFormedDocument) {
  // In order: three texts without an element, an unclosed and a mismatched tag, two top-level
  // elements, and text before or after the element.
  const char* const texts[] = {
      "",         "   \n",    "<!-- only a comment -->", "<r>", "<r></s>",
      "<a/><b/>", "text<r/>", "<r/>trailing text",
  };
  for (const char* text : texts) {
    Document document;
    ASSERT_EQ(document.Create(), S_OK);
    EXPECT_FALSE(document.LoadXml(text)) << text;
    EXPECT_TRUE(document.DocumentElement().IsNull()) << text;
  }
}

TEST(XmlDomTest, LoadsFilesAndKeepsNodesAliveAfterTheDocument) {
  testing_support::TemporaryDirectory host;
  host.WriteFile("c.xml", "<?xml version=\"1.0\"?>\r\n<c>\r\n  <e>one</e>\r\n</c>\r\n");
  host.WriteFile("broken.xml", "<c><e></c>");

  // Declared outside the inner block so that it outlives the document.
  Node entry;
  {
    Document document;
    ASSERT_EQ(document.Create(), S_OK);
    EXPECT_FALSE(document.Load(host.Path() + "/missing.xml"));
    EXPECT_FALSE(document.Load(host.Path() + "/broken.xml"));
    EXPECT_FALSE(document.Load(host.Path()));  // a directory
    ASSERT_TRUE(document.Load(host.Path() + "/c.xml"));
    entry = document.DocumentElement().FirstChild();
    // Loading another file leaves nodes of the first one intact.
    EXPECT_FALSE(document.Load(host.Path() + "/broken.xml"));
    // A failed load empties the document instead of keeping the tree loaded before it.
    EXPECT_TRUE(document.DocumentElement().IsNull());
  }
  ASSERT_FALSE(entry.IsNull());
  EXPECT_EQ(entry.Name(), "e");
  EXPECT_EQ(entry.Text(), "one");
  EXPECT_TRUE(entry.NextSibling().IsNull());
}

}  // namespace
