#pragma once

// Drives the two component interfaces of one created component: the type
// information, icons and bitmaps, the capability questions, an ordinary
// device, every per-device method with hostile instance names and texts,
// and the assembly change interface; each reply checked against the
// contract.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "integration/IAssemblyChange.h"
#include "integration/IIntegration.h"
#include "tools/integration-check/ProbeSession.h"

namespace integration_check::probe {

// What the type information said, for the calls that follow.
struct Identity {
  std::string type;
  std::string baseName;
  std::vector<std::string> connections;
};

class InterfaceDriver final {
 public:
  InterfaceDriver(Session& session, std::string modulePath)
      : session_(session), module_(std::move(modulePath)) {}

  // Reads and checks the type information; false when nothing can follow
  // (the query failed, answered 1, or lacks the type or base name).
  bool CheckTypeInfo(IIntegration* component, Identity* identity);
  // The icon numbers and the two bitmaps they name, with their sizes.
  void CheckIcons(IIntegration* component);
  // HasSystemSetupDialog or HasSingleDeckLocation: a Boolean reply.
  void CheckCapability(IIntegration* component, HRESULT (COM_CALL IIntegration::*method)(BSTR*),
                       const std::string& name);
  // An ordinary device: started on its first connection, each listed
  // function read, written back and validated, the setup edited, errors
  // asked for, shut down.
  void DriveDevice(IIntegration* c, const CatalogueEntry& entry, const Identity& identity,
                   const Arg& device);
  // Every per-device method once with a hostile instance name.
  void DriveHostileName(IIntegration* c, const CatalogueEntry& entry, const Arg& device);
  // Every text argument of the per-device methods once with each hostile
  // text, for the ordinary device.
  void DriveHostileTexts(IIntegration* c, const Identity& identity, const Arg& device);
  // Every assembly change method for the ordinary device, then with hostile
  // device names and operation arguments.
  void DriveAssemblyChange(IAssemblyChange* a, IIntegration* c, const Arg& device);

 private:
  void CheckBitmap(IIntegration* component, const Exchange& x, std::int32_t number,
                   std::string_view ending, int width, int height, bool toolbar);
  // Checks a per-device reply of the integration interface. `mustSucceed`:
  // the call is one an ordinary device always answers.
  void CheckDeviceReply(IIntegration* component, Exchange& x, const Arg& name, bool mustSucceed);
  // One call of a per-device method with a reply or none.
  template <typename... Args>
  Exchange CallDevice(IIntegration* component, HRESULT (COM_CALL IIntegration::*method)(Args...),
                      const std::string& methodName, const std::string& sent, const auto&... args);
  // One call of an assembly change method of each shape.
  Exchange CallChange(IAssemblyChange* a, HRESULT (COM_CALL IAssemblyChange::*method)(BSTR, BSTR),
                      const char* methodName, const Arg& device, const Arg& argument);
  Exchange CallChangeReply(IAssemblyChange* a,
                           HRESULT (COM_CALL IAssemblyChange::*method)(BSTR, BSTR, BSTR*),
                           const char* methodName, const Arg& device, const Arg& argument);
  Exchange CallChangeList(IAssemblyChange* a,
                          HRESULT (COM_CALL IAssemblyChange::*method)(BSTR, BSTR*),
                          const char* methodName, const Arg& device);
  // A command list reply: at least one command, each of at most 49
  // characters. `c` answers GetLastError after a failure.
  void CheckCommandList(IIntegration* c, Exchange& x, const Arg& device, bool mustSucceed);
  // The reply of IsEmpty, IsFull, HasBarcodeReader (Booleans) or GetBarcode
  // (`tag` "BarcodeId"); null `tag`: a method without reply.
  void CheckChangeReply(IIntegration* c, Exchange& x, const Arg& device, const char* tag);
  // The per-position methods once each, in the order a host uses them.
  void DriveChange(IAssemblyChange* a, IIntegration* c, const Arg& device, const Arg& argument);

  Session& session_;
  std::string module_;
};

}  // namespace integration_check::probe
