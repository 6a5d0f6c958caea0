#pragma once

// The assembly change interface, implemented by components that change
// labware on the deck, beside the integration interface.
//
// Binary contract: derives from IDispatch (slots 0 to 6); its twelve methods
// follow in slots 7 to 18 in exactly this order. The conventions of
// IIntegration hold: result codes (negative is failure), BSTRs in by value,
// replies out as newly allocated BSTRs that the caller frees, no exceptions.
// The device name is the device's instance name; the operation argument is a
// text the host chooses and the library passes through unchanged.

#include "platform/com/Com.h"

class IAssemblyChange : public IDispatch {
 public:
  // The identifier the shipped components use; the library takes it from the
  // component catalogue.
  static constexpr IID kIid = {0x6C1E2A41, 0x3B7D, 0x4F21,
                               {0x9A, 0x57, 0x1D, 0x2E, 0x60, 0x4B, 0x7C, 0x02}};

  // 7. Reply: <CommandList><Command>text</Command>...</CommandList>; every
  // command under 50 characters.
  virtual HRESULT COM_CALL GetLoadCommandList(BSTR deviceName, BSTR* reply) = 0;
  // 8. Reply as GetLoadCommandList.
  virtual HRESULT COM_CALL GetUnloadCommandList(BSTR deviceName, BSTR* reply) = 0;
  // 9.
  virtual HRESULT COM_CALL LoadFromDevice(BSTR deviceName, BSTR argument) = 0;
  // 10.
  virtual HRESULT COM_CALL UnloadToDevice(BSTR deviceName, BSTR argument) = 0;
  // 11. Reply: <IsEmpty>true|yes|1 or anything else</IsEmpty>.
  virtual HRESULT COM_CALL IsEmpty(BSTR deviceName, BSTR argument, BSTR* reply) = 0;
  // 12.
  virtual HRESULT COM_CALL SetNotEmpty(BSTR deviceName, BSTR argument) = 0;
  // 13. Reply: <HasBarcodeReader>true</HasBarcodeReader>.
  virtual HRESULT COM_CALL HasBarcodeReader(BSTR deviceName, BSTR* reply) = 0;
  // 14. Reply: <BarcodeId>barcode</BarcodeId>.
  virtual HRESULT COM_CALL GetBarcode(BSTR deviceName, BSTR argument, BSTR* reply) = 0;
  // 15.
  virtual HRESULT COM_CALL EnableBarcode(BSTR deviceName, BSTR argument) = 0;
  // 16.
  virtual HRESULT COM_CALL PrepareToUnload(BSTR deviceName, BSTR argument) = 0;
  // 17. Reply: <IsFull>true|yes|1 or anything else</IsFull>.
  virtual HRESULT COM_CALL IsFull(BSTR deviceName, BSTR argument, BSTR* reply) = 0;
  // 18.
  virtual HRESULT COM_CALL SetEmpty(BSTR deviceName, BSTR argument) = 0;

 protected:
  ~IAssemblyChange() = default;
};
