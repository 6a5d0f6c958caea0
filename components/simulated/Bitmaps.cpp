#include "components/simulated/Bitmaps.h"

#include <algorithm>

#include "sdk/Bitmap.h"

namespace simulated {
namespace {

using Colour = integrations::sdk::Rgb;

constexpr Colour kWhite{240, 240, 240};
constexpr Colour kBlack{0, 0, 0};
constexpr Colour kLed{40, 200, 60};

// Every picture is designed on a 32 x 30 grid and scaled to the target size.
constexpr int kDesignWidth = 32;
constexpr int kDesignHeight = 30;

// A canvas drawn in design coordinates.
class Canvas {
 public:
  Canvas(int width, int height) : pixels_(width, height) {}

  // Fills the design rectangle [x0, x1) x [y0, y1); a shape never shrinks
  // below one pixel.
  void Fill(int x0, int y0, int x1, int y1, Colour colour) {
    const int width = pixels_.Width();
    const int height = pixels_.Height();
    const int px0 = x0 * width / kDesignWidth;
    const int py0 = y0 * height / kDesignHeight;
    const int px1 = std::max(px0 + 1, x1 * width / kDesignWidth);
    const int py1 = std::max(py0 + 1, y1 * height / kDesignHeight);
    pixels_.Fill(px0, py0, px1, py1, colour);
  }

  std::vector<std::uint8_t> PackedDib() const { return pixels_.PackedDib(); }

 private:
  integrations::sdk::Canvas pixels_;
};

// A cabinet with shelves, some of them holding plates.
void DrawPlateHotel(Canvas& c) {
  constexpr Colour frame{70, 70, 80}, inside{190, 190, 200};
  constexpr Colour plate{250, 200, 40}, emptySlot{110, 110, 120};
  c.Fill(5, 1, 27, 29, frame);
  c.Fill(7, 3, 25, 26, inside);
  for (int shelf = 0; shelf < 6; ++shelf) {
    const bool holdsPlate = shelf != 1 && shelf != 4;
    c.Fill(8, 4 + shelf * 4, 24, 6 + shelf * 4, holdsPlate ? plate : emptySlot);
  }
  c.Fill(9, 27, 12, 28, kLed);
  c.Fill(6, 29, 9, 30, frame);
  c.Fill(23, 29, 26, 30, frame);
}

// A magazine tower of tip boxes beside a deck platform carrying a tip box
// with its barcode label.
void DrawTipBoxLoader(Canvas& c) {
  constexpr Colour tower{30, 60, 140}, storedBox{70, 130, 230};
  constexpr Colour deck{120, 120, 120}, box{40, 160, 80}, rim{20, 110, 50};
  c.Fill(2, 2, 13, 28, tower);
  for (int i = 0; i < 6; ++i) c.Fill(4, 4 + i * 4, 11, 7 + i * 4, storedBox);
  c.Fill(13, 24, 31, 28, deck);
  c.Fill(16, 13, 29, 14, rim);
  c.Fill(16, 14, 29, 24, box);
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 4; ++column) {
      c.Fill(17 + column * 3, 15 + row * 3, 18 + column * 3, 16 + row * 3, kWhite);
    }
  }
  for (int x = 18; x < 27; ++x) c.Fill(x, 21, x + 1, 23, x % 2 == 0 ? kBlack : kWhite);
}

// A column with an arm whose gripper holds a plate, on a base.
void DrawLabwareRetriever(Canvas& c) {
  constexpr Colour base{60, 60, 70}, arm{235, 130, 30}, gripper{50, 50, 50};
  constexpr Colour plate{40, 180, 215}, well{20, 120, 160};
  c.Fill(3, 25, 29, 29, base);
  c.Fill(6, 5, 10, 25, arm);
  c.Fill(6, 4, 26, 8, arm);
  c.Fill(20, 8, 28, 10, gripper);
  c.Fill(20, 10, 22, 15, gripper);
  c.Fill(26, 10, 28, 15, gripper);
  c.Fill(18, 15, 30, 18, plate);
  for (int x = 19; x < 29; x += 3) c.Fill(x, 16, x + 1, 17, well);
  c.Fill(7, 26, 9, 28, kLed);
}

}  // namespace

std::vector<std::uint8_t> PackedDib(Picture picture, PictureSize size) {
  Canvas canvas = size == PictureSize::kLarge ? Canvas(32, 30) : Canvas(16, 16);
  switch (picture) {
    case Picture::kPlateHotel:
      DrawPlateHotel(canvas);
      break;
    case Picture::kTipBoxLoader:
      DrawTipBoxLoader(canvas);
      break;
    case Picture::kLabwareRetriever:
      DrawLabwareRetriever(canvas);
      break;
  }
  return canvas.PackedDib();
}

std::vector<std::uint8_t> BitmapFile(Picture picture, PictureSize size) {
  return integrations::sdk::BitmapFile(PackedDib(picture, size));
}

}  // namespace simulated
