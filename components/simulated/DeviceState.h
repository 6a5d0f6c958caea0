#pragma once

// The lasting state of one simulated device (one instance name). The SDK
// keeps it in the device's state file with its setup and pending error
// (sdk/State.h), so that a device loaded by one host process and unloaded by
// the next behaves like hardware that stayed powered on.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sdk/State.h"

namespace simulated {

// A piece of labware (a tip box, a plate) and the barcode or plate identifier
// that stays with it wherever it goes.
struct Labware {
  std::string id;
  bool preparedToUnload = false;
  friend bool operator==(const Labware&, const Labware&) = default;

  void Keep(integrations::sdk::StateFields& fields) {
    fields.Field("id", id);
    fields.Field("prepared", preparedToUnload);
  }
};

struct DeviceState {
  bool started = false;
  std::string connection;                       // the connection of the last successful Startup
  std::string selectedFunction;                 // the control data function last named
  std::map<std::string, std::string> controls;  // writable control data by function
  std::map<std::string, Labware> positions;     // occupied positions (deck positions, slots)
  std::vector<std::string> store;        // labware inside the device, the next one to leave first
  std::set<std::string> barcodeEnabled;  // positions whose barcode reading is on
  std::int32_t nextSerial = 1;           // the serial number of the next labware made

  friend bool operator==(const DeviceState&, const DeviceState&) = default;

  void Keep(integrations::sdk::StateFields& fields) {
    fields.Field("started", started);
    fields.Field("connection", connection);
    fields.Field("function", selectedFunction);
    fields.Field("serial", nextSerial);
    fields.Field("control", controls);
    fields.Field("position", positions);
    fields.Field("store", store);
    fields.Field("barcode", barcodeEnabled);
  }
};

// The directory that holds the state files: SIMULATED_INTEGRATIONS_STATE when
// set and not empty, otherwise the "SimulatedState" directory beside the
// component module (the integration directory for an installed component).
std::string StateDirectory();

}  // namespace simulated
