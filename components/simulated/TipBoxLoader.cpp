// SimulatedTipBoxLoader.so: a tip box loader with a barcode reader. Its
// magazine holds eight tip boxes, each with its barcode; loading puts the top
// box on a deck position, unloading returns it with its barcode. Its bitmaps
// are files beside the module.

#include <cstdint>

#include "components/simulated/DeviceModel.h"

namespace simulated {
namespace {

constexpr std::size_t kMagazineCapacity = 8;
constexpr const char kBarcodePrefix[] = "TB";

DeviceModel Build() {
  DeviceModel m;
  m.key = "TipBoxLoader";
  m.progId = "Simulated.TipBoxLoader";
  m.clsid = {0x79EE58CE, 0xA1B8, 0x4CE3, {0x87, 0xED, 0x6B, 0x87, 0xC6, 0xC9, 0xAB, 0x0A}};
  m.type = "Tip Box Loader";
  m.baseName = "Tip Box Loader";
  m.shortDisplayName = "Tip Box Loader";
  m.longDisplayName = "Simulated Tip Box Loader";
  m.connectionType = "USB";
  m.connections = {"USB0", "USB1"};
  m.onlyListedConnections = true;
  m.singleDeckLocation = true;
  m.preErrorAction = true;
  m.postErrorAction = true;
  m.errorResponseOptions = true;
  m.setup = {{"Speed", "5", IntegerRange(1, 10)}, {"Retries", "2", IntegerRange(0, 5)}};
  m.functions = {
      {"MagazineCount", "", nullptr,
       [](const DeviceState& state) { return std::to_string(state.store.size()); }},
      {"BarcodeSymbology", "Code128", OneOf({"Code128", "Code39", "DataMatrix"}), nullptr},
  };
  m.commands = {MotionCommand("Initialize"), MotionCommand("Home"),
                RefillCommand("RefillMagazine", kBarcodePrefix, kMagazineCapacity)};
  m.initialise = [](DeviceState& state) { FillStore(state, kBarcodePrefix, kMagazineCapacity); };

  AssemblyChangeModel ac;
  ac.progId = "Simulated.TipBoxLoader.AssemblyChange";
  ac.clsid = {0xFB4FD68B, 0xA350, 0x4BE7, {0x8D, 0x6B, 0x47, 0xB2, 0xF9, 0xDC, 0xE2, 0xF9}};
  ac.labware = "tip box";
  ac.store = "magazine";
  ac.storeCapacity = kMagazineCapacity;
  ac.idPrefix = kBarcodePrefix;
  ac.barcodeReader = true;
  ac.loadCommands = {"Open magazine door", "Pick tip box from magazine", "Read tip box barcode",
                     "Place tip box on deck position", "Close magazine door"};
  ac.unloadCommands = {"Open magazine door", "Pick tip box from deck position",
                       "Return tip box to magazine", "Close magazine door"};
  m.assemblyChange = ac;
  return m;
}

}  // namespace

const DeviceModel& ModuleModel() {
  static const DeviceModel model = Build();
  return model;
}

}  // namespace simulated
