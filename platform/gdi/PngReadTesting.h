/*
 * Decodes a PNG file into packed RGBA rows and records whether the file itself had alpha, so tests
 * can check its pixels and its format separately. The platform picks one of two ReadPng bodies,
 * and both fill the same ReadImage. At and AlphaAt index that buffer without a range check, so use
 * them only after ReadPng has returned true and with coordinates inside the image.
 */
#pragma once

// Reading a PNG file back as 8-bit RGBA, for tests of the PNG output: with
// libpng on POSIX and with the system's imaging component on Windows (COM
// must be initialised on the calling thread there), so the file is checked
// by a decoder other than the encoder's own code.

#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <wincodec.h>
#else
#include <png.h>
#endif

#include "platform/gdi/Bitmap.h"

namespace gdi_testing {

struct ReadImage {
  std::uint32_t width = 0, height = 0;
  bool hasAlpha = false;  // the file holds an alpha channel
  std::vector<std::uint8_t> rgba;
  platform::gdi::Rgb At(std::uint32_t x, std::uint32_t y) const {
    // Four bytes per pixel and no row padding: in a 64-wide image, pixel (2, 1) starts at (64 + 2)
    // * 4 = 264.
    const std::uint8_t* p = rgba.data() + (y * width + x) * 4;
    return platform::gdi::Rgb{p[0], p[1], p[2]};
  }
  std::uint8_t AlphaAt(std::uint32_t x, std::uint32_t y) const {
    return rgba[(y * width + x) * 4 + 3];
  }
};

#ifdef _WIN32

inline bool ReadPng(const std::string& path, ReadImage* out) {
  IWICImagingFactory* factory = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&factory)))) {
    return false;
  }
  const std::wstring widePath(path.begin(), path.end());  // test paths are ASCII
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  GUID container{};
  WICPixelFormatGUID format{};
  // The chain stops at the first failure, so each call can rely on the pointers set before it.
  // Those not reached stay null, which the releases below test for.
  bool ok = SUCCEEDED(factory->CreateDecoderFromFilename(widePath.c_str(), nullptr, GENERIC_READ,
                                                         WICDecodeMetadataCacheOnDemand,
                                                         &decoder)) &&
            SUCCEEDED(decoder->GetContainerFormat(&container)) &&
            IsEqualGUID(container, GUID_ContainerFormatPng) &&
            SUCCEEDED(decoder->GetFrame(0, &frame)) &&
            SUCCEEDED(frame->GetSize(&out->width, &out->height)) &&
            SUCCEEDED(frame->GetPixelFormat(&format)) &&
            SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
            SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppRGBA,
                                            WICBitmapDitherTypeNone, nullptr, 0,
                                            WICBitmapPaletteTypeCustom));
  if (ok) {
    // This looks at the frame's own format, because the converter's output has an alpha channel
    // whatever the file holds.
    out->hasAlpha = IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) ||
                    IsEqualGUID(format, GUID_WICPixelFormat32bppRGBA) ||
                    IsEqualGUID(format, GUID_WICPixelFormat64bppRGBA);
    out->rgba.resize(static_cast<std::size_t>(out->width) * out->height * 4);
    ok = SUCCEEDED(converter->CopyPixels(nullptr, out->width * 4,
                                         static_cast<UINT>(out->rgba.size()), out->rgba.data()));
  }
  if (converter != nullptr) converter->Release();
  if (frame != nullptr) frame->Release();
  if (decoder != nullptr) decoder->Release();
  factory->Release();
  return ok;
}

#else

inline bool ReadPng(const std::string& path, ReadImage* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Must come before the format is overwritten on the next line, or every file would seem to have
  // alpha.
  out->hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_RGBA;
  out->width = image.width;
  out->height = image.height;
  // PNG_IMAGE_SIZE depends on the format just set: a 5x3 image needs 60 bytes as RGBA. The row
  // stride of 0 passed below means tightly packed rows.
  out->rgba.resize(PNG_IMAGE_SIZE(image));
  const bool ok = png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

#endif

}  // namespace gdi_testing
