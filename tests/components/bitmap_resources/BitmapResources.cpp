// A component module that carries bitmap resources and nothing else.

#include "tests/components/bitmap_resources/BitmapResources.h"

#include <cstdint>
#include <vector>

#include "platform/Export.h"
#include "tests/fixtures/BitmapBytes.h"

namespace {

using bitmap_resources::FourBitColour;

using testing_support::InfoHeader;

// Builds header, colour table and pixels in the order a packed bitmap needs. A row of 32 pixels
// takes 16 bytes, already a multiple of four, so no padding is added.
std::vector<std::uint8_t> FourBit() {
  std::vector<std::uint8_t> out = InfoHeader(32, 30, 4);
  for (int i = 0; i < 16; ++i) {
    const auto c = FourBitColour(i);
    // Table entries are stored blue first with a zero fourth byte: index 2 gives 2, 223, 32, 0.
    out.insert(out.end(), {c.blue, c.green, c.red, 0});
  }
  for (int row = 29; row >= 0; --row) {  // bottom-up: the last row first
    for (int x = 0; x < 32; x += 2) {
      const int a = (x + row) % 16;
      const int b = (x + 1 + row) % 16;
      // The left pixel goes in the high half of the byte. The first byte written, for row 29 and x
      // 0, joins 13 and 14 to 0xDE.
      out.push_back(static_cast<std::uint8_t>((a << 4) | b));
    }
  }
  return out;
}

// The negative height marks the rows as top-down, so they are appended in reading order.
std::vector<std::uint8_t> TrueColour() {
  std::vector<std::uint8_t> out = InfoHeader(3, -2, 24);
  // Blue, green, red per pixel; rows of 9 bytes padded to 12.
  out.insert(out.end(), {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0});
  out.insert(out.end(), {255, 255, 255, 0, 0, 0, 255, 0, 255, 0, 0, 0});
  return out;
}

std::vector<std::uint8_t> Truncated() {
  std::vector<std::uint8_t> out = InfoHeader(32, 30, 24);
  // One row is 32 * 3 = 96 bytes, while the header promises 30 such rows, or 2880 bytes.
  out.insert(out.end(), 96, 0x7F);
  return out;
}

// The statics are built on the first call and then stay unchanged, which keeps the pointers handed
// out by the export valid while the module is loaded. An unknown number gives the empty vector.
const std::vector<std::uint8_t>& Resource(std::int32_t number) {
  static const std::vector<std::uint8_t> fourBit = FourBit();
  static const std::vector<std::uint8_t> trueColour = TrueColour();
  static const std::vector<std::uint8_t> truncated = Truncated();
  static const std::vector<std::uint8_t> none;
  switch (number) {
    case bitmap_resources::kFourBitResource:
      return fourBit;
    case bitmap_resources::kTrueColourResource:
      return trueColour;
    case bitmap_resources::kTruncatedResource:
      return truncated;
    default:
      return none;
  }
}

}  // namespace

COMPONENT_EXPORT std::int32_t IntegrationBitmapResource(std::int32_t number,
                                                        const std::uint8_t** data,
                                                        std::uint32_t* size) {
  const std::vector<std::uint8_t>& bytes = Resource(number);
  // On failure neither output is written. On success the caller borrows the bytes and must not
  // free them.
  if (bytes.empty() || data == nullptr || size == nullptr) return 0;
  *data = bytes.data();
  *size = static_cast<std::uint32_t>(bytes.size());
  return 1;
}
