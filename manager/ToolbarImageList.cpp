// The toolbar image list: the large bitmap of every configured device, in the
// order of the device list.

#include <algorithm>
#include <list>
#include <memory>

#include "manager/IntegrationManager.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/ImageList.h"

namespace {

// Toolbar images are 32 by 30 pixels, 24-bit colour with a mask; the list
// starts empty and grows by 10.
constexpr int kImageWidth = 32;
constexpr int kImageHeight = 30;
constexpr int kInitialImages = 0;
constexpr int kGrowBy = 10;

// A bitmap of the same size and format holding the same pixel bytes; null
// when one cannot be made.
std::shared_ptr<platform::gdi::Bitmap> CopyBitmap(const platform::gdi::Bitmap& source) {
  std::shared_ptr<platform::gdi::Bitmap> copy =
      platform::gdi::Bitmap::CreateEmpty(source.Width(), source.Height(), source.BitCount());
  if (copy == nullptr) return nullptr;
  const auto from = source.Pixels();
  const auto to = copy->MutablePixels();
  if (from.size() != to.size()) return nullptr;
  std::copy(from.begin(), from.end(), to.begin());
  return copy;
}

}  // namespace

void CIntegrationManager::GetToolbarImageList(platform::gdi::ImageList& imageList) {
  imageList.Create(kImageWidth, kImageHeight,
                   platform::gdi::kImageListColor24 | platform::gdi::kImageListMask,
                   kInitialImages, kGrowBy);

  std::list<CIntegrationDevice*> devices;
  GetDeviceList(devices);
  for (CIntegrationDevice* device : devices) {
    CIntegration* integration = FindIntegration(device->GetIntegrationType());
    if (integration == nullptr) continue;
    const platform::gdi::BitmapHandle bitmap =
        integration->GetBitmapHandle(CIntegration::LargeBitmap);
    // A device without a large bitmap adds no image and leaves no gap.
    if (bitmap == nullptr) continue;
    // The image list works on a copy; the integration's bitmap stays as it is.
    const std::shared_ptr<platform::gdi::Bitmap> copy = CopyBitmap(*bitmap);
    if (copy == nullptr) continue;
    platform::gdi::ImageList_AddMasked(imageList, *copy, platform::gdi::kMagenta);
  }
}
