/*
 * Builds bitmap files byte by byte and checks which of them are read, which are refused with null,
 * and which source a component's bitmap comes from. The parsing tests pass their bytes through a
 * string stream into ReadBitmapFile and compare size and pixels. The refusal cases are altered
 * copies of one readable four-bit file. The file and component tests write real files below a
 * temporary host directory. There every bitmap has its own width, so the width that comes back
 * tells which source was used.
 */
#include "integration/BitmapSources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "platform/gdi/Bitmap.h"
#include "platform/path/Path.h"
#include "tests/components/bitmap_resources/BitmapResources.h"
#include "tests/fixtures/BitmapBytes.h"
#include "tests/fixtures/TestHost.h"
#include "tests/fixtures/TestSystem.h"

namespace {

using integration_bitmaps::BitmapFileName;
using integration_bitmaps::LoadBitmapFile;
using integration_bitmaps::LoadComponentBitmap;
using platform::gdi::BitmapHandle;
using platform::gdi::Rgb;

using Bytes = std::vector<std::uint8_t>;

using testing_support::BitmapFile;
using testing_support::PutLittleEndianAt;

// Sixteen colours: entry i is (i, 2i, 3i) except entry 15, white.
Bytes SixteenColours() {
  Bytes table;
  for (int i = 0; i < 16; ++i) {
    const auto v = static_cast<std::uint8_t>(i == 15 ? 255 : i);
    // The file stores a colour as blue, green, red and a zero byte. Entry 2 is therefore written
    // as 6, 4, 2, 0 and read back as Rgb{2, 4, 6}.
    table.insert(table.end(), {static_cast<std::uint8_t>(i == 15 ? 255 : 3 * v),
                               static_cast<std::uint8_t>(i == 15 ? 255 : 2 * v), v, 0});
  }
  return table;
}

// 4 bits, 3 x 2, bottom-up: bottom row 15 1 0, top row 2 15 3.
Bytes FourBitFile(std::uint32_t clrUsed = 0) {
  // Two pixels share a byte, the left one in the high half: 0xF1 0x00 gives 15, 1, 0 and one
  // unused half. The zeros after it fill each row up to 4 bytes.
  return BitmapFile(3, 2, 4, SixteenColours(), Bytes{0xF1, 0x00, 0, 0, 0x2F, 0x30, 0, 0}, clrUsed);
}

// 24 bits, 2 x 1: red, blue.
Bytes TrueColourFile() { return BitmapFile(2, 1, 24, {}, Bytes{0, 0, 255, 255, 0, 0, 0, 0}); }

BitmapHandle Read(const Bytes& bytes) {
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  return integration_bitmaps::ReadBitmapFile(in);
}

constexpr Rgb kWhite{255, 255, 255};

TEST(BitmapFile, FourBitsReadSixteenColoursAndTwentyFourBitsNone) {
  const Bytes fourBit = FourBitFile();
  // The sum is file header, information header, 16 entries of 4 bytes, and two rows. A row of 3
  // pixels takes 12 bits but occupies 4 bytes.
  ASSERT_EQ(fourBit.size(), 14u + 40u + 64u + 8u);
  const BitmapHandle a = Read(fourBit);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Width(), 3);
  EXPECT_EQ(a->Height(), 2);
  // PixelAt counts rows from the top while the file stores the bottom row first, so y = 0 shows
  // the second stored row, 2 15 3.
  EXPECT_EQ(a->PixelAt(0, 0), (Rgb{2, 4, 6}));
  EXPECT_EQ(a->PixelAt(1, 0), kWhite) << "the last of the sixteen entries";
  EXPECT_EQ(a->PixelAt(2, 0), (Rgb{3, 6, 9}));
  EXPECT_EQ(a->PixelAt(0, 1), kWhite);
  EXPECT_EQ(a->PixelAt(1, 1), (Rgb{1, 2, 3}));

  // A smaller colour count in the header does not move the reads: all
  // sixteen entries are read, and only the first two are used.
  const BitmapHandle b = Read(FourBitFile(2));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->PixelAt(1, 1), (Rgb{1, 2, 3}));
  // This pixel is entry 0, which is black in the table too. The check of entry 15 below is the one
  // that tells used entries from unused ones.
  EXPECT_EQ(b->PixelAt(2, 1), (Rgb{0, 0, 0}));
  EXPECT_EQ(b->PixelAt(0, 1), (Rgb{0, 0, 0})) << "entry 15 lies past the two used";

  const Bytes trueColour = TrueColourFile();
  // Two pixels of 3 bytes make 6, which the row padding raises to 8.
  ASSERT_EQ(trueColour.size(), 14u + 40u + 8u);
  const BitmapHandle c = Read(trueColour);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->PixelAt(0, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(c->PixelAt(1, 0), (Rgb{0, 0, 255}));

  Bytes trailing = trueColour;
  // The size field still says 62 while the stream now holds 67 bytes.
  trailing.insert(trailing.end(), 5, 0xEE);
  EXPECT_NE(Read(trailing), nullptr) << "bytes past the stated file size are not read";
}

TEST(BitmapFile, TruncatedOrInconsistentFilesGiveNull) {
  const Bytes good = FourBitFile();
  // The size must not exceed that of the good file, because the end iterator is computed without a
  // check.
  auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
  // Overwrites four bytes in a copy, so the length stays the same and only the header field at
  // that position changes.
  auto with32 = [&](std::size_t at, std::uint32_t v) {
    Bytes b = good;
    PutLittleEndianAt(b, at, v, 4);
    return b;
  };
  // The pixel data starts at 118 and the whole file has 126 bytes, which leaves 8 bytes for
  // pixels.
  const std::uint32_t offset = 14 + 40 + 64;
  const std::uint32_t size = static_cast<std::uint32_t>(good.size());
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Height 3 needs three rows of 4 bytes, 12 in all, where only 8 are present. Width 9 takes 36
  // bits, so a row grows to 8 bytes and two rows need 16.
  const Case cases[] = {
      {"empty", {}},
      {"file header cut", cut(13)},
      {"information header cut", cut(14 + 39)},
      {"colour table cut", cut(14 + 40 + 63)},
      {"pixel data cut", cut(good.size() - 1)},
      {"file size past the end", with32(2, size + 1)},
      {"file size below the pixel offset", with32(2, offset - 1)},
      {"file size zero", with32(2, 0)},
      {"file size huge", with32(2, 0xFFFFFFFFu)},
      {"pixel offset as if without colour table", with32(10, 54)},
      {"pixel offset past the colour table", with32(10, offset + 4)},
      // Enough bytes after the colour table, but the pixels start later.
      {"gap before the pixel data",
       [&] {
         // Both header fields move by the same 4 bytes, so the size minus the offset is still 8
         // and no read passes the end. What remains wrong is the offset, 122, while the colour
         // table ends at 118.
         Bytes b = good;
         b.insert(b.begin() + offset, 4, 0x77);
         PutLittleEndianAt(b, 2, size + 4, 4);
         PutLittleEndianAt(b, 10, offset + 4, 4);
         return b;
       }()},
      {"information header size 124", with32(14, 124)},
      {"information header size 12", with32(14, 12)},
      {"height needs more rows than the data", with32(14 + 8, 3)},
      {"width needs longer rows than the data", with32(14 + 4, 9)},
      {"no pixel data",
       [&] {
         // The size equals the offset here, so it is not below it. The file has to be refused
         // because zero bytes cannot hold two rows.
         Bytes b = cut(offset);
         PutLittleEndianAt(b, 2, offset, 4);
         return b;
       }()},
      {"8 bits with only sixteen colours",
       [&] {
         // Offset 28 holds the low byte of the bit count. Eight bits call for 256 entries, 1024
         // bytes, far more than the 72 bytes that follow the headers.
         Bytes b = good;
         b[14 + 14] = 8;
         return b;
       }()},
      {"compressed", with32(14 + 16, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.bytes), nullptr);
  }
}

TEST(BitmapFile, MissingFilesAndDirectoriesGiveNull) {
  testing_support::TestHost host;
  EXPECT_EQ(LoadBitmapFile(host.PathOf("missing.bmp")), nullptr);
  EXPECT_EQ(LoadBitmapFile(host.Root()), nullptr);
  const Bytes file = TrueColourFile();
  host.WriteFile("present.bmp", std::string(file.begin(), file.end()));
  // Shows that the host's paths do lead to readable files, so the nulls above are not caused by a
  // wrong directory.
  EXPECT_NE(LoadBitmapFile(host.PathOf("present.bmp")), nullptr);
  // A link counts by what it points to; a device, whose reading would never
  // end, is no bitmap file.
  // (Where the system lets the test make links.)
  if (testing_support::CreateSymbolicLink(host.PathOf("present.bmp"), host.PathOf("link.bmp"))) {
    EXPECT_NE(LoadBitmapFile(host.PathOf("link.bmp")), nullptr);
  }
  if (testing_support::PathExists("/dev/zero") &&
      testing_support::CreateSymbolicLink("/dev/zero", host.PathOf("zero.bmp"))) {
    EXPECT_EQ(LoadBitmapFile(host.PathOf("zero.bmp")), nullptr);
  }
}

TEST(BitmapFile, NamesReplaceTheLastExtensionOfTheFileName) {
  struct Case {
    const char* path;
    const char* ending;
    const char* expected;
  };
  for (const Case& c :
       {Case{"/i/Hotel.so", "_small.bmp", "/i/Hotel_small.bmp"},
        Case{"/i/Hotel.dll", "_large.bmp", "/i/Hotel_large.bmp"},
        Case{"/i/Hotel.v2.so", "_small.bmp", "/i/Hotel.v2_small.bmp"},
        Case{"/i/Hotel.so", "", "/i/Hotel"}, Case{"/i/Hotel", "_small.bmp", "/i/Hotel_small.bmp"},
        Case{"/a.b/Hotel", "_small.bmp", "/a.b/Hotel_small.bmp"},
        Case{"/a.b/.so", "_small.bmp", "/a.b/.so_small.bmp"},
        Case{"Hotel.so", "_large.bmp", "Hotel_large.bmp"}}) {
    // The cases' paths with the platform's separator, which the name is cut at.
    const auto native = [](std::string path) {
      std::replace(path.begin(), path.end(), '/', platform::path::kSeparator);
      return path;
    };
    // Only the paths are converted, since the endings contain no separator. The message shows the
    // path in its unconverted form.
    EXPECT_EQ(BitmapFileName(native(c.path), c.ending), native(c.expected)) << c.path;
  }
}

// A component directory with the resource module installed as Hotel.so and
// bitmap files of distinct widths beside it.
class ComponentBitmaps : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = host_.PathOf("Integrations");
    testing_support::CopyFile(testing_support::BuiltModulePath("bitmap_resources"),
                              directory_ + "/Hotel.so");
    // The widths 2, 5, 6, 7 and 8 must stay different from each other and from 3, the width
    // expected of the module's resource.
    WriteBitmap("Hotel_small.bmp", 2);
    WriteBitmap("Hotel_large.bmp", 5);
    // Has no extension because an empty ending turns Hotel.so into plain Hotel.
    WriteBitmap("Hotel", 6);
    host_.WriteFile("Integrations/Fake.so", "not a module");
    WriteBitmap("Fake_large.bmp", 7);
    // No Missing.so is written, so this bitmap stands beside a component file that does not exist.
    WriteBitmap("Missing_small.bmp", 8);
  }

  void WriteBitmap(const std::string& name, int width) {
    const Bytes file = BitmapFile(width, 1, 24, {}, Bytes(DibBytes(width), 0x40));
    host_.WriteFile("Integrations/" + name, std::string(file.begin(), file.end()));
  }
  static std::size_t DibBytes(int width) {
    // Rounds a 24-bit row up to a multiple of 4 bytes: width 5 gives 15, then 18 / 4 * 4 = 16.
    return (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  }

  int WidthOf(const std::string& component, std::int32_t number, std::string_view ending) {
    const BitmapHandle bitmap = LoadComponentBitmap(directory_ + "/" + component, number, ending);
    // A null bitmap becomes -1, which no bitmap written here has as its width, so one integer
    // covers both outcomes.
    return bitmap ? bitmap->Width() : -1;
  }

  testing_support::TestHost host_;
  std::string directory_;
};

TEST_F(ComponentBitmaps, ResourcesFirstFilesForZeroOrWhenTheModuleDoesNotLoad) {
  using integration_bitmaps::kLargeEnding;
  using integration_bitmaps::kSmallEnding;
  struct Case {
    const char* name;
    const char* component;
    std::int32_t number;
    std::string_view ending;
    int width;  // -1: null
  };
  // Hotel_large.bmp exists with width 5, so -1 for resource 999 and for the truncated resource
  // proves that the file was not used instead. Fake.so and Missing.so get the same kind of
  // non-zero number but do reach the file, because no module loads. Missing.so has just a small
  // bitmap, so its large ending yields null.
  const Case cases[] = {
      {"number 0: small file", "Hotel.so", 0, kSmallEnding, 2},
      {"number 0: large file", "Hotel.so", 0, kLargeEnding, 5},
      {"no ending", "Hotel.so", 0, "", 6},
      {"resource", "Hotel.so", bitmap_resources::kTrueColourResource, kLargeEnding, 3},
      {"resource the module lacks, file not tried", "Hotel.so", 999, kLargeEnding, -1},
      {"invalid resource, file not tried", "Hotel.so", bitmap_resources::kTruncatedResource,
       kLargeEnding, -1},
      {"not a module: file", "Fake.so", 5, kLargeEnding, 7},
      {"no component file: file", "Missing.so", 5, kSmallEnding, 8},
      {"no component file and no bitmap file", "Missing.so", 5, kLargeEnding, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WidthOf(c.component, c.number, c.ending), c.width) << c.name;
  }
}

}  // namespace
