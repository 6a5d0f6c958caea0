#pragma once

// A small component for testing the COM runtime itself.

#include "platform/com/Com.h"

class IProbe : public IDispatch {
 public:
  static constexpr IID kIid = {0x0B0E5A10, 0x1111, 0x4222,
                               {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
  // 7
  virtual HRESULT COM_CALL Add(std::int32_t a, std::int32_t b, std::int32_t* sum) = 0;
  // 8: answers "echo:" followed by the text.
  virtual HRESULT COM_CALL Echo(BSTR text, BSTR* reply) = 0;
  // 9: the number of live probe objects in the module.
  virtual HRESULT COM_CALL LiveObjects(std::int32_t* count) = 0;

 protected:
  ~IProbe() = default;
};

inline constexpr CLSID kProbeClsid = {0x0B0E5A10, 0x1111, 0x4222,
                                      {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};
inline constexpr const char* kProbeProgId = "Test.Probe";
