/*
 * Asks test modules for numbered bitmap resources and checks the status as well as what the bytes
 * turn into. One test uses FindBitmapResource for the raw bytes, the other LoadBitmapResource,
 * which also decodes them. Both need the modules to be built into INTEGRATIONS_TEST_MODULE_DIR
 * beforehand.
 */
#include "platform/gdi/ModuleResources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/gdi/Bitmap.h"
#include "platform/com/ModuleLoader.h"
#include "tests/components/bitmap_resources/BitmapResources.h"
#include "tests/fixtures/TemporaryDirectory.h"

namespace {

using platform::gdi::ResourceStatus;

std::string Module(const char* name) {
  return std::string(INTEGRATIONS_TEST_MODULE_DIR) + "/" + name +
         std::string(platform::com::kModuleSuffix);
}

std::string ResourceModule() { return Module("bitmap_resources"); }


TEST(ModuleResources, TellsAMissingResourceFromAModuleThatDoesNotLoad) {
  testing_support::TemporaryDirectory host;
  const std::string suffix(platform::com::kModuleSuffix);
  const std::string notAModule = host.Path() + "/NotAModule" + suffix;
  // The file exists and has the right suffix, so loading it can only fail on its contents. The
  // Missing path covers the other case.
  host.WriteFile("NotAModule" + suffix, "this is text, not a shared object");
  struct Case {
    std::string path;
    std::int32_t number;
    ResourceStatus status;
  };
  const Case cases[] = {
      {ResourceModule(), bitmap_resources::kFourBitResource, ResourceStatus::kFound},
      {ResourceModule(), 999, ResourceStatus::kNoResource},
      {ResourceModule(), 0, ResourceStatus::kNoResource},
      {Module("com_probe"), 101, ResourceStatus::kNoResource},  // no bitmap resources
      {host.Path() + "/Missing" + suffix, 101, ResourceStatus::kModuleNotLoaded},
      {notAModule, 101, ResourceStatus::kModuleNotLoaded},
      {"", 101, ResourceStatus::kModuleNotLoaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " #" + std::to_string(c.number));
    const platform::gdi::ResourceBytes found = platform::gdi::FindBitmapResource(c.path, c.number);
    EXPECT_EQ(found.status, c.status);
    // Bytes must be present exactly when the status is kFound, so a caller may not expect any with
    // the other two.
    EXPECT_EQ(found.bytes.empty(), c.status != ResourceStatus::kFound);
  }
  // 40-byte header, 16 colours, 30 rows of 16 bytes.
  EXPECT_EQ(platform::gdi::FindBitmapResource(ResourceModule(), bitmap_resources::kFourBitResource)
                .bytes.size(),
            40u + 64u + 30u * 16u);
}

TEST(ModuleResources, ResourcesBecomeScreenBitmaps) {
  const platform::gdi::ResourceBitmap fourBit =
      platform::gdi::LoadBitmapResource(ResourceModule(), bitmap_resources::kFourBitResource);
  ASSERT_EQ(fourBit.status, ResourceStatus::kFound);
  ASSERT_NE(fourBit.bitmap, nullptr);
  EXPECT_EQ(fourBit.bitmap->Width(), 32);
  EXPECT_EQ(fourBit.bitmap->Height(), 30);
  EXPECT_EQ(fourBit.bitmap->BitCount(), 24);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 32; ++x) {
      // The colour index follows the diagonals, so rows in the wrong order show up: pixel (3, 0)
      // has index 3, while (3, 29) has 32 % 16 = 0.
      const auto c = bitmap_resources::FourBitColour((x + y) % 16);
      ASSERT_EQ(fourBit.bitmap->PixelAt(x, y), (platform::gdi::Rgb{c.red, c.green, c.blue}))
          << x << "," << y;
    }
  }

  const platform::gdi::ResourceBitmap trueColour =
      platform::gdi::LoadBitmapResource(ResourceModule(), bitmap_resources::kTrueColourResource);
  ASSERT_NE(trueColour.bitmap, nullptr);
  EXPECT_EQ(trueColour.bitmap->PixelAt(0, 0), (platform::gdi::Rgb{255, 0, 0}));
  EXPECT_EQ(trueColour.bitmap->PixelAt(2, 1), platform::gdi::kMagenta);

  // The status speaks only for the lookup. Here the module holds the resource but its bytes make
  // no bitmap, so callers must check the pointer even after kFound.
  const platform::gdi::ResourceBitmap truncated =
      platform::gdi::LoadBitmapResource(ResourceModule(), bitmap_resources::kTruncatedResource);
  EXPECT_EQ(truncated.status, ResourceStatus::kFound);
  EXPECT_EQ(truncated.bitmap, nullptr);
}

}  // namespace
