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
#include "sdk/Bitmap.h"
#include "sdk/Setup.h"

namespace simulated {

using integrations::sdk::IntegerRange;
using integrations::sdk::NumberRange;
using integrations::sdk::OneOf;
using integrations::sdk::ParseInteger;
using integrations::sdk::PlainText;
using integrations::sdk::SetupParameter;
using integrations::sdk::Validator;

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
  std::string argument;  // what the argument is, for the "Commands" list; empty: none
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
  // Bitmap resources of the module; numbers 0 and no bytes: the files beside it.
  integrations::sdk::Bitmaps bitmaps;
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

using integrations::sdk::kSetupEditFunction;

// A new labware identifier: `prefix` and the state's next serial number in
// six digits ("TB000001"); the serial number moves on.
std::string MakeLabwareId(DeviceState& state, const std::string& prefix);

// Fills the store of a device never seen before.
void FillStore(DeviceState& state, const std::string& prefix, std::size_t capacity);

}  // namespace simulated
