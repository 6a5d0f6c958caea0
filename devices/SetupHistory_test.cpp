// The setup history of a device, seen where it matters: the save hands the
// previous and the current setup to the audit, which records the change.

#include <gtest/gtest.h>

#include "manager/ListsTesting.h"
#include "platform/orqextapp/OrqextappTesting.h"

namespace {

using lists_testing::IntegrationSpec;

class SetupHistory : public lists_testing::ManagerFixture {
 protected:
  std::vector<std::string> RecordTexts() {
    std::vector<std::string> texts;
    for (const auto& record : orqextapp_testing::ReadRecords()) texts.push_back(record.text);
    return texts;
  }
};

TEST_F(SetupHistory, EnhancedSecurityKeepsThePreviousSetupForTheAudit) {
  CIntegration* hotel = Install(IntegrationSpec{"Plate Hotel", "Hotel", "Hotel", "Plate Hotel"});
  CIntegrationDevice* device = StoreDevice(hotel, "Hotel_1");
  device->SetConnection("COM1");

  host_.SetEnhancedSecurity(true);
  device->SetSetupInfo("<SystemData><Speed>5</Speed></SystemData>");
  device->SetSetupInfo("<SystemData><Speed>7</Speed></SystemData>");
  manager_->Save();
  EXPECT_EQ(RecordTexts(), std::vector<std::string>{
                               "Plate Hotel Hotel_1 setup parameter \"Speed\" was changed from "
                               "\"5\" to \"7\"."});
}

TEST_F(SetupHistory, WithoutEnhancedSecurityThePreviousSetupStaysAsItWas) {
  CIntegration* hotel = Install(IntegrationSpec{"Plate Hotel", "Hotel", "Hotel", "Plate Hotel"});
  CIntegrationDevice* device = StoreDevice(hotel, "Hotel_1");
  device->SetConnection("COM1");

  host_.SetEnhancedSecurity(false);
  device->SetSetupInfo("<SystemData><Speed>5</Speed></SystemData>");
  host_.SetEnhancedSecurity(true);
  device->SetSetupInfo("<SystemData><Speed>7</Speed></SystemData>");
  // With security on, storing 7 kept the then-current 5 as the previous setup.
  manager_->Save();
  EXPECT_EQ(RecordTexts(), std::vector<std::string>{
                               "Plate Hotel Hotel_1 setup parameter \"Speed\" was changed from "
                               "\"5\" to \"7\"."});

  host_.SetEnhancedSecurity(false);
  device->SetSetupInfo("<SystemData><Speed>9</Speed></SystemData>");
  host_.SetEnhancedSecurity(true);
  manager_->Save();
  // Off: the previous setup (5) stayed, so the save compares 5 with 9.
  const std::vector<std::string> texts = RecordTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "Plate Hotel Hotel_1 setup parameter \"Speed\" was changed from \"5\" to \"9\".");
}

}  // namespace
