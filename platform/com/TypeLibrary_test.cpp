#include "platform/com/TypeLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file/File.h"
#include "tests/fixtures/TestHost.h"

namespace {

using platform::com::InterfaceKind;
using platform::com::InterfaceShape;

// The vendor component's type library, compiled by widl from
// tests/components/vendor/VendorIntegration.idl.
std::string VendorLibrary() {
  std::string bytes;
  platform::file::ReadBytes(testing_support::ModuleDirectory() + "/vendor_typed.tlb", &bytes);
  return bytes;
}

TEST(TypeLibrary, FindsTheInterfaceWhoseSlotsMatchTheIntegrationInterface) {
  const std::string bytes = VendorLibrary();
  if (bytes.empty()) GTEST_SKIP() << "widl was not found when the build was configured";
  std::vector<InterfaceShape> shapes;
  std::string error;
  ASSERT_TRUE(platform::com::ReadTypeLibraryFile(bytes, &shapes, &error)) << error;
  std::vector<std::string> found;
  for (const InterfaceShape& shape : shapes) {
    found.push_back(platform::com::FormatGuid(shape.iid) + " " + std::to_string(shape.firstSlot) +
                    " " + std::to_string(shape.methods.size()) + " " +
                    std::to_string(static_cast<int>(platform::com::MatchInterface(shape))));
  }
  // IUnknown, IDispatch, the integration interface, and the look-alike.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{
                       "{00000000-0000-0000-C000-000000000046} 0 3 0",
                       "{00020400-0000-0000-C000-000000000046} 3 4 0",
                       "{7E1D0C00-5A11-4B0B-9C1E-3A5D2F6B8EFE} 7 1 0",
                       "{7E1D0C00-5A11-4B0B-9C1E-3A5D2F6B8EFF} 7 16 1",
                   }));
  for (const InterfaceShape& shape : shapes) {
    if (platform::com::MatchInterface(shape) != InterfaceKind::kIntegration) continue;
    EXPECT_EQ(shape.methods.front(), (std::pair<std::string, int>{"GetIntegrationTypeInfo", 1}));
    EXPECT_EQ(shape.methods.back(), (std::pair<std::string, int>{"GetErrorResponseOptions", 2}));
  }
}

TEST(TypeLibrary, ACutOrDamagedFileIsRefusedWithoutReadingOutsideIt) {
  const std::string bytes = VendorLibrary();
  if (bytes.empty()) GTEST_SKIP() << "widl was not found when the build was configured";
  std::vector<InterfaceShape> shapes;
  std::string error;
  EXPECT_FALSE(platform::com::ReadTypeLibraryFile("MZ not one", &shapes, &error));
  EXPECT_EQ(error, "not a type library (no MSFT header)");
  // Every cut either reads what lies before it or says it is cut; none reads
  // past its end (the sanitizer run sees to that).
  int refused = 0;
  for (std::size_t length = 0; length < bytes.size(); length += 7) {
    std::string cut = bytes.substr(0, length);
    cut.shrink_to_fit();
    if (!platform::com::ReadTypeLibraryFile(cut, &shapes, &error)) ++refused;
  }
  EXPECT_GT(refused, 0);
  // Offsets pointing anywhere: every word of the header and the directory
  // set to a huge value in turn.
  for (std::size_t at = 0; at + 4 <= 0x200 && at + 4 <= bytes.size(); at += 4) {
    std::string damaged = bytes;
    damaged.replace(at, 4, "\xff\xff\xff\x7f", 4);
    platform::com::ReadTypeLibraryFile(damaged, &shapes, &error);
  }
}

}  // namespace
