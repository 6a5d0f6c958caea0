/*
 * Builds commands and labware for the models: MakeLabwareId takes serials from the device state,
 * and FillStore repeats it until the store is full.
 */
#include "components/simulated/DeviceModel.h"

#include <fmt/format.h>

namespace simulated {

std::string MakeLabwareId(DeviceState& state, const std::string& prefix) {
  // Six digits are a minimum width: serial 7 gives "PL000007", while 1000000 takes seven digits.
  return fmt::format("{}{:06d}", prefix, state.nextSerial++);
}

// Existing labware stays in front and a store already at capacity is left alone.
void FillStore(DeviceState& state, const std::string& prefix, std::size_t capacity) {
  while (state.store.size() < capacity) state.store.push_back(MakeLabwareId(state, prefix));
}

Command MotionCommand(std::string name) {
  return {std::move(name),
          [](DeviceState&, const std::string&, const std::string&) { return Outcome::Success(); },
          ""};
}

Command RefillCommand(std::string name, std::string prefix, std::size_t capacity) {
  return {std::move(name),
          [prefix = std::move(prefix), capacity](DeviceState& state, const std::string&,
                                                 const std::string&) {
            FillStore(state, prefix, capacity);
            return Outcome::Success();
          },
          ""};
}

}  // namespace simulated
