#pragma once

// CIntegration: the library's proxy for one installed integration component
// type. It creates the component, reads and keeps its identity, connections,
// bitmaps and capability flags, and forwards device and assembly change
// operations to it, validating result codes and replies and telling the
// operator about failures in alert boxes. No operation throws.
//
// The manager owns every proxy (CIntegrationManager); the host never deletes
// one.
//
// Not thread-safe: all calls come from one thread, the host's user-interface
// thread, as the manager's do.

#include <cstdint>
#include <functional>
#include <string>

#include "integration/IAssemblyChange.h"
#include "integration/IIntegration.h"
#include "platform/Export.h"
#include "platform/com/ComPtr.h"
#include "platform/gdi/BitmapHandle.h"
#include "support/SortStringArray.h"

class CIntegrationManager;
class IIntegrationRegistry;

class INTEGRATIONS_API CIntegration {
 public:
  enum BitmapType { SmallBitmap = 0, LargeBitmap = 1 };

  // Creates the component from `progId` and `iid`, reads its type information
  // and icons. `success` is always written: true when the integration is
  // usable. `dllPath` without a separator is looked for in the integration
  // directory. Failures show their own alert boxes (none for a missing file).
  CIntegration(const std::string& progId, const std::string& iid, const std::string& dllPath,
               bool& success);
  // The same for a proxy that asks `registry` (kept, not owned; it must
  // outlive the proxy) for the other integrations, the integration directory
  // and the catalogue; the manager passes its own. The constructor above
  // uses the default registry (integration/IntegrationRegistry.h).
  CIntegration(const std::string& progId, const std::string& iid, const std::string& dllPath,
               bool& success, IIntegrationRegistry* registry);
  virtual ~CIntegration();
  CIntegration(const CIntegration&) = delete;
  CIntegration& operator=(const CIntegration&) = delete;

  // --- Identity and record -------------------------------------------------
  std::string GetType() const { return m_type; }
  std::string GetName() const { return m_type; }  // the same text as GetType
  std::string GetBaseName() const { return m_baseName; }
  std::string GetShortDisplayName() const { return m_shortDisplayName; }
  std::string GetLongDisplayName() const { return m_longDisplayName; }
  // The integration directory, a separator, then the component file name;
  // built on every call. A name that holds a separator stands as it is: it is
  // the file that the construction's existence test found.
  std::string GetPath() const;
  // Empties `connections`, then fills it with the connection list in order.
  void GetConnectionList(CStringArray& connections) const;
  // The trimmed <ConnectionType> of the type information.
  std::string GetConnectionType() const { return m_connectionType; }

  void EnablePreErrorAction(bool enable) { m_preErrorAction = enable; }
  void EnablePostErrorAction(bool enable) { m_postErrorAction = enable; }
  void SetSupportsGetErrorResponseOptions(bool supported) {
    m_supportsErrorResponseOptions = supported;
  }
  bool SupportsPreErrorAction() const { return m_preErrorAction; }
  bool SupportsPostErrorAction() const { return m_postErrorAction; }
  bool SupportsGetErrorResponseOptions() const { return m_supportsErrorResponseOptions; }

  // --- Construction and capabilities ----------------------------------------
  // Creates the assembly change interface from its own program and interface
  // identifiers. True when the proxy now holds it.
  bool CreateAssemblyChangeDeviceInterface(const std::string& progId, const std::string& iid);
  // Reads and validates the type information. 1 on failure (after one alert
  // box), otherwise the component's result code.
  HRESULT GetTypeInfo();
  // Ask the component on every call; false after any failure (one alert box).
  bool HasSystemSetupDialog();
  bool HasSingleDeckLocation();
  // False without asking when no assembly change interface is held;
  // otherwise HasSingleDeckLocation().
  bool SupportsAssemblyChange();

  // --- Component process -------------------------------------------------------
  // True when the component runs in a process of its own (its module is
  // isolated), false when it runs in the host's.
  bool IsIsolated() const;
  // Told each failure of a component process (a crash, an exit, a call that
  // did not answer), with the text that the device's GetLastError answers
  // for it. Called on the thread whose call failed; an empty handler removes
  // it.
  static void SetComponentProcessEventHandler(std::function<void(const std::string&)> handler);

  // --- Bitmaps ----------------------------------------------------------------
  // The stored bitmap of that size, or one loaded anew from the component's
  // resources (non-zero number) or from the bitmap file beside it (number 0).
  // Null when it cannot be loaded. The handle is shared: holding it is safe
  // whoever stored it.
  platform::gdi::BitmapHandle GetBitmapHandle(int type);

  // --- Device operations (instance name first) --------------------------------
  // Empties `controlName` first. 1 when the call failed.
  HRESULT GetActiveXControl(const std::string& instanceName, std::string& controlName,
                            bool& clipChildren);
  // Null command texts go to the component as null BSTRs.
  HRESULT RunCommand(const std::string& instanceName, const char* firstCommand,
                     const char* secondCommand);
  HRESULT Startup(const std::string& instanceName, const std::string& firstStartText,
                  const std::string& connection, const std::string& secondStartText);
  HRESULT Shutdown(const std::string& instanceName);
  // On success the component's new setup text replaces `setup`. 1 when the
  // call failed (setup untouched).
  HRESULT EditSystemSetup(const std::string& instanceName, std::string& setup);
  // The component's error text, or a text naming the failure.
  std::string GetLastError(const std::string& instanceName);
  // 0 on any failure.
  std::int32_t GetErrorAction(const std::string& instanceName);
  HRESULT SetControlData(const std::string& instanceName, const std::string& functionName,
                         const std::string& controlData);
  // A non-empty answer replaces `controlData`.
  HRESULT GetControlData(const std::string& instanceName, const std::string& functionName,
                         std::string& controlData);
  HRESULT GetFunctionList(const std::string& instanceName, CStringArray& functions);
  // False on any failure.
  bool IsControlDataValid(const std::string& instanceName, const std::string& controlData);
  // 0 without calling the component when the catalogue says it is unsupported.
  std::int32_t GetErrorResponseOptions(const std::string& instanceName);

  // --- Assembly change operations (device name first) -------------------------
  // Without an assembly change interface these call nothing and answer
  // E_POINTER (code-returning operations) or false.
  HRESULT GetLoadCommandList(const std::string& deviceName, CStringArray& commands);
  HRESULT GetUnloadCommandList(const std::string& deviceName, CStringArray& commands);
  bool HasBarcodeReader(const std::string& deviceName);
  bool IsEmpty(const std::string& deviceName, const std::string& argument);
  bool IsFull(const std::string& deviceName, const std::string& argument);
  HRESULT GetBarcode(const std::string& deviceName, const std::string& argument,
                     std::string& barcode);
  HRESULT LoadFromDevice(const std::string& deviceName, const std::string& argument);
  HRESULT UnloadToDevice(const std::string& deviceName, const std::string& argument);
  HRESULT PrepareToUnload(const std::string& deviceName, const std::string& argument);
  HRESULT EnableBarcode(const std::string& deviceName, const std::string& argument);
  HRESULT SetEmpty(const std::string& deviceName, const std::string& argument);
  HRESULT SetNotEmpty(const std::string& deviceName, const std::string& argument);

 protected:
  // Reads the icon numbers and loads both bitmaps. 1 on failure.
  HRESULT GetIcons();
  void SetPath(const std::string& componentFileName) { m_componentFileName = componentFileName; }

 private:
  friend class CIntegrationManager;

  // Creates the component and stores the requested interface in `*place`
  // (laid out as IAssemblyChange when `assemblyChange`, else IIntegration).
  // On failure shows one alert box, leaves `*place` null and returns false.
  bool CoCreateInstance(const std::string& progId, const std::string& iid, bool assemblyChange,
                        IUnknown** place);

  IIntegrationRegistry& Registry() const;

  IIntegrationRegistry* m_registry = nullptr;  // null: the default registry
  std::string m_type;
  std::string m_baseName;
  std::string m_componentFileName;
  CStringArray m_connectionList;
  std::string m_connectionType;
  std::string m_shortDisplayName;
  std::string m_longDisplayName;
  std::int32_t m_smallBitmapNumber = 0;
  std::int32_t m_largeBitmapNumber = 0;
  platform::gdi::BitmapHandle m_smallBitmap;
  platform::gdi::BitmapHandle m_largeBitmap;
  platform::com::ComPtr<IIntegration> m_integration;
  platform::com::ComPtr<IAssemblyChange> m_assemblyChange;
  bool m_preErrorAction = false;
  bool m_postErrorAction = false;
  bool m_supportsErrorResponseOptions = false;
};
