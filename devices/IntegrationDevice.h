#pragma once

// CIntegrationDevice: one configured device, an instance of an installed
// integration known by its unique instance name. It holds nine texts and
// forwards its operations to its integration's proxy, which it looks up
// afresh through the manager on every call. The manager owns every device it
// lists; the host never deletes one.
//
// Not thread-safe: all calls come from one thread, the host's user-interface
// thread, as the manager's do.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Export.h"
#include "platform/com/Com.h"
#include "support/SortStringArray.h"

class CIntegration;
class CIntegrationManager;
class IIntegrationRegistry;

// A device's display name, held in the device itself up to kInline bytes
// (longer ones on the heap), so that the device list, which names every
// device anew, writes each name where the device already is instead of
// allocating a string per device wherever the heap has room.
class CDisplayName final {
 public:
  CDisplayName() = default;
  CDisplayName(const CDisplayName& other) { Assign(other.View()); }
  CDisplayName& operator=(const CDisplayName& other) {
    if (this != &other) Assign(other.View());
    return *this;
  }
  CDisplayName& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }

  std::string_view View() const {
    return heap_ ? std::string_view(*heap_) : std::string_view(inline_, size_);
  }
  std::string Text() const { return std::string(View()); }
  // Sets the name to `base`, a blank and `suffix`.
  void AssignNumbered(std::string_view base, std::string_view suffix) {
    const std::size_t length = base.size() + 1 + suffix.size();
    if (length > kInline) {
      std::string joined;
      joined.reserve(length);
      joined.append(base).append(1, ' ').append(suffix);
      Assign(joined);
      return;
    }
    heap_.reset();
    Copy(inline_, base);
    inline_[base.size()] = ' ';
    Copy(inline_ + base.size() + 1, suffix);
    size_ = static_cast<std::uint8_t>(length);
  }

 private:
  static constexpr std::size_t kInline = 47;
  void Assign(std::string_view text) {
    if (text.size() > kInline) {
      if (heap_) {
        heap_->assign(text.data(), text.size());
      } else {
        heap_ = std::make_unique<std::string>(text);
      }
      size_ = 0;
      return;
    }
    heap_.reset();
    Copy(inline_, text);
    size_ = static_cast<std::uint8_t>(text.size());
  }
  static void Copy(char* to, std::string_view text) {
    if (!text.empty()) std::memmove(to, text.data(), text.size());
  }

  std::unique_ptr<std::string> heap_;
  std::uint8_t size_ = 0;
  char inline_[kInline];
};

class INTEGRATIONS_API CIntegrationDevice {
 public:
  // All nine fields empty.
  CIntegrationDevice() = default;
  // Copies connection, deck plate (through source->GetDeckPlate()), instance
  // name, name, integration type and both display names; setup info and
  // previous setup info stay empty.
  explicit CIntegrationDevice(CIntegrationDevice* source);
  CIntegrationDevice(const CIntegrationDevice&) = default;
  CIntegrationDevice& operator=(const CIntegrationDevice&) = default;
  virtual ~CIntegrationDevice() = default;

  std::string GetName() const { return m_name; }
  std::string GetInstanceName() const { return m_instanceName; }
  std::string GetShortDisplayName() const { return m_shortDisplayName.Text(); }
  std::string GetLongDisplayName() const { return m_longDisplayName.Text(); }
  std::string GetConnection() const { return m_connection; }
  std::string GetIntegrationType() const { return m_integrationType; }
  std::string GetSetupInfo() const { return m_setupInfo; }

  void SetShortDisplayName(const std::string& name) { m_shortDisplayName = name; }
  void SetLongDisplayName(const std::string& name) { m_longDisplayName = name; }
  void SetDeckPlate(const std::string& deckPlate) { m_deckPlate = deckPlate; }
  void SetConnection(const std::string& connection) { m_connection = connection; }

  // For the exact type "Labware Retriever" with a setup, re-derives and stores
  // deckName[deckPosition] from the setup first; returns the deck plate.
  std::string GetDeckPlate();
  // Keeps the current setup as the previous one while enhanced security is
  // on, then stores `setupInfo`. A setup that closes an element it did not
  // open or leaves one open is refused with a message; the setup stays.
  void SetSetupInfo(const std::string& setupInfo);

  // Forwarded operations. When the device's integration cannot be found they
  // call nothing and answer E_POINTER, false, 0 or an empty text.
  HRESULT RunCommand(const char* firstCommand, const char* secondCommand);
  // Passes the device's connection between the two start texts.
  HRESULT Startup(const std::string& firstStartText, const std::string& secondStartText);
  HRESULT Shutdown();
  // Warns before editing the two special instances; on a result of exactly 0
  // moves the setup history and stores the new setup. A new setup that
  // SetSetupInfo would refuse is refused the same way, with E_INVALIDARG.
  HRESULT EditSystemSetup(std::string& setup);
  std::string GetLastError();
  std::int32_t GetErrorAction();
  HRESULT SetControlData(const std::string& functionName, const std::string& controlData);
  HRESULT GetControlData(const std::string& functionName, std::string& controlData);
  HRESULT GetFunctionList(CStringArray& functions);
  bool IsControlDataValid(const std::string& controlData);

  // Where the device finds its integration's proxy: the manager gives each
  // device it keeps its registry (integration/IntegrationRegistry.h), and
  // copies keep it; a device without one asks the default registry. Not
  // owned.
  void SetIntegrationRegistry(IIntegrationRegistry* registry) { m_registry = registry; }

 protected:
  // The registry the device was given, else the default one.
  IIntegrationRegistry& IntegrationRegistry() const;
  // For the manager only (a friend): identity of the device.
  void SetName(const std::string& name) { m_name = name; }
  void SetInstanceName(const std::string& instanceName) { m_instanceName = instanceName; }
  void SetIntegrationType(const std::string& type) { m_integrationType = type; }

 private:
  friend class CIntegrationManager;

  // The proxy registered under the device's integration type, or null.
  CIntegration* GetIntegration() const;

  IIntegrationRegistry* m_registry = nullptr;
  std::string m_name;
  std::string m_instanceName;
  CDisplayName m_shortDisplayName;
  CDisplayName m_longDisplayName;
  std::string m_deckPlate;
  std::string m_connection;
  std::string m_integrationType;
  std::string m_setupInfo;
  std::string m_previousSetupInfo;
  // Where the last load read the device: the position of its Device
  // element in the load's text and its entry number (0 for a device that no
  // load read), so that an entry a later one of the same instance name
  // displaces can be told about.
  std::int32_t m_loadPosition = 0;
  int m_loadEntry = 0;
};
