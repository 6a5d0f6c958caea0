#pragma once

// The integration interface that every integration component implements.
//
// Binary contract: the interface derives from IDispatch (slots 0 to 6) and
// its own sixteen methods follow in slots 7 to 22 in exactly this order; the
// library calls each method by its slot. Conventions:
//  - every method returns a result code; negative means failure;
//  - text in is a BSTR by value, owned by the caller (an empty text is an
//    empty BSTR; RunCommand may receive a null BSTR);
//  - text out is a BSTR* that the component fills with a newly allocated
//    BSTR, which the caller frees; a null BSTR reads as empty text;
//  - number out is an int32_t* that the caller sets to 0 before the call;
//  - the first argument of every per-device method is the device's instance
//    name; error texts after a failed type query or SetControlData are asked
//    for with an empty instance name.
// Methods must not throw; the library treats a method that does as one that
// failed with E_UNEXPECTED.
//
// Replies are small XML texts read by tag name wherever the tags stand, with
// no root element needed; blanks after "<" or "</" and before ">" are
// tolerated; unknown tags are ignored. docs/components.md lists every reply
// with its tags.

#include <cstdint>

#include "platform/com/Com.h"

class IIntegration : public IDispatch {
 public:
  // The identifier the shipped components use. The library itself takes the
  // interface identifier from the component catalogue.
  static constexpr IID kIid = {0x6C1E2A40, 0x3B7D, 0x4F21,
                               {0x9A, 0x57, 0x1D, 0x2E, 0x60, 0x4B, 0x7C, 0x01}};

  // 7. Reply: <Type>, <BaseName> (both required), <ShortDisplayName>,
  // <LongDisplayName> (optional), <ConnectionType> (e.g. "Serial") and/or
  // <ConnectionList><Connection>...</Connection>...</ConnectionList>.
  virtual HRESULT COM_CALL GetIntegrationTypeInfo(BSTR* reply) = 0;
  // 8. Reply: <Small>n</Small><Large>n</Large>: bitmap resource numbers in the
  // component module, 0 for the bitmap files beside it.
  virtual HRESULT COM_CALL GetIcons(BSTR* reply) = 0;
  // 9. Out: the new setup text (plain text, normally <SystemData>...</SystemData>).
  virtual HRESULT COM_CALL EditSystemSetup(BSTR instanceName, BSTR currentSetup,
                                           BSTR* newSetup) = 0;
  // 10. Reply: <FunctionList><Function>name</Function>...</FunctionList>.
  virtual HRESULT COM_CALL GetFunctionList(BSTR instanceName, BSTR* reply) = 0;
  // 11. Reply: <ControlName>name or None</ControlName><WS_CLIPCHILDREN>true</WS_CLIPCHILDREN>.
  virtual HRESULT COM_CALL GetActiveXControl(BSTR instanceName, BSTR* reply) = 0;
  // 12.
  virtual HRESULT COM_CALL SetControlData(BSTR instanceName, BSTR functionName,
                                          BSTR controlData) = 0;
  // 13. Out: the control data (plain text).
  virtual HRESULT COM_CALL GetControlData(BSTR instanceName, BSTR functionName,
                                          BSTR* controlData) = 0;
  // 14.
  virtual HRESULT COM_CALL Startup(BSTR instanceName, BSTR firstStartText, BSTR connection,
                                   BSTR secondStartText) = 0;
  // 15.
  virtual HRESULT COM_CALL Shutdown(BSTR instanceName) = 0;
  // 16.
  virtual HRESULT COM_CALL RunCommand(BSTR instanceName, BSTR firstCommand, BSTR secondCommand) = 0;
  // 17. Out: a readable text about the last failure (plain text).
  virtual HRESULT COM_CALL GetLastError(BSTR instanceName, BSTR* errorText) = 0;
  // 18. Reply: <Valid>true|yes|1 or anything else</Valid>.
  virtual HRESULT COM_CALL IsControlDataValid(BSTR instanceName, BSTR controlData, BSTR* reply) = 0;
  // 19. Reply: <HasSystemSetupDialog>true</HasSystemSetupDialog>.
  virtual HRESULT COM_CALL HasSystemSetupDialog(BSTR* reply) = 0;
  // 20. Reply: <HasSingleDeckLocation>true</HasSingleDeckLocation>.
  virtual HRESULT COM_CALL HasSingleDeckLocation(BSTR* reply) = 0;
  // 21. Reply: <Action>decimal integer</Action>.
  virtual HRESULT COM_CALL GetErrorAction(BSTR instanceName, BSTR* reply) = 0;
  // 22. Out: the error response options.
  virtual HRESULT COM_CALL GetErrorResponseOptions(BSTR instanceName, std::int32_t* options) = 0;

 protected:
  ~IIntegration() = default;
};
