// Uses what the public headers declare beyond the manager and the component
// helpers, so that each declaration must resolve in an installed library:
// text conversions, GUIDs, BSTRs, the class registry's directory, the sorted
// string array, bitmaps and the image list. Prints one line per check,
// "name ok" or "name FAILED", and exits 1 when one failed.

#include <cstdio>
#include <string>

#include "platform/com/Bstr.h"
#include "platform/com/Com.h"
#include "platform/com/Registry.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/ImageList.h"
#include "platform/text/Text.h"
#include "support/SortStringArray.h"

namespace {

int failures = 0;

void Check(const char* name, bool passed) {
  std::printf("%s %s\n", name, passed ? "ok" : "FAILED");
  if (!passed) ++failures;
}

}  // namespace

int main() {
  Check("text", platform::text::Utf16ToUtf8(platform::text::Utf8ToUtf16("h\xC3\xA9")) ==
                    "h\xC3\xA9");

  GUID guid{};
  Check("guid", platform::com::ParseGuid(std::string("{6C1E2A40-3B7D-4F21-9A57-1D2E604B7C01}"),
                                         &guid) &&
                    platform::com::FormatGuid(guid) == "{6C1E2A40-3B7D-4F21-9A57-1D2E604B7C01}");

  Check("bstr", platform::com::Bstr::FromUtf8("abc").Length() == 3);
  Check("registry", !platform::com::RegistryDirectory().empty());

  CSortStringArray sorted;
  sorted.push_back("b");
  sorted.push_back("a");
  sorted.Sort();
  Check("sort", sorted.size() == 2 && sorted[0] == "a");

  Check("stride", platform::gdi::DibStride(3, 24) == 12);
  platform::gdi::ImageList list;
  Check("image list", list.Create(16, 15, platform::gdi::kImageListColor24 |
                                              platform::gdi::kImageListMask,
                                  1, 1) &&
                          list.Count() == 0);
  return failures == 0 ? 0 : 1;
}
