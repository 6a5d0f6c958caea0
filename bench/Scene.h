#pragma once

// The one host installation that every benchmark of the run shares, and the
// state of the manager built in it. Benchmarks run interleaved, so each one
// asks for the state it needs at its start (outside its timing) and these
// functions only do the work when the state differs.
//
// The host holds kInstalledIntegrations copies of the benchmark integration
// (registered, in the integration directory), the text scanner and the
// catalogue updater, and no configuration file unless a benchmark writes
// one.

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "bench/BenchHost.h"
#include "manager/IntegrationManager.h"

namespace bench {

inline constexpr int kInstalledIntegrations = 100;

// How long each repetition runs and how many there are. Repetitions of all
// benchmarks are interleaved in random order (scripts/bench), so many short
// ones let a measured path and its anchor meet the same machine load, which
// on a shared machine changes from second to second; the figure is the ratio
// of their medians.
inline constexpr double kMicroMinTime = 0.04;  // paths of a microsecond or less
inline constexpr int kMicroRepetitions = 25;
inline constexpr double kMilliMinTime = 0.1;   // paths of milliseconds
inline constexpr int kMilliRepetitions = 15;

// The shared host, made on first use. Null (after telling `state`) when it
// cannot be set up.
BenchHost* Host(benchmark::State& state);

// The manager, built when it is not. Null (after telling `state`) when the
// host cannot be set up or the build did not register every installed
// integration.
CIntegrationManager* Manager(benchmark::State& state);

// Destroys the manager; the next Manager() builds it anew (discovery and
// load). Every benchmark that destroys the manager goes through here.
void DestroyManager();

// Makes the device map hold exactly `count` devices, spread evenly over the
// first `integrations` installed integrations and named as AddDevice names
// them ("Bench007_3"), with a connection, a deck position and a setup text.
// False (after telling `state`) on failure.
bool UseStoredDevices(benchmark::State& state, int count,
                      int integrations = kInstalledIntegrations);

// UseStoredDevices after the manager was told that there is no configuration
// file (a load of none), so that a save writes one: the state a save
// benchmark starts from, whatever ran before it.
bool UseStoredDevicesForSave(benchmark::State& state, int count,
                             int integrations = kInstalledIntegrations);

// Switches the shared host's enhanced security on or off.
void SetEnhancedSecurity(bool on);

// Tells the scene that the device map was changed by other means (a load).
void ForgetStoredDevices();

// The setup text of the stored device of `slot`; `changed` makes its speed
// "slow" instead of "fast" (the one change of the change benchmarks).
std::string StoredSetup(int slot, bool changed);
// The instance name of slot 0, the first in name order ("Bench000_1").
std::string FirstStoredName();
// The instance name of the stored device of `slot` among `integrations`
// integrations ("Bench007_3").
std::string StoredInstanceName(int slot, int integrations);

// The configuration file of UseStoredDevices(count, integrations) made by
// hand in the file's layout, independently of the library's writer; with
// `changed`, slot 0's setup is StoredSetup(0, true).
std::string LayoutBytes(int count, int integrations = kInstalledIntegrations,
                        bool changed = false);

// True when the file at `path` holds exactly `bytes`; otherwise tells
// `state` and answers false.
bool FileHolds(benchmark::State& state, const std::string& path, const std::string& bytes);

// The configuration file that Save writes for UseStoredDevices(count,
// integrations): LayoutBytes, once the library's first save of the same
// devices was seen to write exactly them; made once and then kept. Empty
// (after telling `state`) on failure.
const std::string& ConfigurationBytes(benchmark::State& state, int count,
                                      int integrations = kInstalledIntegrations);

// Puts ConfigurationBytes(count) into the integration directory as
// "Integrations.xml", unless it is there already. False on failure.
bool UseConfigurationFile(benchmark::State& state, int count);
// The manager after a load of ConfigurationBytes(count) (the devices the
// load replaced destroyed). Null (after telling `state`) when the load did
// not register every device or showed a message.
CIntegrationManager* LoadedManager(benchmark::State& state, int count);
// Removes the configuration file.
void UseNoConfigurationFile();
// The configuration file's path.
std::string ConfigurationPath();

// Runs `cleanup` in TearDown, before the host goes.
void AtTearDown(std::function<void()> cleanup);

// Destroys the manager and removes the host tree. Called once after the
// last benchmark, while the platform's own static objects still live.
void TearDown();

// Fails the benchmark when message boxes were shown since the last call,
// naming the last one: a run that takes an error path measures the wrong
// thing. True when none was shown.
bool NoMessageBoxes(benchmark::State& state);

}  // namespace bench
