// CIntegration's bitmaps. Kept apart from the loaders (BitmapSources.cpp),
// which do not depend on the proxy.

#include <string_view>

#include "integration/BitmapSources.h"
#include "integration/ComponentCallIsolated.h"
#include "integration/Integration.h"

// A type other than the two enumerators matches neither branch and still goes to the loaders, with
// number 0 and an empty ending. A bitmap loaded below is returned without being stored in the
// proxy, so the next call for that size loads it again.
platform::gdi::BitmapHandle CIntegration::GetBitmapHandle(int type) {
  std::int32_t number = 0;
  std::string_view ending;
  if (type == SmallBitmap) {
    if (m_smallBitmap) return m_smallBitmap;
    number = m_smallBitmapNumber;
    ending = integration_bitmaps::kSmallEnding;
  } else if (type == LargeBitmap) {
    if (m_largeBitmap) return m_largeBitmap;
    number = m_largeBitmapNumber;
    ending = integration_bitmaps::kLargeEnding;
  }
  // Any answer here ends the search, so LoadComponentBitmap runs only when this call gives none.
  if (auto isolated = integration::isolation::IsolatedComponentBitmap(m_integration.Get(),
                                                                      GetPath(), number, ending)) {
    return *isolated;
  }
  return integration_bitmaps::LoadComponentBitmap(GetPath(), number, ending);
}
