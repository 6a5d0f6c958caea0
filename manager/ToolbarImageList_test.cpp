// The toolbar image list: geometry, one image per listed device with a large
// bitmap in the order of the device list, and bitmaps of other sizes.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "integration/Integration.h"
#include "manager/IntegrationManager.h"
#include "manager/ListsTesting.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/ImageList.h"

namespace {

using lists_testing::BitmapFile;
using lists_testing::SolidBitmapFile;
using platform::gdi::ImageList;
using platform::gdi::Rgb;

constexpr Rgb kRed{200, 0, 0};
constexpr Rgb kBlue{0, 0, 200};
constexpr Rgb kGreen{0, 200, 0};
constexpr Rgb kBlack{0, 0, 0};

class ToolbarImageListTest : public lists_testing::ManagerFixture {};

void ExpectToolbarGeometry(const ImageList& list) {
  EXPECT_TRUE(list.IsCreated());
  EXPECT_EQ(list.ImageWidth(), 32);
  EXPECT_EQ(list.ImageHeight(), 30);
  EXPECT_EQ(list.Flags(), platform::gdi::kImageListColor24 | platform::gdi::kImageListMask);
  EXPECT_EQ(list.Grow(), 10);
}

TEST_F(ToolbarImageListTest, WithoutDevicesTheListIsEmptyAndRebuilt) {
  Install({"Plate Hotel", "Hotel", "Hotel", "Plate Hotel", false, true,
           SolidBitmapFile(32, 30, kRed)});
  ImageList list;
  ASSERT_TRUE(list.Create(16, 16, platform::gdi::kImageListColor8, 4, 2));
  ASSERT_EQ(list.AddMasked(*platform::gdi::Bitmap::CreateEmpty(16, 16, 24), kBlack), 0);

  manager_->GetToolbarImageList(list);
  ExpectToolbarGeometry(list);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
}

TEST_F(ToolbarImageListTest, OneImagePerDeviceWithLargeBitmapInDisplayNameOrder) {
  // A magenta corner becomes transparent.
  CIntegration* hotel = Install({"Plate Hotel", "Hotel", "Hotel", "Plate Hotel", false, true,
                                 BitmapFile(32, 30, [](int x, int y) {
                                   return x == 0 && y == 0 ? platform::gdi::kMagenta : kRed;
                                 })});
  CIntegration* loader = Install({"Tip Box Loader", "Loader", "Loader", "Auto Loader", false, true,
                                  SolidBitmapFile(32, 30, kBlue)});
  // No large bitmap file: no image, and no gap either.
  CIntegration* reader = Install({"Barcode Reader", "Reader", "Reader", "Barcode Reader"});
  ASSERT_EQ(reader->GetBitmapHandle(CIntegration::LargeBitmap), nullptr);
  std::string name;
  manager_->AddDevice(hotel, name);
  manager_->AddDevice(hotel, name);
  manager_->AddDevice(loader, name);
  manager_->AddDevice(reader, name);

  ImageList list;
  // Listed as Auto Loader, Barcode Reader, Plate Hotel, Plate Hotel 2. A
  // second call rebuilds the list instead of adding to it.
  for (int call = 0; call < 2; ++call) {
    manager_->GetToolbarImageList(list);
    ExpectToolbarGeometry(list);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Capacity(), 10);
    EXPECT_EQ(list.PixelAt(0, 5, 5), kBlue);
    for (int image : {1, 2}) {
      EXPECT_EQ(list.PixelAt(image, 5, 5), kRed);
      EXPECT_EQ(list.PixelAt(image, 31, 29), kRed);
      EXPECT_TRUE(list.IsTransparent(image, 0, 0));
      EXPECT_EQ(list.PixelAt(image, 0, 0), kBlack);
      EXPECT_FALSE(list.IsTransparent(image, 1, 0));
    }
  }
  // The integration's own bitmap keeps its magenta corner.
  EXPECT_EQ(hotel->GetBitmapHandle(CIntegration::LargeBitmap)->PixelAt(0, 0),
            platform::gdi::kMagenta);
}

TEST_F(ToolbarImageListTest, BitmapsOfOtherSizesAreCutNotScaled) {
  // Twice as wide: two images, left half then right half.
  CIntegration* wide = Install({"Wide", "Wide", "Wide", "A wide", false, true,
                                BitmapFile(64, 30, [](int x, int) { return x < 32 ? kGreen : kBlue; })});
  // Shorter: one image, the rows it does not cover black (and opaque).
  CIntegration* small =
      Install({"Small", "Small", "Small", "B small", false, true, SolidBitmapFile(32, 10, kRed)});
  // Taller: the rows below the image height are dropped.
  CIntegration* tall = Install({"Tall", "Tall", "Tall", "C tall", false, true,
                                BitmapFile(32, 40, [](int, int y) { return y < 30 ? kRed : kBlue; })});
  // Narrower than an image: no image, as the image list adds none for it.
  CIntegration* narrow = Install(
      {"Narrow", "Narrow", "Narrow", "D narrow", false, true, SolidBitmapFile(20, 30, kRed)});
  std::string name;
  manager_->AddDevice(wide, name);
  manager_->AddDevice(small, name);
  manager_->AddDevice(tall, name);
  manager_->AddDevice(narrow, name);

  ImageList list;
  manager_->GetToolbarImageList(list);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.PixelAt(0, 31, 29), kGreen);
  EXPECT_EQ(list.PixelAt(1, 0, 0), kBlue);
  EXPECT_EQ(list.PixelAt(2, 31, 9), kRed);
  EXPECT_FALSE(list.IsTransparent(2, 31, 9));
  for (const auto& [x, y] : {std::pair{0, 10}, std::pair{31, 10}, std::pair{31, 29}}) {
    EXPECT_FALSE(list.IsTransparent(2, x, y)) << x << "," << y;
    EXPECT_EQ(list.PixelAt(2, x, y), kBlack) << x << "," << y;
  }
  EXPECT_EQ(list.PixelAt(3, 31, 29), kRed);
  EXPECT_FALSE(list.IsTransparent(3, 31, 29));
}

}  // namespace
