/*
 * Drives an image list from creation through adding bitmaps to reading its pixels back and saving
 * it as PNG. Pattern makes bitmaps whose colours encode their own coordinates and PatternAt gives
 * the colour to expect, so a pixel that lands in the wrong place shows up as a wrong colour. The
 * tests add such bitmaps with AddMasked, then compare PixelAt and IsTransparent pixel by pixel, or
 * decode the saved file with ReadPng. No list is shared between tests.
 */
#include "platform/gdi/ImageList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/PngReadTesting.h"
#include "tests/fixtures/TemporaryDirectory.h"

namespace {

using platform::gdi::Bitmap;
using platform::gdi::ImageList;
using platform::gdi::kImageListColor24;
using platform::gdi::kImageListMask;
using platform::gdi::kMagenta;
using platform::gdi::Rgb;

constexpr std::uint32_t kToolbarFlags = kImageListColor24 | kImageListMask;
constexpr Rgb kBlack{0, 0, 0};

// A 24-bit bitmap whose pixel (x, y) is (x, y, 7), except those `magenta`
// names.
std::shared_ptr<Bitmap> Pattern(int width, int height, bool (*magenta)(int x, int y) = nullptr) {
  std::shared_ptr<Bitmap> bitmap = Bitmap::CreateEmpty(width, height, 24);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows are stepped by Stride() because a row can be longer than its pixels: 5 pixels take 15
      // bytes, which a DIB row pads to 16.
      std::uint8_t* p = bitmap->MutablePixels().data() + y * bitmap->Stride() + x * 3;
      const bool m = magenta != nullptr && magenta(x, y);
      // The bytes lie in the order blue, green, red, so the constant 7 goes first and x last.
      p[0] = m ? 255 : 7;
      p[1] = m ? 0 : static_cast<std::uint8_t>(y);
      p[2] = m ? 255 : static_cast<std::uint8_t>(x);
    }
  }
  return bitmap;
}

// The blue of 7 keeps every pattern pixel apart from both black and the mask colour, so even pixel
// (0, 0) cannot be taken for padding.
Rgb PatternAt(int x, int y) {
  return Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7};
}

TEST(ImageList, CreateSetsTheGeometryAndStartsAfresh) {
  ImageList list;
  EXPECT_FALSE(list.IsCreated());
  EXPECT_EQ(list.AddMasked(*Pattern(32, 30), kMagenta), -1) << "a list not created takes nothing";

  ASSERT_TRUE(list.Create(32, 30, kToolbarFlags, 0, 10));
  EXPECT_EQ(list.ImageWidth(), 32);
  EXPECT_EQ(list.ImageHeight(), 30);
  EXPECT_TRUE(list.HasMask());
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
  EXPECT_EQ(list.Grow(), 10);

  EXPECT_EQ(list.AddMasked(*Pattern(32, 30), kMagenta), 0);
  // The list starts without room, so the first image brings one grow step of 10. The eleventh
  // finds all 10 places taken and brings the next step, which makes 20.
  EXPECT_EQ(list.Capacity(), 10);
  for (int i = 1; i < 11; ++i)
    EXPECT_EQ(platform::gdi::ImageList_AddMasked(list, *Pattern(32, 30), kMagenta), i);
  EXPECT_EQ(list.Count(), 11);
  EXPECT_EQ(list.Capacity(), 20);

  // The list is still in use here, with another size, no mask and a grow of 0, which reads back as
  // 1.
  ASSERT_TRUE(list.Create(16, 15, kImageListColor24, 4, 0));
  EXPECT_EQ(list.Count(), 0) << "creating again deletes the images held";
  EXPECT_EQ(list.ImageWidth(), 16);
  EXPECT_FALSE(list.HasMask());
  EXPECT_EQ(list.Capacity(), 4);
  EXPECT_EQ(list.Grow(), 1);

  // Each row is width, height and initial count with one value out of range. The list is created
  // when the first row runs, so a refused Create must also give up the list that was there.
  for (auto bad : {std::vector<int>{0, 30, 0}, {32, 0, 0}, {32, 30, -1}}) {
    EXPECT_FALSE(list.Create(bad[0], bad[1], kToolbarFlags, bad[2], 10));
    EXPECT_FALSE(list.IsCreated());
  }
  EXPECT_FALSE(list.Create(32, 30, 0x0028, 0, 10)) << "unknown colour depth";
}

TEST(ImageList, MaskColourBecomesTransparentAndBlack) {
  auto corner = [](int x, int y) { return x < 4 && y < 2; };
  const std::shared_ptr<Bitmap> bitmap = Pattern(32, 30, corner);
  // Both lists take the same bitmap and differ only in the mask flag, so a difference between them
  // comes from the mask alone.
  ImageList masked;
  ASSERT_TRUE(masked.Create(32, 30, kToolbarFlags, 0, 10));
  ASSERT_EQ(masked.AddMasked(*bitmap, kMagenta), 0);
  ImageList plain;
  ASSERT_TRUE(plain.Create(32, 30, kImageListColor24, 0, 10));
  ASSERT_EQ(plain.AddMasked(*bitmap, kMagenta), 0);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 32; ++x) {
      const bool inCorner = corner(x, y);
      EXPECT_EQ(masked.IsTransparent(0, x, y), inCorner) << x << "," << y;
      EXPECT_EQ(masked.PixelAt(0, x, y), inCorner ? kBlack : PatternAt(x, y));
      // Without a mask the mask colour still turns black, as the common
      // controls do it.
      EXPECT_FALSE(plain.IsTransparent(0, x, y));
      EXPECT_EQ(plain.PixelAt(0, x, y), inCorner ? kBlack : PatternAt(x, y));
    }
  }
  // The bitmap added is not changed.
  EXPECT_EQ(bitmap->PixelAt(0, 0), kMagenta);
}

TEST(ImageList, BitmapsOfOtherSizesAreCutOrPadded) {
  struct Case {
    int width, height;
    int images;
  };
  // A bitmap narrower than one image adds none, yet answers the index a new
  // image would have had; rows a shorter one does not cover are black and
  // opaque.
  for (const Case& c : {Case{64, 30, 2}, Case{70, 30, 2}, Case{16, 30, 0}, Case{1, 1, 0},
                        Case{32, 40, 1}, Case{32, 20, 1}, Case{100, 10, 3}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ImageList list;
    ASSERT_TRUE(list.Create(32, 30, kToolbarFlags, 0, 10));
    // With one image already held, the index answered below is 1, which differs from both the
    // first index 0 and the failure value -1. For the 16x30 bitmap it is 1 although the count
    // stays at 1.
    ASSERT_EQ(list.AddMasked(*Pattern(32, 30), kMagenta), 0);
    EXPECT_EQ(list.AddMasked(*Pattern(c.width, c.height), kMagenta), 1) << "index of the first";
    ASSERT_EQ(list.Count(), 1 + c.images);
    // Only whole image widths count: 70 / 32 gives 2 images and the last 6 columns are dropped,
    // 100 / 32 gives 3.
    for (int n = 0; n < c.images; ++n) {
      for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 32; ++x) {
          // Image n starts at source column n * 32, so pixel 5 of the third image cut from the
          // 100-wide bitmap comes from column 69.
          const int sx = n * 32 + x;
          const bool covered = y < c.height;
          ASSERT_FALSE(list.IsTransparent(1 + n, x, y)) << n << ": " << x << "," << y;
          ASSERT_EQ(list.PixelAt(1 + n, x, y), covered ? PatternAt(sx, y) : kBlack);
        }
      }
    }
  }
}

using gdi_testing::ReadImage;
using gdi_testing::ReadPng;

class ImageListPng : public ::testing::Test {
 protected:
  testing_support::TemporaryDirectory directory_{"imagelist-png-"};
};

TEST_F(ImageListPng, ImagesSideBySideWithTheMaskAsAlpha) {
  ImageList list;
  ASSERT_TRUE(list.Create(32, 30, kToolbarFlags, 0, 10));
  const std::string path = directory_.Path() + "/toolbar.png";
  EXPECT_FALSE(SavePng(list, path)) << "an empty list has nothing to show";
  EXPECT_FALSE(std::filesystem::exists(path));

  // The 64-wide bitmap becomes two images, and column 40 falls at x = 8 of the second. Finding it
  // at 40 again in the file shows that the images are joined in index order.
  ASSERT_EQ(list.AddMasked(*Pattern(64, 30, [](int x, int) { return x == 40; }), kMagenta), 0);
  ASSERT_TRUE(SavePng(list, path));
  ReadImage read;
  ASSERT_TRUE(ReadPng(path, &read));
  EXPECT_EQ(read.width, 64u);
  EXPECT_EQ(read.height, 30u);
  EXPECT_TRUE(read.hasAlpha);
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      const bool magenta = x == 40;
      ASSERT_EQ(read.AlphaAt(x, y), magenta ? 0 : 255) << x << "," << y;
      ASSERT_EQ(read.At(x, y),
                magenta ? kBlack : PatternAt(static_cast<int>(x), static_cast<int>(y)));
    }
  }
}

// Magenta on the diagonal must come through as a plain colour, since a bitmap has no mask. At a
// width of 5 the source rows also carry padding, which must not reach the file.
TEST_F(ImageListPng, BitmapAsRgb) {
  const std::shared_ptr<Bitmap> bitmap = Pattern(5, 3, [](int x, int y) { return x == y; });
  const std::string path = directory_.Path() + "/bitmap.png";
  ASSERT_TRUE(SavePng(*bitmap, path));
  ReadImage read;
  ASSERT_TRUE(ReadPng(path, &read));
  EXPECT_EQ(read.width, 5u);
  EXPECT_EQ(read.height, 3u);
  EXPECT_FALSE(read.hasAlpha);
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 5; ++x)
      EXPECT_EQ(read.At(x, y), bitmap->PixelAt(static_cast<int>(x), static_cast<int>(y)));
  }
  // The parent directory does not exist, so the save has to report failure.
  EXPECT_FALSE(SavePng(*bitmap, directory_.Path() + "/missing/bitmap.png"));
}

}  // namespace
