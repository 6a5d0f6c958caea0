#include "components/text_scanner/counting/CountingScanner.h"

#include <atomic>

#include "components/text_scanner/TextScannerObject.h"
#include "platform/Export.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registry.h"

namespace {

// Atomic because objects may be created and released on different threads.
std::atomic<int> liveObjects{0};

class CountingScanner final : public platform::com::ComObject<ITextScanner, ICallCounter> {
 public:
  // The inner scanner is created directly and not by program identifier, since that name leads to
  // this class once the module is registered and the lookup would end up here again.
  CountingScanner()
      : inner_(platform::com::ComPtr<ITextScanner>::Attach(new text_scanner::CTextScanner())) {
    // Runs after inner_ exists. If creating it throws, neither this line nor the destructor runs,
    // and the count stays right.
    ++liveObjects;
  }
  ~CountingScanner() override { --liveObjects; }

  HRESULT Calls(std::int32_t* count) noexcept override {
    if (count == nullptr) return E_POINTER;
    *count = calls_;
    return S_OK;
  }
  HRESULT LiveObjects(std::int32_t* count) noexcept override {
    if (count == nullptr) return E_POINTER;
    *count = liveObjects;
    return S_OK;
  }
  HRESULT AnswerTagTextWith(HRESULT code) noexcept override {
    if (FAILED(code)) return E_INVALIDARG;
    tagTextCode_ = code;
    return S_OK;
  }
  HRESULT FailAfter(std::int32_t calls, HRESULT code) noexcept override {
    if (!FAILED(code) || calls < 0) return E_INVALIDARG;
    failAfter_ = calls;
    failure_ = code;
    return S_OK;
  }

  HRESULT COM_CALL FindTag(BSTR* a, BSTR* b, std::int32_t* c, std::int32_t* d) noexcept override {
    if (Failing()) return Failure(d);
    return inner_->FindTag(a, b, c, d);
  }
  HRESULT COM_CALL TagCount(BSTR* a, BSTR* b, std::int32_t* c) noexcept override {
    if (Failing()) return Failure(c);
    return inner_->TagCount(a, b, c);
  }
  HRESULT COM_CALL TagName(std::int32_t* a, BSTR* b, BSTR* c) noexcept override {
    if (Failing()) return Failure(c);
    return inner_->TagName(a, b, c);
  }
  HRESULT COM_CALL TagAttribute(std::int32_t* a, BSTR* b, BSTR* c, BSTR* d) noexcept override {
    if (Failing()) return Failure(d);
    return inner_->TagAttribute(a, b, c, d);
  }
  HRESULT COM_CALL FindNextTag(std::int32_t* a, BSTR* b, std::int32_t* c) noexcept override {
    if (Failing()) return Failure(c);
    return inner_->FindNextTag(a, b, c);
  }
  HRESULT COM_CALL TagText(std::int32_t* a, BSTR* b, BSTR* c) noexcept override {
    if (Failing()) return Failure(c);
    const HRESULT hr = inner_->TagText(a, b, c);
    return hr == S_OK ? tagTextCode_ : hr;
  }
  HRESULT COM_CALL FindTagEnd(BSTR* a, BSTR* b, std::int32_t* c,
                              std::int32_t* d) noexcept override {
    if (Failing()) return Failure(d);
    return inner_->FindTagEnd(a, b, c, d);
  }
  HRESULT COM_CALL TagElement(BSTR* a, BSTR* b, std::int32_t c, BSTR* d) noexcept override {
    if (Failing()) return Failure(d);
    return inner_->TagElement(a, b, c, d);
  }
  HRESULT COM_CALL Reserved11() noexcept override { return ++calls_, E_NOTIMPL; }
  HRESULT COM_CALL Reserved13() noexcept override { return ++calls_, E_NOTIMPL; }
  HRESULT COM_CALL Reserved14() noexcept override { return ++calls_, E_NOTIMPL; }
  HRESULT COM_CALL Reserved15() noexcept override { return ++calls_, E_NOTIMPL; }
  HRESULT COM_CALL Reserved16() noexcept override { return ++calls_, E_NOTIMPL; }
  HRESULT COM_CALL Reserved17() noexcept override { return ++calls_, E_NOTIMPL; }
  HRESULT COM_CALL Reserved19() noexcept override { return ++calls_, E_NOTIMPL; }
  HRESULT COM_CALL Reserved20() noexcept override { return ++calls_, E_NOTIMPL; }
  HRESULT COM_CALL Reserved21() noexcept override { return ++calls_, E_NOTIMPL; }
  HRESULT COM_CALL Reserved22() noexcept override { return ++calls_, E_NOTIMPL; }
  HRESULT COM_CALL Reserved23() noexcept override { return ++calls_, E_NOTIMPL; }
  HRESULT COM_CALL Reserved24() noexcept override { return ++calls_, E_NOTIMPL; }
  HRESULT COM_CALL Reserved25() noexcept override { return ++calls_, E_NOTIMPL; }
  HRESULT COM_CALL Reserved26() noexcept override { return ++calls_, E_NOTIMPL; }
  HRESULT COM_CALL Reserved27() noexcept override { return ++calls_, E_NOTIMPL; }
  HRESULT COM_CALL Reserved28() noexcept override { return ++calls_, E_NOTIMPL; }
  HRESULT COM_CALL Reserved29() noexcept override { return ++calls_, E_NOTIMPL; }
  HRESULT COM_CALL Reserved30() noexcept override { return ++calls_, E_NOTIMPL; }
  HRESULT COM_CALL Reserved32() noexcept override { return ++calls_, E_NOTIMPL; }

 private:
  // A failing call's answer: its result emptied, the failure code.
  template <typename T>
  HRESULT Failure(T* result) const {
    if (result != nullptr) *result = T{};
    return failure_;
  }
  // Counts the call; true when it is to fail (FailAfter).
  bool Failing() {
    ++calls_;
    if (failAfter_ < 0) return false;
    if (failAfter_ == 0) return true;
    --failAfter_;
    return false;
  }

  platform::com::ComPtr<ITextScanner> inner_;
  std::int32_t calls_ = 0;
  HRESULT tagTextCode_ = S_OK;
  std::int32_t failAfter_ = -1;  // calls left before failing; -1: never
  HRESULT failure_ = E_FAIL;
};

}  // namespace

COMPONENT_EXPORT HRESULT COM_CALL DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!(clsid == kCountingScannerClsid)) {
    // COM expects a failed request to leave a null pointer behind, so that the caller does not
    // release a stale one.
    if (object != nullptr) *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return platform::com::ClassFactory<CountingScanner>::Get(riid, object);
}

// The address of this function lies within this module, which is how the path of the module itself
// is found.
COMPONENT_EXPORT HRESULT COM_CALL DllRegisterServer() {
  return platform::com::RegisterClassRecord(
      {text_scanner::kTextScannerProgId, kCountingScannerClsid,
       platform::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer))});
}

COMPONENT_EXPORT HRESULT COM_CALL DllUnregisterServer() {
  return platform::com::UnregisterClassRecord(kCountingScannerClsid);
}
