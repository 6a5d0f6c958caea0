/*
 * Checks bitmap creation from hand-built bytes, with the expected colours worked out by hand
 * rather than by the code under test. Small helpers build a header, a colour table and a packed
 * bitmap, which the tests pass to the creation functions. Conversion is compared pixel by pixel
 * and byte by byte, while refused input must give a null handle. The last test goes the other way,
 * filling an empty bitmap from the pixel bytes of a converted one.
 */
#include "platform/gdi/Bitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace {

using platform::gdi::Bitmap;
using platform::gdi::BitmapHandle;
using platform::gdi::BitmapInfoHeader;
using platform::gdi::Rgb;

using Bytes = std::vector<std::uint8_t>;

// The compression stays at its default of 0, which is kBiRgb, so a case that wants another value
// sets it afterwards.
BitmapInfoHeader Header(std::int32_t width, std::int32_t height, std::uint16_t bitCount,
                        std::uint32_t clrUsed = 0) {
  BitmapInfoHeader h;
  h.size = BitmapInfoHeader::kSize;
  h.width = width;
  h.height = height;
  h.planes = 1;
  h.bitCount = bitCount;
  h.clrUsed = clrUsed;
  return h;
}

// Colour table entries in file order (blue, green, red, reserved).
Bytes Table(const std::vector<Rgb>& colours) {
  Bytes out;
  for (const Rgb& c : colours) out.insert(out.end(), {c.blue, c.green, c.red, 0});
  return out;
}

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kOlive{10, 20, 30};
constexpr Rgb kRust{200, 100, 50};

// The size of the expected rows also gives the width and height the bitmap must report, so a
// negative header height still expects a positive one.
struct CreationCase {
  const char* name;
  BitmapInfoHeader header;
  Bytes table;
  Bytes pixels;
  std::vector<std::vector<Rgb>> expected;  // rows from the top
};

TEST(BitmapCreation, ConvertsEveryBitCountToTopDownTwentyFourBits) {
  // Only indices 0, 9 and 15 get a colour other than black, so a wrong half-byte or a swapped pair
  // shows up as a wrong colour.
  std::vector<Rgb> sixteen(16, kBlack);
  sixteen[0] = kOlive;
  sixteen[9] = kRust;
  sixteen[15] = kWhite;
  // In the 1 bit case 0xBF starts with bits 1, 0, 1 and is the bottom row (rust, olive, rust),
  // while 0x5F starts with 0, 1, 0 and is the top one. In the short table case three colours are
  // passed but clrUsed is 2, so index 2 must read black and not blue.
  const CreationCase cases[] = {
      // Rows of 4 bytes; bits past the width and padding bytes set, to show
      // that they are not taken for pixels. Bottom-up: the first row read is
      // the bottom one.
      {"1 bit bottom-up",
       Header(3, 2, 1),
       Table({kOlive, kRust}),
       Bytes{0xBF, 0xFF, 0xFF, 0xFF, 0x5F, 0xFF, 0xFF, 0xFF},
       {{kOlive, kRust, kOlive}, {kRust, kOlive, kRust}}},
      {"4 bit top-down",
       Header(3, -2, 4),
       Table(sixteen),
       Bytes{0x09, 0xFF, 0xFF, 0xFF, 0xF0, 0x9F, 0xFF, 0xFF},
       {{kOlive, kRust, kWhite}, {kWhite, kOlive, kRust}}},
      // clrUsed limits the table; an index past it is black.
      {"8 bit with a short table",
       Header(5, 1, 8, 2),
       Table({kRed, kGreen, kBlue}),
       Bytes{1, 0, 2, 200, 1, 0xEE, 0xEE, 0xEE},
       {{kGreen, kRed, kBlack, kBlack, kGreen}}},
      // 5-5-5: red in bits 10-14, green 5-9, blue 0-4; bit 15 ignored.
      {"16 bit",
       Header(3, 1, 16),
       {},
       Bytes{0x00, 0x7C, 0x1F, 0x00, 0xFF, 0xFF, 0xAA, 0xAA},
       {{kRed, kBlue, kWhite}}},
      {"24 bit bottom-up",
       Header(2, 2, 24),
       {},
       Bytes{0, 0, 255, 0, 255, 0, 0xAA, 0xAA, 255, 0, 0, 255, 255, 255, 0xAA, 0xAA},
       {{kBlue, kWhite}, {kRed, kGreen}}},
      // The table of a 24-bit bitmap is not used.
      {"32 bit top-down",
       Header(1, -2, 32),
       Table({kRust}),
       Bytes{30, 20, 10, 99, 255, 0, 0, 99},
       {{kOlive}, {kBlue}}},
  };
  for (const CreationCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BitmapHandle bitmap = Bitmap::CreateCompatible(c.header, c.table, c.pixels);
    // Stops here on null, since everything after it dereferences the bitmap.
    ASSERT_NE(bitmap, nullptr);
    const int height = static_cast<int>(c.expected.size());
    const int width = static_cast<int>(c.expected[0].size());
    EXPECT_EQ(bitmap->Width(), width);
    EXPECT_EQ(bitmap->Height(), height);
    EXPECT_EQ(bitmap->BitCount(), 24);
    // Width 3 needs 9 bytes and is padded to 12; width 5 needs 15 and is padded to 16.
    EXPECT_EQ(bitmap->Stride(), (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4);
    ASSERT_EQ(bitmap->Pixels().size(), bitmap->Stride() * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        EXPECT_EQ(bitmap->PixelAt(x, y), c.expected[y][x]) << "x " << x << " y " << y;
        // The raw bytes are checked as well as PixelAt, because a channel order swapped in both
        // writing and reading would cancel out in PixelAt alone.
        const std::uint8_t* p = bitmap->Pixels().data() + y * bitmap->Stride() + x * 3;
        EXPECT_EQ(p[0], c.expected[y][x].blue);
        EXPECT_EQ(p[2], c.expected[y][x].red);
      }
      // The source padding is 0xFF, 0xEE or 0xAA in several cases, so copying whole source rows
      // would be noticed here.
      for (std::size_t pad = static_cast<std::size_t>(width) * 3; pad < bitmap->Stride(); ++pad) {
        EXPECT_EQ(bitmap->Pixels()[y * bitmap->Stride() + pad], 0) << "padding of row " << y;
      }
    }
  }
}

TEST(BitmapCreation, RefusesWhatItCannotBuildWithoutReadingPastTheData) {
  BitmapInfoHeader rle = Header(2, 2, 8);
  rle.compression = 1;
  struct Case {
    const char* name;
    BitmapInfoHeader header;
    std::size_t pixelBytes;
  };
  // Each size is one step below what is needed. Two 24-bit pixels take 6 bytes, padded to 8, so
  // two rows need 16 and 15 must fail; 33 one-bit pixels take 5 bytes, padded to 8, so three rows
  // need 24. The pixel limit applies to the 24-bit result: 100000 columns make rows of 300000
  // bytes, about 30 GB in all. The magnitude of INT_MIN does not fit in an int, so the row count
  // cannot be had by plain negation.
  const Case cases[] = {
      {"compressed", rle, 16},
      {"bit count 2", Header(2, 2, 2), 16},
      {"bit count 0", Header(2, 2, 0), 16},
      {"zero width", Header(0, 2, 24), 16},
      {"negative width", Header(-2, 2, 24), 16},
      {"zero height", Header(2, 0, 24), 16},
      {"one byte short, bottom-up", Header(2, 2, 24), 15},
      {"one byte short, top-down", Header(2, -2, 24), 15},
      {"padding of the last row missing", Header(1, 1, 24), 3},
      {"one byte short, 1 bit", Header(33, 3, 1), 23},
      {"beyond the pixel limit", Header(100000, 100000, 1), 16},
      {"most negative height", Header(1, INT_MIN, 24), 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer has exactly the stated length, so a read past it leaves the allocation.
    const Bytes pixels(c.pixelBytes, 0x11);
    EXPECT_EQ(Bitmap::CreateCompatible(c.header, Table({kRed, kGreen}), pixels), nullptr);
  }
}

// headerBytes sets only how far the header is padded with zeros. The size field is written as the
// caller left it, so the two can be made to agree or to differ.
Bytes PackedDib(const BitmapInfoHeader& header, const Bytes& table, const Bytes& pixels,
                std::size_t headerBytes = BitmapInfoHeader::kSize) {
  Bytes out = header.Serialize();
  out.resize(headerBytes, 0);
  out.insert(out.end(), table.begin(), table.end());
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

TEST(BitmapCreation, ReadsPackedBitmapsByTheirOwnLayout) {
  // A longer header: the colour table follows the size the header states.
  BitmapInfoHeader longer = Header(2, 1, 1);
  // The table now starts at byte 124. A reader that assumed 40 would take the zero padding for
  // colours and give black. The pixel byte 0x40 holds index 0, then index 1.
  longer.size = 124;
  const BitmapHandle fromLonger = Bitmap::CreateFromPackedDib(
      PackedDib(longer, Table({kOlive, kRust}), Bytes{0x40, 0, 0, 0}, 124));
  ASSERT_NE(fromLonger, nullptr);
  EXPECT_EQ(fromLonger->PixelAt(0, 0), kOlive);
  EXPECT_EQ(fromLonger->PixelAt(1, 0), kRust);

  // clrUsed entries of table, then the pixels.
  const BitmapHandle shortTable =
      Bitmap::CreateFromPackedDib(PackedDib(Header(1, 1, 8, 1), Table({kRust}), Bytes{0, 0, 0, 0}));
  // The data is 40 + 4 + 4 bytes; a reader expecting 256 entries would need 1024 bytes of table
  // and refuse it.
  ASSERT_NE(shortTable, nullptr);
  EXPECT_EQ(shortTable->PixelAt(0, 0), kRust);

  BitmapInfoHeader huge = Header(1, 1, 24);
  // So close to the 32-bit maximum that adding the table and pixel sizes in 32 bits could wrap to
  // a small offset.
  huge.size = 0xFFFFFFF0u;
  BitmapInfoHeader small = Header(1, 1, 24);
  // Below the 40 bytes that the header fields take up.
  small.size = 12;
  const Bytes pixel{1, 2, 3, 0};
  EXPECT_EQ(Bitmap::CreateFromPackedDib(PackedDib(huge, {}, pixel)), nullptr);
  EXPECT_EQ(Bitmap::CreateFromPackedDib(PackedDib(small, {}, pixel)), nullptr);
  // Four bytes for each of 0xFFFFFFFF entries also overflows 32 bits, so the table size needs
  // wider arithmetic.
  EXPECT_EQ(Bitmap::CreateFromPackedDib(PackedDib(Header(1, 1, 8, 0xFFFFFFFFu), {}, pixel)),
            nullptr);
  // Sixteen entries take 64 bytes, but only 8 follow the header.
  EXPECT_EQ(Bitmap::CreateFromPackedDib(PackedDib(Header(1, 1, 4), Table({kRed}), pixel)), nullptr)
      << "a 4-bit bitmap needs 16 entries, the pixels cannot stand in for them";
  // One byte less than a header.
  EXPECT_EQ(Bitmap::CreateFromPackedDib(Bytes(39, 0)), nullptr);
}

TEST(BitmapCreation, EmptyBitmapOfTheSameFormatTakesACopyOfThePixelBytes) {
  // Each row is 9 pixel bytes and 3 of padding, and the second group of 12 is the top row.
  const BitmapHandle source = Bitmap::CreateCompatible(
      Header(3, 2, 24), {},
      Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0});
  ASSERT_NE(source, nullptr);
  const std::shared_ptr<Bitmap> copy =
      Bitmap::CreateEmpty(source->Width(), source->Height(), source->BitCount());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Stride(), source->Stride());
  // Checked before the copy, which overwrites the zeros.
  for (std::uint8_t byte : copy->Pixels()) EXPECT_EQ(byte, 0);
  // One flat copy, padding included, works only because both bitmaps have the same stride and
  // height.
  std::copy(source->Pixels().begin(), source->Pixels().end(), copy->MutablePixels().begin());
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(copy->PixelAt(x, y), source->PixelAt(x, y));
  }

  const std::shared_ptr<Bitmap> wide = Bitmap::CreateEmpty(3, 1, 32);
  ASSERT_NE(wide, nullptr);
  // Four bytes per pixel are already a multiple of 4, so no padding is added.
  EXPECT_EQ(wide->Stride(), 12u);
  EXPECT_EQ(Bitmap::CreateEmpty(3, 1, 8), nullptr);
  EXPECT_EQ(Bitmap::CreateEmpty(0, 1, 24), nullptr);
  EXPECT_EQ(Bitmap::CreateEmpty(1, -1, 24), nullptr);
  EXPECT_EQ(Bitmap::CreateEmpty(100000, 100000, 24), nullptr);
}

}  // namespace
