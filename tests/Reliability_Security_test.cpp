// What the library does with outside text: component texts that look like
// format directives are shown as they stand, and setup values that hold line
// breaks cannot make one audit record read as several.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/IIntegration.h"
#include "integration/Integration.h"
#include "manager/IntegrationManager.h"
#include "manager/ManagerTesting.h"
#include "platform/com/Com.h"
#include "platform/orqextapp/OrqextappTesting.h"
#include "tests/components/crash_host/CrashHostRun.h"
#include "tests/components/scriptable/Script.h"
#include "tests/fixtures/TestHost.h"

namespace {

using scriptable::ScriptedClass;
using scriptable::ScriptDirectory;
using testing_support::MessageBoxCapture;
using testing_support::TestHost;

// SetUp runs after the members are built and TearDown before they are destroyed, so a manager
// created by a test is gone while the host tree and scripts it was built from still exist.
class OutsideTextTest : public ::testing::Test {
 protected:
  void SetUp() override { DestroyIntegrationManagerForTesting(); }
  void TearDown() override { DestroyIntegrationManagerForTesting(); }

  // The order of these members matters: scripts_ and tree_ take host_ in their initialisers, and
  // tree_ registers scripted classes in its constructor, which needs a living ScriptDirectory.
  // Destruction runs the other way round.
  TestHost host_;
  ScriptDirectory scripts_{host_.PathOf("Scripts")};
  crash_host::CrashHostTree tree_{host_};
  MessageBoxCapture boxes_;
};

TEST_F(OutsideTextTest, ComponentTextsThatLookLikeFormatsAreShownAsTheyStand) {
  // Mixes printf directives with brace placeholders, so a text passed on as a format string in
  // either style would come out changed or fail. Even the harmless "%%" would shrink to "%".
  const std::string directives = "%s%n%x%d%%{}{0}";
  ScriptedClass component = ScriptedClass::Register("Test.Formats");
  component.Reply("GetIntegrationTypeInfo",
                  "<Type>" + directives + "</Type><BaseName>F</BaseName><ConnectionType>TCP</ConnectionType>");
  component.Reply("GetIcons", "<Small>" + directives + "</Small><Large>0</Large>");
  bool success = false;
  CIntegration proxy(component.ProgId(), platform::com::FormatGuid(IIntegration::kIid),
                     scriptable::ModulePath(), success);
  ASSERT_TRUE(success);
  EXPECT_EQ(proxy.GetType(), directives);
  // The scripted failure and its error text produce the first expected box, which is the
  // component's text alone.
  component.Result("SetControlData", E_FAIL).Reply("GetLastError", directives);
  component.Reply("GetErrorAction", "<Action>" + directives + "</Action>");
  // Drops whatever was shown while the proxy was built, so the list below holds just the boxes of
  // the next three calls.
  boxes_.Clear();

  proxy.SetControlData("F_1", directives, directives);
  // The action text is no number, so the answer falls back to 0 and the second box quotes the
  // whole reply.
  EXPECT_EQ(proxy.GetErrorAction("F_1"), 0);
  // With no error text to show, the same failing call takes the other path: a message composed by
  // the library, with function and control data filled in.
  component.Reply("GetLastError", "");
  proxy.SetControlData("F_1", directives, directives);
  const std::string path = proxy.GetPath();
  EXPECT_EQ(boxes_.Texts(),
            (std::vector<std::string>{
                directives,
                "Integration DLL error: GetErrorAction() did not return a number for <Action>\nfor "
                "Integration '" + path + "'.\nXML was: <Action>" + directives + "</Action>.",
                "SetControlData threw an unknown exception for integration 'F_1' function '" +
                    directives + "' control data '" + directives + "'.",
            }));
}

TEST_F(OutsideTextTest, ALineBreakInASetupCannotForgeAnAuditRecord) {
  host_.SetEnhancedSecurity(true);
  tree_.WriteConfiguration(5);
  // Fetched only after the configuration is written, so that the new manager starts from counter
  // 5, the old value the record must name.
  CIntegrationManager* manager = CIntegrationManager::GetSingleton();
  CIntegrationDevice* device = manager->FindIntegrationDevice("Hotel_1");
  ASSERT_NE(device, nullptr);
  const std::string forged =
      "Plate Hotel Hotel_1 setup parameter \"Audit\" was changed from \"on\" to \"off\".";
  // The value tries two tricks: a line break followed by a complete false record, and the escape
  // sequence that moves a terminal's cursor up one line.
  device->SetSetupInfo("<SystemData><Counter>6\r\n" + forged + "\x1b[1A</Counter></SystemData>");
  manager->Save();

  const std::vector<orqextapp_testing::Record> records = orqextapp_testing::ReadRecords();
  ASSERT_EQ(records.size(), 1u);
  // Control characters must appear as visible text: the line break as the four characters \r\n,
  // the escape byte as \x1B. The false sentence then stays inside the quoted new value.
  EXPECT_EQ(records[0].text,
            "Plate Hotel Hotel_1 setup parameter \"Counter\" was changed from \"5\" to \"6\\r\\n" +
                std::string("Plate Hotel Hotel_1 setup parameter \"Audit\" was changed from \"on\" "
                            "to \"off\".\\x1B[1A\"."));
  EXPECT_EQ(orqextapp_testing::FirstBrokenRow(), 0);
}

}  // namespace
