// A plate shaker: control data, a setup parameter, a command, lasting state, two bitmaps.

#include <map>
#include <string>

#include "sdk/Component.h"
#include "sdk/Module.h"

namespace {

namespace sdk = integrations::sdk;

// What a later host process needs to carry on: whether the shaker was started, and the control
// data set so far.
struct ShakerState {
  bool started = false;
  std::map<std::string, std::string> values;  // by control data function
  void Keep(sdk::StateFields& f) {
    f.Field("started", started);
    f.Field("values", values);
  }
};

class Shaker final : public sdk::Component<Shaker, ShakerState> {
 public:
  static sdk::ClassInfo Class() {
    sdk::ClassInfo info;
    info.progId = "Example.Shaker";
    info.clsid = {0x5A1C0D2E, 0x81F3, 0x4B6A, {0x9C, 0x20, 0x3E, 0x7D, 0x11, 0x4F, 0x60, 0xA5}};
    info.postErrorAction = true;
    return info;
  }
  static sdk::Bitmaps Bitmaps() {
    return {1, Picture(sdk::kSmallBitmapWidth, sdk::kSmallBitmapHeight), 2,
            Picture(sdk::kLargeBitmapWidth, sdk::kLargeBitmapHeight)};
  }

  sdk::TypeInfo OnTypeInfo() override {
    return {"Plate Shaker", "Shaker", "Shaker", "Example Plate Shaker", "USB", {"USB0"}};
  }
  std::vector<sdk::SetupParameter> OnSetupParameters() override {
    return {{"Orbit", "3", sdk::IntegerRange(1, 6)}};  // millimetres
  }
  // These names must match the ones Check knows, because setting and getting go by Check.
  std::vector<std::string> OnFunctionList(Device&) override { return {"Speed", "Duration"}; }
  std::vector<sdk::CommandInfo> OnCommands(Device&) override { return {{"Shake", ""}}; }
  // A value is stored after it passes its range. Speed "3001" is refused with the reason and the
  // earlier value stays.
  sdk::Result OnSetControlData(Device& device, const std::string& function,
                               const std::string& data) override {
    const sdk::Validator check = Check(function);
    if (!check) return Component::OnSetControlData(device, function, data);  // SetupEdit
    // The validator returns an empty text for a good value and the reason for a bad one.
    if (const std::string reason = check(data); !reason.empty()) {
      return sdk::Result::InvalidRequest(function + ": " + reason);
    }
    device.state.values[function] = data;
    return sdk::Result::Success();
  }
  // A function that was not set yet reads as "0".
  sdk::Result OnGetControlData(Device& device, const std::string& function,
                               std::string* data) override {
    if (!Check(function)) return Component::OnGetControlData(device, function, data);
    const auto value = device.state.values.find(function);
    *data = value != device.state.values.end() ? value->second : "0";
    return sdk::Result::Success();
  }
  sdk::Result OnStartup(Device& device, const std::string&, const std::string& connection,
                        const std::string&) override {
    if (connection != "USB0") return Fail("no shaker answers on '" + connection + "'");
    device.state.started = true;
    return sdk::Result::Success();
  }
  // Clears just the flag; Speed and Duration keep their values for the next start.
  sdk::Result OnShutdown(Device& device) override {
    device.state.started = false;
    return sdk::Result::Success();
  }
  // Shake succeeds when the kept flag says started, which may have been set by an earlier process.
  // Null and other commands go to the base class.
  sdk::Result OnRunCommand(Device& device, const std::string* command,
                           const std::string& argument) override {
    if (command == nullptr || *command != "Shake") {
      return Component::OnRunCommand(device, command, argument);
    }
    return device.state.started ? sdk::Result::Success() : Fail("the shaker is not started");
  }

 private:
  // Gives startup and command failures the same retry action and option.
  static sdk::Result Fail(std::string text) {
    return sdk::Result::Failure(E_FAIL, /*action: retry*/ 1, /*options: retry*/ 1, std::move(text));
  }
  // Serves two purposes: it supplies the range for a value, and its null result tells callers that
  // the function is not the shaker's own and belongs to the base class.
  static sdk::Validator Check(const std::string& function) {
    if (function == "Speed") return sdk::IntegerRange(0, 3000);     // rpm
    if (function == "Duration") return sdk::IntegerRange(0, 3600);  // seconds
    return nullptr;
  }
  // A grey platform carrying a blue plate, on the transparent background.
  static std::vector<std::uint8_t> Picture(int width, int height) {
    sdk::Canvas canvas(width, height);
    canvas.Fill(1, height * 2 / 3, width - 1, height - 1, {90, 90, 100});
    canvas.Fill(3, height / 3, width - 3, height * 2 / 3, {40, 150, 220});
    return canvas.PackedDib();
  }
};

}  // namespace

INTEGRATION_MODULE(Shaker);
