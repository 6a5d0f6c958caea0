/*
 * Every entry point works by expanding one list of component classes. A per-class helper does the
 * work for a single class, reading what it needs from ClassOf or BitmapsOf, and a fold over the
 * list combines the outcomes. How the fold combines them differs: lookups stop at the first match,
 * registration stops at the first failure, and removal visits the whole list regardless. The outer
 * templates are noexcept and turn an exception into a return value, so none crosses the exported
 * functions into the host.
 */
#pragma once

// The entry points of a component module, defined by one macro:
//
//   INTEGRATION_MODULE(Shaker)            // or INTEGRATION_MODULE(Shaker, Heater)
//
// placed once, at namespace scope, in one source file of the module. Each
// listed class derives from integrations::sdk::Component and has
//   static integrations::sdk::ClassInfo Class();
// and, when its bitmaps are resources of the module,
//   static integrations::sdk::Bitmaps Bitmaps();
//
// The macro defines the module's exported functions:
//   DllGetClassObject             the class factory of each listed class (and
//                                 of its assembly change class)
//   DllRegisterServer             records every class with the module's path
//   DllUnregisterServer           removes those records
//   DllCanUnloadNow               S_FALSE: a loaded module stays loaded
//   DescribeIntegrationCatalogue  one catalogue entry per listed class
//   IntegrationBitmapResource     the listed classes' bitmaps by number
// Nothing in them is specific to one operating system.

#include <cstdint>
#include <string>
#include <vector>

#include "integration/CatalogueDescription.h"
#include "platform/Export.h"
#include "platform/com/ComponentModule.h"
#include "platform/com/Registry.h"
#include "sdk/Bitmap.h"
#include "sdk/Component.h"

namespace integrations::sdk::module {

// The match is reported apart from the result code, because a matched class can still fail, for
// instance on an interface its factory lacks. That failure must reach the caller instead of the
// search going on.
template <typename T>
HRESULT FactoryFor(REFCLSID clsid, REFIID riid, void** object, bool* matched) noexcept {
  const ClassInfo& info = ClassOf<T>();
  // An empty assemblyChangeProgId means the class has no assembly change, and its
  // assemblyChangeClsid is then not compared at all.
  if (clsid == info.clsid ||
      (!info.assemblyChangeProgId.empty() && clsid == info.assemblyChangeClsid)) {
    *matched = true;
    // Both CLSIDs lead to the same factory, so an object made through either one is the same class
    // T.
    return platform::com::ClassFactory<T>::Get(riid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

template <typename... Classes>
HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object) noexcept {
  // The out pointer is cleared before the search, so a CLSID that nothing matches leaves null
  // behind.
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  try {
    bool matched = false;
    // This stays the answer when no class matches. After the first match the remaining terms of
    // the fold do nothing, so a duplicate CLSID goes to the class listed first.
    HRESULT hr = CLASS_E_CLASSNOTAVAILABLE;
    ((matched ? void() : void(hr = FactoryFor<Classes>(clsid, riid, object, &matched))), ...);
    return hr;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

template <typename T>
HRESULT RegisterOne(const std::string& path) {
  const ClassInfo& info = ClassOf<T>();
  HRESULT hr = platform::com::RegisterClassRecord({info.progId, info.clsid, path});
  // The second record is written only when the first succeeded and the class has an assembly
  // change.
  if (SUCCEEDED(hr) && !info.assemblyChangeProgId.empty()) {
    hr = platform::com::RegisterClassRecord(
        {info.assemblyChangeProgId, info.assemblyChangeClsid, path});
  }
  return hr;
}

template <typename T>
HRESULT UnregisterOne() {
  const ClassInfo& info = ClassOf<T>();
  HRESULT hr = platform::com::UnregisterClassRecord(info.clsid);
  if (!info.assemblyChangeProgId.empty()) {
    // This removal is tried even when the first one failed; the first failure is the code that is
    // returned.
    const HRESULT second = platform::com::UnregisterClassRecord(info.assemblyChangeClsid);
    if (SUCCEEDED(hr)) hr = second;
  }
  return hr;
}

// `anchor` is an address inside the module, for its path.
template <typename... Classes>
HRESULT Register(const void* anchor) noexcept {
  try {
    const std::string path = platform::com::ModulePathOf(anchor);
    // Without a path there is nothing to record, so registration fails before touching any class.
    if (path.empty()) return E_UNEXPECTED;
    // A failure sticks: if the second of three classes fails, the third is not registered and the
    // second's code is returned.
    HRESULT hr = S_OK;
    ((hr = SUCCEEDED(hr) ? RegisterOne<Classes>(path) : hr), ...);
    return hr;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

template <typename... Classes>
HRESULT Unregister() noexcept {
  try {
    HRESULT hr = S_OK;
    ((hr =
          [&] {
            // The removal runs before hr is looked at, so an earlier failure does not keep later
            // classes registered. Results of S_OK, E_FAIL, S_OK give E_FAIL.
            const HRESULT one = UnregisterOne<Classes>();
            return SUCCEEDED(hr) ? one : hr;
          }()),
     ...);
    return hr;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The entry and the two formatted identifiers are locals, so the callback must copy whatever it
// wants to keep after it returns.
template <typename T>
void DescribeOne(IntegrationCatalogueCallback callback, void* context) {
  const ClassInfo& info = ClassOf<T>();
  const std::string integrationIid = platform::com::FormatGuid(IIntegration::kIid);
  const std::string assemblyChangeIid = platform::com::FormatGuid(IAssemblyChange::kIid);
  // Zero initialisation leaves both assembly change pointers null for a class without one, and a
  // callback has to test for that.
  IntegrationCatalogueEntry entry{};
  entry.size = sizeof entry;
  entry.progId = info.progId.c_str();
  entry.iid = integrationIid.c_str();
  if (!info.assemblyChangeProgId.empty()) {
    entry.assemblyChangeProgId = info.assemblyChangeProgId.c_str();
    entry.assemblyChangeIid = assemblyChangeIid.c_str();
  }
  entry.preErrorActionSupported = info.preErrorAction ? 1 : 0;
  entry.postErrorActionSupported = info.postErrorAction ? 1 : 0;
  entry.getErrorResponseOptionsSupported = info.errorResponseOptions ? 1 : 0;
  callback(context, &entry);
}

template <typename... Classes>
std::int32_t Describe(IntegrationCatalogueCallback callback, void* context) noexcept {
  // Counts and failures share one integer: failure codes are negative, so a caller tells them
  // apart by sign.
  if (callback == nullptr) return E_POINTER;
  try {
    (DescribeOne<Classes>(callback, context), ...);
    return static_cast<std::int32_t>(sizeof...(Classes));
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The caller receives a pointer to the stored vector, not a copy, so BitmapsOf must return a
// reference that outlives the call. A matching number with empty bytes counts as not found.
template <typename T>
bool FindBitmap(std::int32_t number, const std::vector<std::uint8_t>** bytes) {
  {
    const Bitmaps& bitmaps = BitmapsOf<T>();
    if (number == bitmaps.smallNumber && !bitmaps.small.empty()) {
      *bytes = &bitmaps.small;
      return true;
    }
    if (number == bitmaps.largeNumber && !bitmaps.large.empty()) {
      *bytes = &bitmaps.large;
      return true;
    }
  }
  return false;
}

template <typename... Classes>
std::int32_t BitmapResource(std::int32_t number, const std::uint8_t** data,
                            std::uint32_t* size) noexcept {
  if (number == 0 || data == nullptr || size == nullptr) return 0;
  try {
    const std::vector<std::uint8_t>* bytes = nullptr;
    // The search ends at the first class that has the number, so bitmap numbers should differ
    // across the listed classes. On a miss, data and size are left untouched.
    if (!(FindBitmap<Classes>(number, &bytes) || ...)) return 0;
    *data = bytes->data();
    *size = static_cast<std::uint32_t>(bytes->size());
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace integrations::sdk::module

// The variadic parameter lets a comma-separated class list pass whole into the template arguments.
// The address of DllRegisterServer lies inside the module being built, which is how Register finds
// that module's path and not the host's.
#define INTEGRATION_MODULE(...)                                                           \
  COMPONENT_EXPORT HRESULT COM_CALL DllGetClassObject(REFCLSID clsid, REFIID riid,        \
                                                      void** object) {                    \
    return ::integrations::sdk::module::GetClassObject<__VA_ARGS__>(clsid, riid, object); \
  }                                                                                       \
  COMPONENT_EXPORT HRESULT COM_CALL DllRegisterServer() {                                 \
    return ::integrations::sdk::module::Register<__VA_ARGS__>(                            \
        reinterpret_cast<const void*>(&DllRegisterServer));                               \
  }                                                                                       \
  COMPONENT_EXPORT HRESULT COM_CALL DllUnregisterServer() {                               \
    return ::integrations::sdk::module::Unregister<__VA_ARGS__>();                        \
  }                                                                                       \
  COMPONENT_EXPORT HRESULT COM_CALL DllCanUnloadNow() { return S_FALSE; }                 \
  COMPONENT_EXPORT std::int32_t DescribeIntegrationCatalogue(                             \
      IntegrationCatalogueCallback callback, void* context) {                             \
    return ::integrations::sdk::module::Describe<__VA_ARGS__>(callback, context);         \
  }                                                                                       \
  COMPONENT_EXPORT std::int32_t IntegrationBitmapResource(                                \
      std::int32_t number, const std::uint8_t** data, std::uint32_t* size) {              \
    return ::integrations::sdk::module::BitmapResource<__VA_ARGS__>(number, data, size);  \
  }                                                                                       \
  static_assert(true, "INTEGRATION_MODULE ends with a semicolon")
