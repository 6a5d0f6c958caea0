// Writes a module's bitmap resources as bitmap files (a 14-byte file header
// before each packed bitmap), for the build that compiles them into the
// module as RT_BITMAP resources: bitmap_resource_<number>.bmp in the
// directory given as the first argument, for each number that follows it
// (the bitmap_resources module's three when none follows). Built with the
// source of the module whose IntegrationBitmapResource it calls.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/components/bitmap_resources/BitmapResources.h"

extern "C" std::int32_t IntegrationBitmapResource(std::int32_t number, const std::uint8_t** data,
                                                  std::uint32_t* size);

namespace {

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

bool Write(const std::string& directory, std::int32_t number) {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  if (IntegrationBitmapResource(number, &data, &size) == 0) return false;
  std::vector<std::uint8_t> file = {'B', 'M'};
  Put32(file, 14 + size);
  Put32(file, 0);
  Put32(file, 14 + 40);  // not read by the resource compiler
  file.insert(file.end(), data, data + size);
  const std::string path = directory + "/bitmap_resource_" + std::to_string(number) + ".bmp";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: WriteBitmapFiles DIRECTORY [NUMBER...]\n");
    return 2;
  }
  std::vector<std::int32_t> numbers;
  for (int i = 2; i < argc; ++i) numbers.push_back(static_cast<std::int32_t>(std::atoi(argv[i])));
  if (numbers.empty()) {
    numbers = {bitmap_resources::kFourBitResource, bitmap_resources::kTrueColourResource,
               bitmap_resources::kTruncatedResource};
  }
  for (std::int32_t number : numbers) {
    if (!Write(argv[1], number)) {
      std::fprintf(stderr, "WriteBitmapFiles: cannot write resource %d\n", static_cast<int>(number));
      return 1;
    }
  }
  return 0;
}
