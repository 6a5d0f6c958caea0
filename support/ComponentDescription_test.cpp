#include "support/ComponentDescription.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "tests/fixtures/TemporaryDirectory.h"

namespace {

namespace cd = component_description;

constexpr char kIid[] = "{B5E1C3A2-7F44-4D0B-9C1E-3A5D2F6B8E10}";
constexpr char kAcIid[] = "{B5E1C3A2-7F44-4D0B-9C1E-3A5D2F6B8E12}";

std::string Document(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IntegrationDescription>\n" + body +
         "</IntegrationDescription>\n";
}

std::string Integration(const std::string& fields) {
  return "  <Integration>\n" + fields + "  </Integration>\n";
}

std::string Minimal() {
  return std::string("    <ProgId>Vendor.Stacker</ProgId>\n    <IID>") + kIid + "</IID>\n";
}

TEST(ComponentDescription, PathReplacesTheModuleSuffixOnly) {
  EXPECT_EQ(cd::PathBeside("/t/Integrations/ForeignStacker.dll"),
            "/t/Integrations/ForeignStacker.integration.xml");
  EXPECT_EQ(cd::PathBeside("C:\\t\\Integrations\\Foreign.DLL"),
            "C:\\t\\Integrations\\Foreign.integration.xml");
  EXPECT_EQ(cd::PathBeside("/t/Hotel.so"), "/t/Hotel.integration.xml");
  EXPECT_EQ(cd::PathBeside("/t.so/Hotel"), "/t.so/Hotel.integration.xml");
  EXPECT_EQ(cd::PathBeside("/t/.so"), "/t/.so.integration.xml");
}

TEST(ComponentDescription, ReadsEntriesWithDefaultsAndTheIsolatedFlag) {
  cd::Description d;
  std::string error;
  ASSERT_TRUE(cd::Parse(Document(Integration(Minimal())), &d, &error)) << error;
  ASSERT_EQ(d.entries.size(), 1u);
  EXPECT_EQ(d.entries[0], (cd::Entry{"Vendor.Stacker", kIid}));
  EXPECT_FALSE(d.isolated);

  const std::string full =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- shipped by the vendor -->\n"
      "<IntegrationDescription>\n"
      "  <Integration>\n"
      "    <ProgId> Vendor.Stacker </ProgId>\n    <IID>" + std::string(kIid) + "</IID>\n"
      "    <AssemblyChangeProgId>Vendor.&#x53;tacker&amp;AC</AssemblyChangeProgId>\n"
      "    <AssemblyChangeIID><![CDATA[" + kAcIid + "]]></AssemblyChangeIID>\n"
      "    <PreErrorActionSupported>TRUE</PreErrorActionSupported>\n"
      "    <!-- not yet --><PostErrorActionSupported>false</PostErrorActionSupported>\n"
      "    <GetErrorResponseOptionsSupported>true</GetErrorResponseOptionsSupported>\n"
      "  </Integration>\n"
      "  <Integration><ProgId>Vendor.Second</ProgId><IID>" + kIid + "</IID>"
      "<AssemblyChangeProgId/></Integration>\n"
      "  <Isolated>true</Isolated>\n"
      "</IntegrationDescription>\n";
  ASSERT_TRUE(cd::Parse(full, &d, &error)) << error;
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_EQ(d.entries[0],
            (cd::Entry{"Vendor.Stacker", kIid, "Vendor.Stacker&AC", kAcIid, true, false, true}));
  EXPECT_EQ(d.entries[1], (cd::Entry{"Vendor.Second", kIid}));
  EXPECT_TRUE(d.isolated);
}

TEST(ComponentDescription, NamesTheFirstFaultWithItsLine) {
  struct Case {
    std::string text;
    const char* error;
  };
  const std::string iid = std::string("<IID>") + kIid + "</IID>";
  const Case cases[] = {
      {"", "line 1: no IntegrationDescription element"},
      {Document(""), "line 2: no Integration is described"},
      {"<Other/>", "line 1: the document element is Other, not IntegrationDescription"},
      {Document(Integration("    <IID>" + std::string(kIid) + "</IID>\n")),
       "line 3: an Integration without a ProgId"},
      {Document(Integration("    <ProgId>V.S</ProgId>\n")), "line 3: the Integration V.S has no IID"},
      {Document(Integration("    <ProgId>V.S</ProgId>\n    <IID>B5E1C3A2</IID>\n")),
       "line 3: IID \"B5E1C3A2\" is not a GUID in braces"},
      {Document(Integration(Minimal() + "    <ProgID>V.S</ProgID>\n")),
       "line 6: Integration has no field named ProgID"},
      {Document(Integration(Minimal() + "    <ProgId>V.T</ProgId>\n")),
       "line 6: the field ProgId is given twice"},
      {Document(Integration(Minimal() + "    <PreErrorActionSupported>yes</PreErrorActionSupported>\n")),
       "line 6: PreErrorActionSupported is \"yes\", not true or false"},
      {Document(Integration(Minimal() + "    <AssemblyChangeProgId>V.AC</AssemblyChangeProgId>\n")),
       "line 3: AssemblyChangeProgId V.AC needs an AssemblyChangeIID"},
      {Document(Integration(Minimal()) + Integration(Minimal())),
       "line 7: the ProgId Vendor.Stacker is described twice"},
      {Document(Integration(Minimal()) + "  <Isolated>maybe</Isolated>\n"),
       "line 7: Isolated is \"maybe\", not true or false"},
      {Document(Integration(Minimal()) + "  <Extra/>\n"),
       "line 7: IntegrationDescription has no element named Extra"},
      {Document("  <Integration kind=\"x\">" + iid + "</Integration>\n"),
       "line 3: the element Integration has attributes, which the format does not take"},
      {Document(Integration("    <ProgId>A&B</ProgId>\n" + iid)),
       "line 4: an \"&\" that starts no reference (write &amp;)"},
      {Document(Integration("    <ProgId>A&nbsp;B</ProgId>\n" + iid)),
       "line 4: the reference \"&nbsp;\" is not one the format reads"},
      {Document(Integration("    <ProgId>A&#1;B</ProgId>\n" + iid)),
       "line 4: ProgId holds a control character"},
      {Document(Integration("    <ProgId>" + std::string(256, 'P') + "</ProgId>\n" + iid)),
       "line 4: ProgId is longer than 255 bytes"},
      {Document(Integration("    <ProgId>V.S</IID>\n")),
       "line 4: the element ProgId (line 4) is closed by </IID>"},
      {Document(Integration(Minimal())).substr(0, Document(Integration(Minimal())).find("Vendor") + 3),
       "line 4: the element ProgId is not closed"},
      {"<!DOCTYPE x [<!ENTITY e \"boom\">]>" + Document(Integration(Minimal())),
       "line 1: a document type declaration is not allowed"},
      {Document(Integration(Minimal())) + "<IntegrationDescription/>",
       "line 8: content after the IntegrationDescription element"},
      {Document(Integration("    <ProgId>V\xC0\xAF</ProgId>\n" + iid)), "line 4: the text is not UTF-8"},
  };
  for (const Case& c : cases) {
    cd::Description d;
    std::string error;
    EXPECT_FALSE(cd::Parse(c.text, &d, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(ComponentDescription, WritesWhatItReadsBackAndRefusesWhatItCannotRead) {
  testing_support::TemporaryDirectory dir;
  const std::string path = platform::path::Join(dir.Path(), "Foreign.integration.xml");
  cd::Description d;
  d.entries.push_back({"Vendor.A<&>B", kIid, "Vendor.AC", kAcIid, true, true, false});
  d.entries.push_back({"Vendor.\xC2\xB5Plate", kIid});
  d.isolated = true;
  std::string error;
  ASSERT_TRUE(cd::Write(path, d, &error)) << error;
  cd::Description back;
  ASSERT_EQ(cd::Read(path, &back, &error), cd::ReadStatus::kRead) << error;
  EXPECT_EQ(back, d);

  std::string before;
  ASSERT_TRUE(platform::file::ReadBytes(path, &before));
  cd::Description bad = d;
  bad.entries[1].iid = "none";
  EXPECT_FALSE(cd::Write(path, bad, &error));
  EXPECT_EQ(error, "IID \"none\" is not a GUID in braces");
  bad = d;
  bad.entries[1].progId = "Vendor.A<&>B";
  EXPECT_FALSE(cd::Write(path, bad, &error));
  EXPECT_EQ(error, "the ProgId Vendor.A<&>B is described twice");
  EXPECT_FALSE(cd::Write(path, cd::Description{}, &error));
  std::string after;
  ASSERT_TRUE(platform::file::ReadBytes(path, &after));
  EXPECT_EQ(after, before) << "a refused write leaves the file as it was";
}

TEST(ComponentDescription, TheCatalogueIsReadByPositionAsTheLibraryReadsIt) {
  std::vector<cd::CatalogueEntry> entries = {
      {{"Vendor.A&B", kIid, "Vendor.AC", kAcIid, true, false, true}, "A.so"},
      {{"Vendor.C'D\"", kIid}, "C.so"},
  };
  std::vector<cd::CatalogueEntry> back;
  std::string error;
  ASSERT_TRUE(cd::ParseCatalogue(cd::CatalogueText(entries), &back, &error)) << error;
  ASSERT_EQ(back.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back[i].entry, entries[i].entry);
    EXPECT_EQ(back[i].dllPath, entries[i].dllPath);
  }

  // A hand-written one: other names, only the three fields the library
  // needs, a comment; an entry too short or with a bad IID is left out.
  const std::string hand = std::string("<Catalogue><!-- by hand -->\n") +
                           "<X><a>Hand.One</a><b>" + kIid + "</b><c>One.so</c></X>\n" +
                           "<X><a>Hand.Short</a><b>" + kIid + "</b></X>\n" +
                           "<X><a>Hand.Bad</a><b>{1}</b><c>Bad.so</c></X>\n</Catalogue>";
  std::vector<std::string> skipped;
  ASSERT_TRUE(cd::ParseCatalogue(hand, &back, &error, &skipped)) << error;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].entry, (cd::Entry{"Hand.One", kIid}));
  EXPECT_EQ(back[0].dllPath, "One.so");
  EXPECT_EQ(skipped, (std::vector<std::string>{"line 3: an entry without ProgId, IID and DllPath",
                                               "line 4: IID \"{1}\" is not a GUID in braces"}));
  EXPECT_FALSE(cd::ParseCatalogue("stale", &back, &error));
  EXPECT_EQ(error, "line 1: text before the catalogue's document element");
}

TEST(ComponentDescription, ReadTellsMissingFromUnreadable) {
  testing_support::TemporaryDirectory dir;
  cd::Description d;
  std::string error = "stale";
  EXPECT_EQ(cd::Read(platform::path::Join(dir.Path(), "absent.integration.xml"), &d, &error),
            cd::ReadStatus::kMissing);
  EXPECT_EQ(error, "");
  EXPECT_EQ(cd::Read(dir.Path(), &d, &error), cd::ReadStatus::kInvalid);
  EXPECT_EQ(error, "not a regular file");
  dir.WriteFile("big.integration.xml", std::string((1 << 20) + 1, ' '));
  EXPECT_EQ(cd::Read(platform::path::Join(dir.Path(), "big.integration.xml"), &d, &error),
            cd::ReadStatus::kInvalid);
  EXPECT_EQ(error, "larger than the limit");
}

}  // namespace
