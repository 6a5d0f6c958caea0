/*
 * Answers a host's requests for simulated devices from a DeviceModel, which supplies the control
 * functions, commands, connections and an optional assembly change part. A per-device call takes
 * the mutex, then passes Run a lambda that checks the request and edits the state it is given. The
 * caller owns that DeviceState; what the simulator itself carries between calls is the queue of
 * setup edits per instance, filled by SetControlData and emptied by EditSystemSetup. Startup has
 * to come before commands and labware moves, PrepareToUnload before UnloadToDevice, and
 * EnableBarcode before GetBarcode.
 */
#include "components/simulated/Simulator.h"

#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "components/simulated/Terminal.h"
#include "platform/environment/Environment.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/text/Text.h"

namespace simulated {
namespace {

using platform::text::EqualsIgnoreCase;
using platform::text::Trim;

}  // namespace

// The static is built on the first call and shared by later ones. The simulator holds the model by
// reference, so the model must outlive it; ModuleModel returns one with static lifetime.
Simulator& Simulator::Get() {
  static Simulator simulator(ModuleModel());
  return simulator;
}

// --- What does not depend on a device ------------------------------------------

std::vector<std::string> Simulator::FunctionList() const {
  std::vector<std::string> names;
  for (const ControlFunction& function : model_.functions) names.push_back(function.name);
  return names;
}

// Gives the model's load sequence for true and its unload sequence for false. A model without
// assembly change yields an empty list rather than an error.
std::vector<std::string> Simulator::CommandList(bool load) const {
  if (!model_.assemblyChange) return {};
  return load ? model_.assemblyChange->loadCommands : model_.assemblyChange->unloadCommands;
}

std::vector<integrations::sdk::CommandInfo> Simulator::Commands() const {
  std::vector<integrations::sdk::CommandInfo> commands;
  for (const Command& command : model_.commands)
    commands.push_back({command.name, command.argument});
  return commands;
}

// The optional is tested first, because reading barcodeReader through an empty one would be
// undefined.
bool Simulator::HasBarcodeReader() const {
  return model_.assemblyChange && model_.assemblyChange->barcodeReader;
}

// --- The device's state ---------------------------------------------------------

Outcome Simulator::Run(const std::string& instance, DeviceState& device,
                       const Operation& operation) {
  // Every device keeps its state in a file named after it: a name that
  // cannot name one is refused rather than kept in memory alone.
  std::string path;
  std::string reason;
  if (!integrations::sdk::StateFilePath({StateDirectory(), model_.key}, instance, &path, &reason)) {
    return InvalidRequest(reason);
  }
  // Run takes no lock of its own: callers already hold mutex_, which is not recursive, so an
  // operation must not call a public method that locks it. Only DeviceState is rolled back on
  // failure. Whatever an operation writes elsewhere, such as an output argument or a captured
  // variable, stays written.
  DeviceState changed = device;
  Outcome outcome = operation(changed);
  if (!outcome.Failed()) device = std::move(changed);
  return outcome;
}

// --- Lookups and checks ------------------------------------------------------

const ControlFunction* Simulator::FindFunction(const std::string& name) const {
  // Case and surrounding blanks in the requested name are ignored, and the first match wins. The
  // pointer refers into the model's own list, so callers use found->name to get the model's
  // spelling; null means there is no such function.
  for (const ControlFunction& function : model_.functions) {
    if (EqualsIgnoreCase(function.name, Trim(name))) return &function;
  }
  return nullptr;
}

// Each model name brings its own separator, so the setup edit function closes the list without a
// trailing comma. It is added here because it is handled apart from the model's functions and
// would otherwise be missing from the error texts.
std::string Simulator::FunctionNames() const {
  std::string names;
  for (const ControlFunction& function : model_.functions) names += function.name + ", ";
  return names + std::string(kSetupEditFunction);
}

Outcome Simulator::CheckSetupEdit(const std::string& edit, SetupEntry* entry) const {
  Outcome checked = integrations::sdk::CheckSetupEdit(model_.setup, model_.type, edit, entry);
  // The SDK's explanation is kept, but the failure is rebuilt so that a bad edit is reported in
  // the same way as the other invalid requests here.
  if (checked.Failed()) checked = InvalidRequest(std::move(checked.text));
  return checked;
}

// Only a blank name is refused. There is no list of known positions to compare with, so any other
// text names a position, which counts as empty until labware is put there.
Outcome Simulator::CheckPosition(const std::string& instance, const std::string& position) const {
  if (Trim(position).empty()) {
    return InvalidRequest(
        fmt::format("no position of '{}' was named in the operation argument", instance));
  }
  return Outcome::Success();
}

Outcome Simulator::CheckStarted(const std::string& instance, const DeviceState& state) const {
  if (state.started) return Outcome::Success();
  return Outcome::Failure(kNotStarted, kRetry, kRetryOption | kAbortOption,
                          fmt::format("'{}' is not started; call Startup first", instance));
}

// This failure offers abort alone, since a retry cannot give the model an assembly change part.
Outcome Simulator::CheckAssemblyChange() const {
  if (model_.assemblyChange) return Outcome::Success();
  return Outcome::Failure(E_NOTIMPL, kAbort, kAbortOption,
                          fmt::format("{} does not take part in assembly change", model_.type));
}

// The assembly change check comes first and must stay in: callers dereference
// model_.assemblyChange without testing it again once this succeeds. A null mustBeStarted skips
// the started check, which lets the query, correction and barcode operations work on a stopped
// device.
Outcome Simulator::CheckPositionOperation(const std::string& instance, const std::string& position,
                                          const DeviceState* mustBeStarted) const {
  if (Outcome check = CheckAssemblyChange(); check.Failed()) return check;
  if (Outcome check = CheckPosition(instance, position); check.Failed()) return check;
  if (mustBeStarted != nullptr) return CheckStarted(instance, *mustBeStarted);
  return Outcome::Success();
}

// --- Setup -------------------------------------------------------------------

std::vector<SetupEntry> Simulator::PromptForEdits(const std::string& instance,
                                                  const std::string& currentSetup) const {
  std::vector<SetupEntry> edits;
  const std::optional<std::string> interactive =
      platform::environment::Find("SIMULATED_INTEGRATIONS_INTERACTIVE");
  // An unset variable compares unequal to "1" and so counts as off. Both streams must be
  // terminals, because the prompts go to standard error and the answers come from standard input;
  // otherwise a host running unattended could block in fgets.
  if (interactive != "1" ||
      !StandardInputAndErrorAreTerminals()) {
    return edits;
  }
  const std::string known = integrations::sdk::SetupKeys(model_.setup);
  std::fputs(fmt::format("Setup of '{}' ({}):\n  {}\nParameters: {}\n"
                         "Type KEY=VALUE edits, one per line; an empty line ends.\n",
                         instance, model_.longDisplayName, currentSetup, known)
                 .c_str(),
             stderr);
  char line[1024];
  for (;;) {
    std::fputs("> ", stderr);
    // End of input or a read error ends the dialogue just as an empty line does, and the edits
    // accepted so far are still returned.
    if (std::fgets(line, sizeof line, stdin) == nullptr) break;
    const std::string text(Trim(line));
    if (text.empty()) break;
    SetupEntry entry;
    const Outcome checked = CheckSetupEdit(text, &entry);
    // A refused edit is explained and asked for again; it does not disturb the edits already
    // accepted.
    if (checked.Failed()) {
      std::fputs(("  " + checked.text + "\n").c_str(), stderr);
      continue;
    }
    edits.push_back(std::move(entry));
  }
  return edits;
}

Outcome Simulator::EditSystemSetup(const std::string& instance, DeviceState& device,
                                   const std::string& lastSetup, const std::string& currentSetup,
                                   std::string* newSetup) {
  // The lock is held through the terminal dialogue too, so calls for other devices wait until the
  // typing has ended.
  std::lock_guard lock(mutex_);
  // Indexing creates an empty list when nothing is queued, and the erase removes the entry in
  // either case. The queue is emptied before the attempt, so queued edits serve one attempt
  // whether or not it succeeds.
  std::vector<SetupEntry> edits = std::move(pendingEdits_[instance]);
  pendingEdits_.erase(instance);
  // The state goes unnamed because a setup edit changes nothing in it; Run is still needed for its
  // check of the instance name.
  return Run(instance, device, [&](DeviceState&) {
    // The host's setup counts; a host that has none gets the one the device
    // last produced, or the defaults.
    std::string base = currentSetup;
    // Blank text counts as no setup at each step: a currentSetup of spaces falls through to
    // lastSetup, and a blank lastSetup falls through to the model's defaults.
    if (Trim(base).empty()) base = lastSetup;
    if (Trim(base).empty()) {
      base = integrations::sdk::FormatFlatSetup(integrations::sdk::DefaultSetup(model_.setup));
    }

    std::vector<SetupEntry> typed = PromptForEdits(instance, base);
    // Queued edits stay ahead of typed ones, so ApplySetupEdits receives them in the order in
    // which they were given.
    edits.insert(edits.end(), typed.begin(), typed.end());
    std::string reason;
    if (!integrations::sdk::ApplySetupEdits(base, model_.setup, edits, newSetup, &reason)) {
      return InvalidRequest(
          fmt::format("the setup of '{}' cannot be edited: {}", instance, reason));
    }
    return Outcome::Success();
  });
}

// --- Control data ------------------------------------------------------------

Outcome Simulator::SetControlData(const std::string& instance, DeviceState& device,
                                  const std::string& function, const std::string& data) {
  std::lock_guard lock(mutex_);
  // The checked edit is carried out of the lambda in these two variables, because the queue is not
  // part of the state that Run can roll back.
  SetupEntry edit;
  bool queued = false;
  Outcome outcome = Run(instance, device, [&](DeviceState& state) {
    if (EqualsIgnoreCase(Trim(function), kSetupEditFunction)) {
      Outcome checked = CheckSetupEdit(data, &edit);
      if (checked.Failed()) return checked;
      state.selectedFunction = std::string(kSetupEditFunction);
      queued = true;
      return Outcome::Success();
    }
    const ControlFunction* found = FindFunction(function);
    if (found == nullptr) {
      return InvalidRequest(
          fmt::format("{} has no control data function '{}'; its functions are: {}", model_.type,
                      function, FunctionNames()));
    }
    // Selecting the function here lets a later IsControlDataValid judge data against it. If a
    // check below fails, the selection is dropped together with the copy.
    state.selectedFunction = found->name;
    // A function without a validator cannot be written. MagazineCount of the tip box loader is
    // one: its value is computed from the store.
    if (!found->validate) {
      return InvalidRequest(
          fmt::format("the control data function {} of {} is read-only", found->name, model_.type));
    }
    // The validator returns the reason for refusing the data, so an empty string means that the
    // data is accepted.
    const std::string reason = found->validate(data);
    if (!reason.empty()) {
      return InvalidRequest(fmt::format("{} of '{}': {}", found->name, instance, reason));
    }
    // The model's spelling is the key, so "barcodesymbology" and "BarcodeSymbology" reach the same
    // value.
    state.controls[found->name] = std::string(Trim(data));
    return Outcome::Success();
  });
  // The edit is queued only once Run has succeeded, so a refused instance name or a bad edit
  // leaves the queue as it was. EditSystemSetup picks it up later.
  if (!outcome.Failed() && queued) pendingEdits_[instance].push_back(std::move(edit));
  return outcome;
}

Outcome Simulator::GetControlData(const std::string& instance, DeviceState& device,
                                  const std::string& function, std::string* data) {
  std::lock_guard lock(mutex_);
  return Run(instance, device, [&](DeviceState& state) {
    if (EqualsIgnoreCase(Trim(function), kSetupEditFunction)) {
      std::string text;
      // Looking the instance up with find avoids creating an empty queue just by reading. The
      // edits stay queued after being shown.
      const auto pending = pendingEdits_.find(instance);
      if (pending != pendingEdits_.end()) {
        for (const SetupEntry& edit : pending->second) {
          // The line break goes before every edit but the first: Speed=7 followed by Retries=3
          // reads as two lines with no break at the end.
          text += (text.empty() ? "" : "\n") + edit.key + "=" + edit.value;
        }
      }
      state.selectedFunction = std::string(kSetupEditFunction);
      *data = text;
      return Outcome::Success();
    }
    const ControlFunction* found = FindFunction(function);
    if (found == nullptr) {
      return InvalidRequest(
          fmt::format("{} has no control data function '{}'; its functions are: {}", model_.type,
                      function, FunctionNames()));
    }
    // Reading selects the function as well, so a read changes the state that the caller gets back.
    state.selectedFunction = found->name;
    // A function with a reader is computed afresh from the state, as MagazineCount is from the
    // size of the store. The others give the stored value or, if none was set, the model's
    // default.
    if (found->read) {
      *data = found->read(state);
    } else {
      const auto value = state.controls.find(found->name);
      *data = value != state.controls.end() ? value->second : found->defaultValue;
    }
    return Outcome::Success();
  });
}

// Data that does not fit is not a failure of the call: the outcome is a success and the verdict is
// in *valid. Nothing is stored or queued.
Outcome Simulator::IsControlDataValid(const std::string& instance, DeviceState& device,
                                      const std::string& data, bool* valid) {
  std::lock_guard lock(mutex_);
  return Run(instance, device, [&](DeviceState& state) {
    // Control data is checked against the function the host last named.
    if (EqualsIgnoreCase(state.selectedFunction, kSetupEditFunction)) {
      // CheckSetupEdit needs somewhere to put the parsed edit; here it is thrown away, as only the
      // verdict matters.
      SetupEntry entry;
      *valid = !CheckSetupEdit(data, &entry).Failed();
      return Outcome::Success();
    }
    const ControlFunction* found = FindFunction(state.selectedFunction);
    // If the selected name matches no function, the model's first one is used. For the tip box
    // loader that is MagazineCount, which has no validator, so the verdict is then false for any
    // data.
    if (found == nullptr && !model_.functions.empty()) found = &model_.functions.front();
    *valid = found != nullptr && found->validate && found->validate(data).empty();
    return Outcome::Success();
  });
}

// --- Start, stop, commands, errors -------------------------------------------

Outcome Simulator::Startup(const std::string& instance, DeviceState& device,
                           const std::string& connection) {
  std::lock_guard lock(mutex_);
  return Run(instance, device, [&](DeviceState& state) {
    const std::string chosen(Trim(connection));
    if (chosen.empty()) {
      return Outcome::Failure(
          kNoConnection, kRetry, kRetryOption | kAbortOption,
          fmt::format("Startup of '{}' failed: no connection was chosen for the device", instance));
    }
    // Listed connections are compared exactly, unlike function and command names. With USB0 and
    // USB1 listed, " USB1 " passes because it was trimmed, while "usb1" is refused. Models without
    // this flag accept any text that is not blank.
    if (model_.onlyListedConnections) {
      bool listed = false;
      for (const std::string& c : model_.connections) listed = listed || c == chosen;
      if (!listed) {
        return Outcome::Failure(
            kNoConnection, kRetry, kRetryOption | kAbortOption,
            fmt::format("Startup of '{}' failed: no {} answers on '{}'; its connections are: {}",
                        instance, model_.type, chosen, fmt::join(model_.connections, ", ")));
      }
    }
    // A device that is already started is not refused; it simply takes over the new connection.
    state.started = true;
    state.connection = chosen;
    return Outcome::Success();
  });
}

// Only the started mark is cleared. The connection, the labware at the positions, the store and
// the barcode marks remain for the next Startup, and stopping a stopped device succeeds.
Outcome Simulator::Shutdown(const std::string& instance, DeviceState& device) {
  std::lock_guard lock(mutex_);
  return Run(instance, device, [&](DeviceState& state) {
    state.started = false;
    return Outcome::Success();
  });
}

Outcome Simulator::RunCommand(const std::string& instance, DeviceState& device,
                              const std::string* command, const std::string& argument) {
  std::lock_guard lock(mutex_);
  return Run(instance, device, [&](DeviceState& state) {
    // A null command becomes an empty name here, so the lookup below needs no special case; the
    // pointer is consulted again only to word the error.
    std::string name(command != nullptr ? Trim(*command) : std::string_view());
    std::string value(Trim(argument));
    // "MoveToSlot 3" in the first text alone works as well.
    const std::size_t blank = name.find(' ');
    // The name is split only when no separate argument came. For "MoveToSlot 3" the blank is at
    // index 10, which gives the value "3" and the name "MoveToSlot". With a separate argument the
    // whole text is looked up as the name.
    if (value.empty() && blank != std::string::npos) {
      value = std::string(Trim(std::string_view(name).substr(blank + 1)));
      name.resize(blank);
    }
    // The list for the error text grows as commands are passed over, so it is complete exactly
    // when none has matched.
    std::string names;
    for (const Command& c : model_.commands) {
      if (EqualsIgnoreCase(c.name, name)) {
        // The started check waits until the name has matched, so an unknown command is reported as
        // unknown even on a stopped device.
        Outcome started = CheckStarted(instance, state);
        if (started.Failed()) return started;
        return c.run(state, instance, value);
      }
      names += (names.empty() ? "" : ", ") + c.name;
    }
    const std::string what =
        command == nullptr ? "no command was given" : fmt::format("unknown command '{}'", name);
    return Outcome::Failure(
        kUnknownCommand, kAbort, kAbortOption,
        fmt::format("RunCommand for '{}' failed: {}; the commands of {} are: {}", instance, what,
                    model_.type, names));
  });
}

// --- Assembly change -----------------------------------------------------------

Outcome Simulator::LoadFromDevice(const std::string& instance, DeviceState& device,
                                  const std::string& position) {
  std::lock_guard lock(mutex_);
  return Run(instance, device, [&](DeviceState& state) {
    if (Outcome check = CheckPositionOperation(instance, position, &state); check.Failed()) {
      return check;
    }
    // CheckPositionOperation has succeeded, so the optional holds a value here and in the
    // operations below.
    const AssemblyChangeModel& ac = *model_.assemblyChange;
    const std::string where(Trim(position));
    const auto occupied = state.positions.find(where);
    if (occupied != state.positions.end()) {
      return Outcome::Failure(
          kPositionFull, kSkip, kRetryOption | kSkipOption | kAbortOption,
          fmt::format("LoadFromDevice for '{}' failed: position {} already holds the {} {}",
                      instance, where, ac.labware, occupied->second.id));
    }
    if (state.store.empty()) {
      return Outcome::Failure(
          kStoreEmpty, kRetry, kRetryOption | kAbortOption,
          fmt::format("LoadFromDevice for '{}' failed: the {} is empty", instance, ac.store));
    }
    // The front of the store is the next piece out. With A and B in the store, a load puts A at
    // the position and leaves B. The identifier must be copied before the erase removes it.
    state.positions[where] = Labware{state.store.front(), false};
    state.store.erase(state.store.begin());
    return Outcome::Success();
  });
}

Outcome Simulator::UnloadToDevice(const std::string& instance, DeviceState& device,
                                  const std::string& position) {
  std::lock_guard lock(mutex_);
  return Run(instance, device, [&](DeviceState& state) {
    if (Outcome check = CheckPositionOperation(instance, position, &state); check.Failed()) {
      return check;
    }
    const AssemblyChangeModel& ac = *model_.assemblyChange;
    const std::string where(Trim(position));
    const auto occupied = state.positions.find(where);
    if (occupied == state.positions.end()) {
      return Outcome::Failure(kPositionEmpty, kSkip, kSkipOption | kAbortOption,
                              fmt::format("UnloadToDevice for '{}' failed: position {} holds no {}",
                                          instance, where, ac.labware));
    }
    // The mark is set by PrepareToUnload and belongs to the piece at this position, so each loaded
    // piece has to be prepared anew.
    if (!occupied->second.preparedToUnload) {
      return Outcome::Failure(
          kNotPrepared, kRetry, kRetryOption | kAbortOption,
          fmt::format("UnloadToDevice for '{}' failed: the {} at position {} was not prepared; "
                      "call PrepareToUnload first",
                      instance, ac.labware, where));
    }
    // A store of capacity 8 takes a piece back while it holds 7 and refuses it at 8. This can
    // happen because SetNotEmpty adds pieces that never came out of the store.
    if (state.store.size() >= ac.storeCapacity) {
      return Outcome::Failure(
          kStoreFull, kRetry, kRetryOption | kAbortOption,
          fmt::format("UnloadToDevice for '{}' failed: the {} is full ({} of {})", instance,
                      ac.store, state.store.size(), ac.storeCapacity));
    }
    // The labware goes back with its identifier and is the next to come out.
    state.store.insert(state.store.begin(), occupied->second.id);
    // The erase comes last, since the insert above still reads the identifier through this
    // iterator. It removes the prepared mark along with the piece.
    state.positions.erase(occupied);
    return Outcome::Success();
  });
}

Outcome Simulator::PrepareToUnload(const std::string& instance, DeviceState& device,
                                   const std::string& position) {
  std::lock_guard lock(mutex_);
  return Run(instance, device, [&](DeviceState& state) {
    if (Outcome check = CheckPositionOperation(instance, position, &state); check.Failed()) {
      return check;
    }
    const std::string where(Trim(position));
    const auto occupied = state.positions.find(where);
    if (occupied == state.positions.end()) {
      return Outcome::Failure(
          kPositionEmpty, kSkip, kSkipOption | kAbortOption,
          fmt::format("PrepareToUnload for '{}' failed: position {} holds no {}", instance, where,
                      model_.assemblyChange->labware));
    }
    // Preparing the same piece again changes nothing and succeeds.
    occupied->second.preparedToUnload = true;
    return Outcome::Success();
  });
}

// Works on a stopped device as well. When a check fails, *empty is left as the caller set it.
Outcome Simulator::IsEmpty(const std::string& instance, DeviceState& device,
                           const std::string& position, bool* empty) {
  std::lock_guard lock(mutex_);
  return Run(instance, device, [&](DeviceState& state) {
    if (Outcome check = CheckPositionOperation(instance, position, nullptr); check.Failed()) {
      return check;
    }
    *empty = state.positions.count(std::string(Trim(position))) == 0;
    return Outcome::Success();
  });
}

// The exact opposite of IsEmpty for the same position, with the same checks.
Outcome Simulator::IsFull(const std::string& instance, DeviceState& device,
                          const std::string& position, bool* full) {
  std::lock_guard lock(mutex_);
  return Run(instance, device, [&](DeviceState& state) {
    if (Outcome check = CheckPositionOperation(instance, position, nullptr); check.Failed()) {
      return check;
    }
    *full = state.positions.count(std::string(Trim(position))) != 0;
    return Outcome::Success();
  });
}

// Clearing a position that is already empty succeeds. The identifier does not return to the store,
// unlike in UnloadToDevice.
Outcome Simulator::SetEmpty(const std::string& instance, DeviceState& device,
                            const std::string& position) {
  std::lock_guard lock(mutex_);
  return Run(instance, device, [&](DeviceState& state) {
    if (Outcome check = CheckPositionOperation(instance, position, nullptr); check.Failed()) {
      return check;
    }
    // The operator took the labware away by hand; it is gone with its barcode.
    state.positions.erase(std::string(Trim(position)));
    return Outcome::Success();
  });
}

Outcome Simulator::SetNotEmpty(const std::string& instance, DeviceState& device,
                               const std::string& position) {
  std::lock_guard lock(mutex_);
  return Run(instance, device, [&](DeviceState& state) {
    if (Outcome check = CheckPositionOperation(instance, position, nullptr); check.Failed()) {
      return check;
    }
    // The operator put labware there by hand: a new piece with its own label.
    const std::string where(Trim(position));
    // A position that already holds labware keeps its piece, identifier and prepared mark, so
    // repeating the call does not relabel anything. The store is not touched.
    if (state.positions.count(where) == 0) {
      state.positions[where] =
          Labware{MakeLabwareId(state, model_.assemblyChange->idPrefix), false};
    }
    return Outcome::Success();
  });
}

Outcome Simulator::EnableBarcode(const std::string& instance, DeviceState& device,
                                 const std::string& position) {
  std::lock_guard lock(mutex_);
  return Run(instance, device, [&](DeviceState& state) {
    if (Outcome check = CheckPositionOperation(instance, position, nullptr); check.Failed()) {
      return check;
    }
    if (!model_.assemblyChange->barcodeReader) {
      return Outcome::Failure(E_NOTIMPL, kAbort, kAbortOption,
                              fmt::format("'{}' has no barcode reader", instance));
    }
    // The mark belongs to the position rather than the piece: it may be set while the position is
    // empty, and loading or unloading leaves it in place.
    state.barcodeEnabled.insert(std::string(Trim(position)));
    return Outcome::Success();
  });
}

Outcome Simulator::GetBarcode(const std::string& instance, DeviceState& device,
                              const std::string& position, std::string* barcode) {
  std::lock_guard lock(mutex_);
  return Run(instance, device, [&](DeviceState& state) {
    if (Outcome check = CheckPositionOperation(instance, position, nullptr); check.Failed()) {
      return check;
    }
    const AssemblyChangeModel& ac = *model_.assemblyChange;
    const std::string where(Trim(position));
    // The checks run from the lasting to the passing cause: no reader at all, then reading not
    // enabled, then no labware. An enabled but empty position therefore reports that it is empty.
    if (!ac.barcodeReader) {
      return Outcome::Failure(E_NOTIMPL, kAbort, kAbortOption,
                              fmt::format("'{}' has no barcode reader", instance));
    }
    if (state.barcodeEnabled.count(where) == 0) {
      return Outcome::Failure(
          kBarcodeNotEnabled, kRetry, kRetryOption | kAbortOption,
          fmt::format("GetBarcode for '{}' failed: barcode reading is not enabled at position {}; "
                      "call EnableBarcode first",
                      instance, where));
    }
    const auto occupied = state.positions.find(where);
    if (occupied == state.positions.end()) {
      return Outcome::Failure(kPositionEmpty, kSkip, kSkipOption | kAbortOption,
                              fmt::format("GetBarcode for '{}' failed: position {} holds no {}",
                                          instance, where, ac.labware));
    }
    *barcode = occupied->second.id;
    return Outcome::Success();
  });
}

}  // namespace simulated
