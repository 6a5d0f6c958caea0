#pragma once

// The lasting state of one simulated device (one instance name), and its
// state file.
//
// Every device keeps a small text file in the state directory, replaced
// atomically after every change, so that a device loaded by one host process
// and unloaded by the next behaves like hardware that stayed powered on.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "components/simulated/Outcome.h"

namespace simulated {

// A piece of labware (a tip box, a plate) and the barcode or plate identifier
// that stays with it wherever it goes.
struct Labware {
  std::string id;
  bool preparedToUnload = false;
  friend bool operator==(const Labware&, const Labware&) = default;
};

struct DeviceState {
  bool started = false;
  std::string connection;                       // the connection of the last successful Startup
  std::string setup;                            // the setup text EditSystemSetup last produced
  std::string selectedFunction;                 // the control data function last named
  std::map<std::string, std::string> controls;  // writable control data by function
  std::map<std::string, Labware> positions;     // occupied positions (deck positions, slots)
  std::vector<std::string> store;        // labware inside the device, the next one to leave first
  std::set<std::string> barcodeEnabled;  // positions whose barcode reading is on
  std::int32_t nextSerial = 1;           // the serial number of the next labware made
  Outcome error;                         // the pending failure; code S_OK when there is none

  friend bool operator==(const DeviceState&, const DeviceState&) = default;
};

// The state as the state file holds it: a header line, then one line per
// item, fields separated by tabs; backslash, tab, carriage return and line
// feed inside a field are written as \\, \t, \r and \n.
std::string SerializeState(const DeviceState& state);
// False when `bytes` does not start with the header. Lines of unknown kinds
// are skipped, so that later versions may add kinds.
bool ParseState(std::string_view bytes, DeviceState* state);

// The directory that holds the state files: SIMULATED_INTEGRATIONS_STATE when
// set and not empty, otherwise the "SimulatedState" directory beside the
// component module (the integration directory for an installed component).
std::string StateDirectory();

// The state file of one device: "<directory>/<model key>-<instance>.state",
// with every byte of the instance name outside A-Z, a-z, 0-9, '_' and '-'
// written as %XX, so that no instance name can name another path. False with
// a reason when the instance name is empty or too long for a file name.
bool StateFilePath(const std::string& modelKey, const std::string& instanceName, std::string* path,
                   std::string* reason);

}  // namespace simulated
