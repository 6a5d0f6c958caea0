// SimulatedLabwareRetriever.so: a labware retriever on a TCP connection that
// brings plates from its storage to its deck position and back. Its setup
// names the deck position (deckName, deckPosition), from which the library
// derives the device's deck plate. Its bitmaps are files beside the module.

#include <cstdint>

#include "components/simulated/DeviceModel.h"

namespace simulated {
namespace {

constexpr std::size_t kStorageCapacity = 10;
constexpr const char kPlatePrefix[] = "PL";

DeviceModel Build() {
  DeviceModel m;
  m.key = "LabwareRetriever";
  m.progId = "Simulated.LabwareRetriever";
  m.clsid = {0x7D078037, 0xC632, 0x467F, {0x88, 0x6A, 0xEB, 0xDD, 0x92, 0x46, 0x5C, 0xC8}};
  m.type = "Labware Retriever";
  m.baseName = "Labware Retriever";
  m.shortDisplayName = "Labware Retriever";
  m.longDisplayName = "Simulated Labware Retriever";
  m.connectionType = "TCP";
  m.connections = {"192.168.0.20", "192.168.0.21"};
  m.singleDeckLocation = true;
  m.postErrorAction = true;
  m.errorResponseOptions = true;
  m.setup = {{"deckName", "Deck1", PlainText(32)},
             {"deckPosition", "1", IntegerRange(1, 99)},
             {"speed", "5", IntegerRange(1, 10)}};
  m.functions = {
      {"StorageCount", "", nullptr,
       [](const DeviceState& state) { return std::to_string(state.store.size()); }},
      {"GripForce", "40", IntegerRange(10, 80), nullptr},
  };
  m.commands = {MotionCommand("Initialize"), MotionCommand("Home"),
                RefillCommand("RefillStorage", kPlatePrefix, kStorageCapacity)};
  m.initialise = [](DeviceState& state) { FillStore(state, kPlatePrefix, kStorageCapacity); };

  AssemblyChangeModel ac;
  ac.progId = "Simulated.LabwareRetriever.AssemblyChange";
  ac.clsid = {0x8D67C8DA, 0x221D, 0x4FC4, {0x90, 0xA5, 0x8D, 0x4F, 0xB0, 0x88, 0x29, 0x69}};
  ac.labware = "plate";
  ac.store = "storage";
  ac.storeCapacity = kStorageCapacity;
  ac.idPrefix = kPlatePrefix;
  ac.barcodeReader = false;
  ac.loadCommands = {"Move gripper to storage", "Pick plate from storage",
                     "Move gripper to deck position", "Place plate on deck position"};
  ac.unloadCommands = {"Move gripper to deck position", "Pick plate from deck position",
                       "Move gripper to storage", "Return plate to storage"};
  m.assemblyChange = ac;
  return m;
}

}  // namespace

const DeviceModel& ModuleModel() {
  static const DeviceModel model = Build();
  return model;
}

}  // namespace simulated
