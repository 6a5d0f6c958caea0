// One device operation through the whole library: the device finds its
// proxy, the proxy calls the component through the runtime and reads the
// reply with a parser of its own. The anchor does by hand what cannot be
// avoided: the texts converted to UTF-16, one virtual call, the reply
// converted back and scanned for the value.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bench/Scene.h"
#include "bench/component/BenchIntegration.h"
#include "integration/IIntegration.h"
#include "platform/com/Bstr.h"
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
  // The host must exist before the class lookup, because its setup registers the component that
  // CLSIDFromProgID has to find. The object is created once, outside the timing.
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
  for (auto _ : state) {
    // All three strings are made anew on each pass, so their allocation and release belong to the
    // measured cost.
    platform::com::Bstr name = platform::com::Bstr::FromUtf8(instanceName);
    platform::com::Bstr data = platform::com::Bstr::FromUtf8(controlData);
    platform::com::Bstr reply;
    const HRESULT hr = component->IsControlDataValid(name.get(), data.get(), reply.out());
    const std::string text = reply.ToUtf8();
    bool valid = false;
    const std::string_view view(text);
    const std::size_t open = view.find("<Valid>");
    if (SUCCEEDED(hr) && open != std::string_view::npos) {
      const std::size_t close = view.find("</Valid>", open + 7);
      if (close != std::string_view::npos) {
        // 7 is the length of "<Valid>". For "<Valid>true</Valid>", open is 0 and close is 11, so 4
        // characters from position 7 are compared. A failed call or a missing tag leaves valid
        // false.
        valid = platform::text::EqualsIgnoreCase(
            platform::text::Trim(view.substr(open + 7, close - open - 7)), "true");
      }
    }
    benchmark::DoNotOptimize(valid);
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
