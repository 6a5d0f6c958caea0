// One device operation through the whole library: the device finds its
// proxy, the proxy calls the component through the runtime and reads the
// reply with a parser of its own. The anchor does by hand what cannot be
// avoided: the texts converted to UTF-16 and back by hand, one virtual
// call, the reply scanned for the value, the strings allocated and freed
// with the system's own string calls.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bench/Scene.h"
#include "bench/component/BenchIntegration.h"
#include "integration/IIntegration.h"
#include "platform/com/ComPtr.h"
#include "platform/text/Text.h"

namespace {

// Both benchmarks send this same text, so the length to convert is equal on each side.
constexpr char kControlData[] = "<ControlData><Slot>3</Slot><Labware>Plate</Labware></ControlData>";

// Times the call on a device that AddDevice has put into the shared manager. AddDevice fills the
// empty instanceName, and the lookup as well as the removal after the loop depend on that name.
void ProxyRoundTripLibrary(benchmark::State& state) {
  CIntegrationManager* manager = bench::Manager(state);
  if (manager == nullptr) return;
  CIntegration* integration = manager->FindIntegration(bench_integration::Type(0));
  std::string instanceName;
  manager->AddDevice(integration, instanceName);
  CIntegrationDevice* device = manager->FindIntegrationDevice(instanceName);
  const std::string controlData = kControlData;
  // One untimed call must answer true first, because a refusal or an error would time a different
  // path.
  if (device == nullptr || !device->IsControlDataValid(controlData)) {
    state.SkipWithError("IsControlDataValid did not answer true");
    return;
  }
  for (auto _ : state) {
    const bool valid = device->IsControlDataValid(controlData);
    benchmark::DoNotOptimize(valid);
  }
  // Takes the device out again after the timing, since later benchmarks use the same manager.
  manager->RemoveDevice(instanceName);
  bench::NoMessageBoxes(state);
}

void ProxyRoundTripByHand(benchmark::State& state) {
  if (bench::Host(state) == nullptr) return;
  CLSID clsid{};
  platform::com::ComPtr<IIntegration> component;
  const std::u16string progId = platform::text::Utf8ToUtf16(bench_integration::ProgId(0));
  if (FAILED(CLSIDFromProgID(progId.c_str(), &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IIntegration::kIid,
                              component.OutVoid()))) {
    state.SkipWithError("cannot create the benchmark integration");
    return;
  }
  const std::string instanceName = bench_integration::BaseName(0) + "_1";
  const std::string controlData = kControlData;
  // The texts are ASCII: each byte widens to one UTF-16 unit and back. The
  // strings are the system's, allocated and freed with its own calls.
  const auto widen = [](const std::string& text) {
    BSTR out = SysAllocStringLen(nullptr, static_cast<std::uint32_t>(text.size()));
    for (std::size_t i = 0; out != nullptr && i < text.size(); ++i) {
      out[i] = static_cast<unsigned char>(text[i]);
    }
    return out;
  };
  std::string text;
  for (auto _ : state) {
    BSTR name = widen(instanceName);
    BSTR data = widen(controlData);
    BSTR reply = nullptr;
    const HRESULT hr = component->IsControlDataValid(name, data, &reply);
    text.clear();
    for (const OLECHAR* c = reply; c != nullptr && *c != 0; ++c) text += static_cast<char>(*c);
    SysFreeString(reply);
    SysFreeString(data);
    SysFreeString(name);
    bool valid = false;
    const std::string_view view(text);
    const std::size_t open = view.find("<Valid>");
    if (SUCCEEDED(hr) && open != std::string_view::npos) {
      const std::size_t close = view.find("</Valid>", open + 7);
      if (close != std::string_view::npos) {
        std::string_view value = view.substr(open + 7, close - open - 7);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        valid = value.size() == 4 && (value[0] | 0x20) == 't' && (value[1] | 0x20) == 'r' &&
                (value[2] | 0x20) == 'u' && (value[3] | 0x20) == 'e';
      }
    }
    if (!valid) {
      state.SkipWithError("the component's reply by hand is not true");
      break;
    }
  }
}

}  // namespace

BENCHMARK(ProxyRoundTripLibrary)
    ->Name("ProxyRoundTrip/Library")
    ->MinTime(bench::kMicroMinTime)
    ->Repetitions(bench::kMicroRepetitions);
BENCHMARK(ProxyRoundTripByHand)
    ->Name("ProxyRoundTrip/ByHand")
    ->MinTime(bench::kMicroMinTime)
    ->Repetitions(bench::kMicroRepetitions);
