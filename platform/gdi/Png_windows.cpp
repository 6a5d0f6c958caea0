// PNG encoding with the system's imaging component (WIC), through COM. COM
// must be initialised on the calling thread, which is the host's job; where
// it is not, encoding fails and nothing is written.

#include <windows.h>
#include <wincodec.h>

#include <cstring>

#include "platform/gdi/PngEncoder.h"

namespace platform::gdi {
namespace {

// Releases one COM reference at the end of a scope.
template <typename T>
struct Held {
  T* p = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (p != nullptr) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

// The pixels in the order the encoder takes them: blue, green, red (and
// alpha), rows from the top.
std::vector<BYTE> SystemOrder(const detail::RawImage& image) {
  std::vector<BYTE> out(image.bytes.begin(), image.bytes.end());
  const std::size_t step = static_cast<std::size_t>(image.channels);
  for (std::size_t i = 0; i + 2 < out.size(); i += step) std::swap(out[i], out[i + 2]);
  return out;
}

bool CopyStream(IStream* stream, std::string* out) {
  HGLOBAL memory = nullptr;
  if (FAILED(::GetHGlobalFromStream(stream, &memory))) return false;
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return false;
  const void* bytes = ::GlobalLock(memory);
  if (bytes == nullptr) return false;
  out->assign(static_cast<const char*>(bytes), static_cast<std::size_t>(stat.cbSize.QuadPart));
  ::GlobalUnlock(memory);
  return true;
}

}  // namespace

bool detail::EncodePng(const RawImage& image, std::string* out) {
  Held<IWICImagingFactory> factory;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&factory)))) {
    return false;
  }
  Held<IStream> stream;
  if (FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return false;
  Held<IWICBitmapEncoder> encoder;
  if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) ||
      FAILED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache))) {
    return false;
  }
  Held<IWICBitmapFrameEncode> frame;
  if (FAILED(encoder->CreateNewFrame(&frame, nullptr)) || FAILED(frame->Initialize(nullptr)) ||
      FAILED(frame->SetSize(image.width, image.height))) {
    return false;
  }
  WICPixelFormatGUID format =
      image.channels == 4 ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR;
  const WICPixelFormatGUID wanted = format;
  if (FAILED(frame->SetPixelFormat(&format)) || !IsEqualGUID(format, wanted)) return false;
  std::vector<BYTE> pixels = SystemOrder(image);
  const UINT stride = image.width * static_cast<UINT>(image.channels);
  if (FAILED(frame->WritePixels(image.height, stride, static_cast<UINT>(pixels.size()),
                                pixels.data())) ||
      FAILED(frame->Commit()) || FAILED(encoder->Commit())) {
    return false;
  }
  return CopyStream(stream.p, out);
}

}  // namespace platform::gdi
