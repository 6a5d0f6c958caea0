#pragma once

// Building blocks for component authors: a reference-counted object that
// implements IUnknown and answers E_NOTIMPL for IDispatch, and a class
// factory. Methods never let an exception out: a component's method that
// throws must catch it itself; these helpers do so for their own work.

#include <atomic>
#include <new>

#include "platform/com/Com.h"

namespace platform::com {

// `Interfaces` are interfaces derived from IDispatch, each with a static
// `kIid`. The first one answers for IUnknown and IDispatch.
template <typename Primary, typename... Others>
class ComObject : public Primary, public Others... {
 public:
  HRESULT COM_CALL QueryInterface(REFIID riid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IUnknown::kIid || riid == IDispatch::kIid || riid == Primary::kIid) {
      *object = static_cast<Primary*>(this);
    } else {
      (void)((riid == Others::kIid ? (*object = static_cast<Others*>(this), true) : false) || ...);
    }
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG COM_CALL AddRef() noexcept override { return ++references_; }
  ULONG COM_CALL Release() noexcept override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT COM_CALL GetTypeInfoCount(std::uint32_t* count) noexcept override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT COM_CALL GetTypeInfo(std::uint32_t, std::uint32_t, void** typeInfo) noexcept override {
    if (typeInfo) *typeInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT COM_CALL GetIDsOfNames(REFIID, OLECHAR**, std::uint32_t, std::uint32_t,
                                 std::int32_t*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT COM_CALL Invoke(std::int32_t, REFIID, std::uint32_t, std::uint16_t, void*, void*, void*,
                          std::uint32_t*) noexcept override {
    return E_NOTIMPL;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// Creates `T` (default-constructed, starting with one reference) and hands
// out the requested interface.
template <typename T>
class ClassFactory final : public IClassFactory {
 public:
  HRESULT COM_CALL QueryInterface(REFIID riid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(riid == IUnknown::kIid) && !(riid == IClassFactory::kIid)) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG COM_CALL AddRef() noexcept override { return ++references_; }
  ULONG COM_CALL Release() noexcept override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT COM_CALL CreateInstance(IUnknown* outer, REFIID riid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    T* created = new (std::nothrow) T();
    if (created == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
  }
  HRESULT COM_CALL LockServer(int) noexcept override { return S_OK; }

  // The usual body of a module's DllGetClassObject for one class.
  static HRESULT Get(REFIID riid, void** object) noexcept {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    auto* factory = new (std::nothrow) ClassFactory<T>();
    if (factory == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, object);
    factory->Release();
    return hr;
  }

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace platform::com
