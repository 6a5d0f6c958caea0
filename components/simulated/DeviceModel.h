#pragma once

// What one simulated integration is: its identity and catalogue entry, its
// setup parameters, control data functions and commands, and, for devices
// that change labware, its assembly change side. Each module defines exactly
// one model (ModuleModel); the shared simulator and COM classes act on it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/simulated/DeviceState.h"
#include "components/simulated/Outcome.h"
#include "platform/com/Com.h"

namespace simulated {

// Checks a value: an empty text when it is valid, otherwise why it is not.
using Validator = std::function<std::string(std::string_view value)>;

// A whole decimal number between `low` and `high`.
Validator IntegerRange(std::int32_t low, std::int32_t high);
// A decimal number (fraction allowed) between `low` and `high`.
Validator NumberRange(double low, double high);
// One of `choices`, compared without regard to case.
Validator OneOf(std::vector<std::string> choices);
// A non-empty text of at most `maxLength` bytes without control characters.
Validator PlainText(std::size_t maxLength);

struct SetupParameter {
  std::string key;  // the element name written in the setup text
  std::string defaultValue;
  Validator validate;
};

// A control data function. Writable functions have a validator and keep
// their value in the device state; read-only ones compute it.
struct ControlFunction {
  std::string name;
  std::string defaultValue;                             // writable only
  Validator validate;                                   // null: read-only
  std::function<std::string(const DeviceState&)> read;  // read-only only
};

// A RunCommand command: the first command text names it, the second is its
// argument. Commands move hardware, so the device must be started.
struct Command {
  std::string name;
  std::function<Outcome(DeviceState& state, const std::string& instance,
                        const std::string& argument)>
      run;
};

// A command that only moves the mechanics (Initialize, Home): it succeeds.
Command MotionCommand(std::string name);
// A command that fills the device's store up to `capacity` with new labware
// (identifiers with `prefix`).
Command RefillCommand(std::string name, std::string prefix, std::size_t capacity);

struct AssemblyChangeModel {
  std::string progId;
  CLSID clsid{};
  std::string labware;  // what moves, e.g. "tip box"
  std::string store;    // where the device keeps it, e.g. "magazine"
  std::size_t storeCapacity = 0;
  std::string idPrefix;  // labware identifiers: prefix and a six-digit serial
  bool barcodeReader = false;
  std::vector<std::string> loadCommands;  // each under 50 characters
  std::vector<std::string> unloadCommands;
};

struct DeviceModel {
  std::string key;  // names the state files, e.g. "PlateHotel"
  std::string progId;
  CLSID clsid{};
  std::string type;
  std::string baseName;
  std::string shortDisplayName;
  std::string longDisplayName;
  std::string connectionType;
  std::vector<std::string> connections;  // the ConnectionList reply
  bool onlyListedConnections = false;    // Startup refuses any other connection
  std::int32_t smallIcon = 0;            // bitmap resource numbers; 0: files beside the module
  std::int32_t largeIcon = 0;
  bool systemSetupDialog = false;
  bool singleDeckLocation = false;
  bool preErrorAction = false;
  bool postErrorAction = false;
  bool errorResponseOptions = false;
  std::vector<SetupParameter> setup;
  std::vector<ControlFunction> functions;  // "SetupEdit" follows them
  std::vector<Command> commands;
  std::function<void(DeviceState&)> initialise;  // a device never seen before
  std::optional<AssemblyChangeModel> assemblyChange;
};

// The model of the module this code is linked into; each module defines it.
const DeviceModel& ModuleModel();

// The name of the control data function that queues setup edits.
inline constexpr std::string_view kSetupEditFunction = "SetupEdit";

// A new labware identifier: `prefix` and the state's next serial number in
// six digits ("TB000001"); the serial number moves on.
std::string MakeLabwareId(DeviceState& state, const std::string& prefix);

// Fills the store of a device never seen before.
void FillStore(DeviceState& state, const std::string& prefix, std::size_t capacity);

// Reads a whole decimal number; false for anything else.
bool ParseInteger(std::string_view text, std::int32_t* value);

}  // namespace simulated
