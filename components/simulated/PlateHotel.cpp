// SimulatedPlateHotel.so: a plate hotel on a serial connection, with twenty
// slots that hold plates, a temperature set-point, a setup dialog and its
// bitmaps as resources in the module.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "components/simulated/Bitmaps.h"
#include "components/simulated/DeviceModel.h"

namespace simulated {
namespace {

constexpr std::int32_t kSlotCount = 20;
constexpr std::int32_t kSmallBitmapResource = 101;
constexpr std::int32_t kLargeBitmapResource = 102;

// The slot a command names, as the position key of the state.
Outcome ReadSlot(const std::string& instance, const std::string& command,
                 const std::string& argument, std::string* slot) {
  // The key is rebuilt from the parsed number, so it has the same form that OccupiedSlots looks
  // up. On failure *slot stays untouched, and callers must check the outcome before using it.
  std::int32_t number = 0;
  if (!ParseInteger(argument, &number) || number < 1 || number > kSlotCount) {
    return InvalidRequest(
        fmt::format("RunCommand for '{}' failed: {} needs a slot number from 1 to {}, not '{}'",
                    instance, command, kSlotCount, argument));
  }
  *slot = std::to_string(number);
  return Outcome::Success();
}

// The argument hint of the commands that name a slot.
std::string SlotHint() { return fmt::format("slot, 1 to {}", kSlotCount); }

// Only the slot number is checked: the slot read is dropped, the state does not change, and moving
// to an empty slot succeeds.
Command MoveToSlot() {
  return {"MoveToSlot",
          [](DeviceState&, const std::string& instance, const std::string& argument) {
            std::string slot;
            return ReadSlot(instance, "MoveToSlot", argument, &slot);
          },
          SlotHint()};
}

Command StorePlate() {
  return {"StorePlate",
          [](DeviceState& state, const std::string& instance, const std::string& argument) {
            std::string slot;
            Outcome read = ReadSlot(instance, "StorePlate", argument, &slot);
            if (read.Failed()) return read;
            // Looked up with find, because operator[] would create an entry and make an empty slot
            // count as occupied.
            const auto held = state.positions.find(slot);
            if (held != state.positions.end()) {
              return Outcome::Failure(
                  kPositionFull, kSkip, kRetryOption | kSkipOption | kAbortOption,
                  fmt::format("StorePlate for '{}' failed: slot {} already holds the plate {}",
                              instance, slot, held->second.id));
            }
            // The serial number is used up only here, after both checks, so a refused request
            // leaves no gap. With nextSerial at 1 the plate becomes "HP000001" and the next one
            // "HP000002".
            state.positions[slot] = Labware{MakeLabwareId(state, "HP"), false};
            return Outcome::Success();
          },
          SlotHint()};
}

Command RetrievePlate() {
  return {
      "RetrievePlate",
      [](DeviceState& state, const std::string& instance, const std::string& argument) {
        std::string slot;
        Outcome read = ReadSlot(instance, "RetrievePlate", argument, &slot);
        if (read.Failed()) return read;
        // One call both tests and empties the slot: erase returns the number of entries removed,
        // so 0 means there was no plate. The identifier goes with the entry; a plate stored there
        // later gets a new one.
        if (state.positions.erase(slot) == 0) {
          return Outcome::Failure(
              kPositionEmpty, kSkip, kSkipOption | kAbortOption,
              fmt::format("RetrievePlate for '{}' failed: slot {} holds no plate", instance, slot));
        }
        return Outcome::Success();
      },
      SlotHint()};
}

std::string OccupiedSlots(const DeviceState& state) {
  std::vector<std::int32_t> slots;
  // Counting through the numbers gives numeric order. The map sorts its keys as text, with "10"
  // before "2"; plates in slots 2 and 10 are reported as "2,10".
  for (std::int32_t slot = 1; slot <= kSlotCount; ++slot) {
    if (state.positions.count(std::to_string(slot)) != 0) slots.push_back(slot);
  }
  return slots.empty() ? "none" : fmt::format("{}", fmt::join(slots, ","));
}

DeviceModel Build() {
  DeviceModel m;
  m.key = "PlateHotel";
  m.progId = "Simulated.PlateHotel";
  m.clsid = {0x3EB7FFB6, 0x4BFA, 0x4B37, {0xA3, 0x31, 0x42, 0xBD, 0xA8, 0x41, 0x37, 0x7B}};
  m.type = "Plate Hotel";
  m.baseName = "Hotel";
  m.shortDisplayName = "Plate Hotel";
  m.longDisplayName = "Simulated Plate Hotel";
  m.connectionType = "Serial";
  // Each resource number is followed by its own picture, small first. PackedDib leaves out the
  // file header, as a bitmap resource requires.
  m.bitmaps = {kSmallBitmapResource, PackedDib(Picture::kPlateHotel, PictureSize::kSmall),
               kLargeBitmapResource, PackedDib(Picture::kPlateHotel, PictureSize::kLarge)};
  m.systemSetupDialog = true;
  m.singleDeckLocation = false;
  m.postErrorAction = true;
  m.setup = {{"Speed", "5", IntegerRange(1, 10)}, {"Temperature", "22", NumberRange(4, 40)}};
  // A null validator marks a function as read-only, and its value is computed from the state at
  // each read. Temperature has the same default and range as the setup parameter above, but is a
  // separate entry.
  m.functions = {
      {"Temperature", "22", NumberRange(4, 40), nullptr},
      {"SlotCount", "", nullptr, [](const DeviceState&) { return std::to_string(kSlotCount); }},
      {"OccupiedSlots", "", nullptr, OccupiedSlots},
  };
  m.commands = {MotionCommand("Initialize"), MoveToSlot(), StorePlate(), RetrievePlate()};

  // Neither initialise nor assemblyChange is set: a new hotel starts without plates, and
  // SimulatedComponent::Class reports no assembly change class.
  return m;
}

}  // namespace

const DeviceModel& ModuleModel() {
  // Built once, at the first call, and kept from then on, so the returned reference stays valid
  // for callers that hold it.
  static const DeviceModel model = Build();
  return model;
}

}  // namespace simulated
