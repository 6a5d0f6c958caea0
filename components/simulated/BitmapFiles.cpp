// SimulatedBitmapFiles DIRECTORY: writes the bitmap files of the simulated
// integrations that ship their bitmaps beside their modules
// (<Module>_small.bmp, <Module>_large.bmp). Exit codes: 0 written, 1 a file
// could not be written, 2 wrong usage.

#include <cstdio>
#include <string>

#include "components/simulated/Bitmaps.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"

int main(int argc, char** argv) {
  using simulated::Picture;
  using simulated::PictureSize;
  if (argc != 2) {
    std::fputs("usage: SimulatedBitmapFiles DIRECTORY\n", stderr);
    return 2;
  }
  const std::string directory = argv[1];
  struct File {
    const char* module;
    Picture picture;
  };
  for (const File& file : {File{"SimulatedTipBoxLoader", Picture::kTipBoxLoader},
                           File{"SimulatedLabwareRetriever", Picture::kLabwareRetriever}}) {
    for (const auto& [size, ending] : {std::pair{PictureSize::kSmall, "_small.bmp"},
                                       std::pair{PictureSize::kLarge, "_large.bmp"}}) {
      const std::string path = platform::path::Join(directory, std::string(file.module) + ending);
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
