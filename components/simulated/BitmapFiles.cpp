// SimulatedBitmapFiles DIRECTORY [RESOURCE_DIRECTORY]: writes the bitmap
// files of the simulated integrations that ship their bitmaps beside their
// modules (<Module>_small.bmp, <Module>_large.bmp) into DIRECTORY and, when
// RESOURCE_DIRECTORY is given, those that the plate hotel carries as
// resources into it under the same names, for a resource compiler. Exit
// codes: 0 written, 1 a file could not be written, 2 wrong usage.

#include <cstdio>
#include <string>
#include <vector>

#include "components/simulated/Bitmaps.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"

int main(int argc, char** argv) {
  using simulated::Picture;
  using simulated::PictureSize;
  if (argc != 2 && argc != 3) {
    std::fputs("usage: SimulatedBitmapFiles DIRECTORY [RESOURCE_DIRECTORY]\n", stderr);
    return 2;
  }
  struct File {
    const char* module;
    Picture picture;
    const char* directory;
  };
  std::vector<File> files = {File{"SimulatedTipBoxLoader", Picture::kTipBoxLoader, argv[1]},
                             File{"SimulatedLabwareRetriever", Picture::kLabwareRetriever, argv[1]}};
  if (argc == 3) files.push_back(File{"SimulatedPlateHotel", Picture::kPlateHotel, argv[2]});
  for (const File& file : files) {
    for (const auto& [size, ending] : {std::pair{PictureSize::kSmall, "_small.bmp"},
                                       std::pair{PictureSize::kLarge, "_large.bmp"}}) {
      const std::string path =
          platform::path::Join(file.directory, std::string(file.module) + ending);
      const auto bytes = simulated::BitmapFile(file.picture, size);
      if (!platform::file::ReplaceAtomically(
              path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        std::fprintf(stderr, "SimulatedBitmapFiles: cannot write %s\n", path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
