// A plate sealer written as the author's guide shows a component: its seal
// temperature comes from the device's setup, its state (started, the seals
// made and the temperature of the last) is kept between host processes, and
// it names its commands.

#include <cstdint>
#include <string>

#include "sdk/Component.h"
#include "sdk/Module.h"

namespace {

namespace sdk = integrations::sdk;

struct SealerState {
  bool started = false;
  std::int32_t seals = 0;
  std::string lastTemperature;
  void Keep(sdk::StateFields& f) {
    f.Field("started", started);
    f.Field("seals", seals);
    f.Field("lastTemperature", lastTemperature);
  }
};

class Sealer final : public sdk::Component<Sealer, SealerState> {
 public:
  static sdk::ClassInfo Class() {
    sdk::ClassInfo info;
    info.progId = "Test.PlateSealer";
    info.clsid = {0x7C3E51A0, 0x2B8D, 0x4F16, {0xA4, 0x0E, 0x91, 0x5D, 0x3C, 0x27, 0xB8, 0x60}};
    info.postErrorAction = true;
    return info;
  }
  static sdk::Bitmaps Bitmaps() {
    return {1, sdk::Canvas(sdk::kSmallBitmapWidth, sdk::kSmallBitmapHeight).PackedDib(), 2,
            sdk::Canvas(sdk::kLargeBitmapWidth, sdk::kLargeBitmapHeight).PackedDib()};
  }

  sdk::TypeInfo OnTypeInfo() override {
    return {"Plate Sealer", "Sealer", "Sealer", "Test Plate Sealer", "USB", {"USB0"}};
  }
  std::vector<sdk::SetupParameter> OnSetupParameters() override {
    return {{"Temperature", "170", sdk::IntegerRange(100, 200)}};  // degrees Celsius
  }
  std::vector<std::string> OnFunctionList(Device&) override { return {"LastSeal", "Seals"}; }
  std::vector<sdk::CommandInfo> OnCommands(Device&) override { return {{"Seal", ""}}; }

  sdk::Result OnGetControlData(Device& device, const std::string& function,
                               std::string* data) override {
    if (function == "LastSeal")
      *data = device.state.lastTemperature;
    else if (function == "Seals")
      *data = std::to_string(device.state.seals);
    else
      return Component::OnGetControlData(device, function, data);
    return sdk::Result::Success();
  }
  sdk::Result OnStartup(Device& device, const std::string&, const std::string&,
                        const std::string&) override {
    device.state.started = true;
    return sdk::Result::Success();
  }
  sdk::Result OnRunCommand(Device& device, const std::string* command,
                           const std::string& argument) override {
    if (command == nullptr || *command != "Seal") {
      return Component::OnRunCommand(device, command, argument);
    }
    if (!device.state.started)
      return sdk::Result::Failure(E_FAIL, 1, 1, "the sealer is not started");
    device.state.lastTemperature = sdk::SetupValue(device.setup, "Temperature");
    ++device.state.seals;
    return sdk::Result::Success();
  }
};

}  // namespace

INTEGRATION_MODULE(Sealer);
