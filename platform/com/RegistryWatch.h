#pragma once

// Internal to the platform runtime: how the class registry learns, without a
// system call per look-up, that its directory and the variable naming it are
// unchanged. Every function is called with CacheMutex() held.

#include <mutex>
#include <string>

namespace platform::com::registry_watch {

// The mutex of the registry's cache. Defined with the cache.
std::mutex& CacheMutex();

// Puts the existing `directory` under watch in place of whatever was watched
// before, and clears the change mark; a change made from then on marks it
// again. False when no watch can be had for it (no watch facility, a
// relative name, a watch that stopped working); Active() then answers false.
bool Follow(const std::string& directory);

// Nothing is under watch any more: Active() answers false.
void Forget();

// True when the last Follow put its directory under watch.
bool Active();

// True when Active() and no change was reported since the last Follow.
bool Unchanged();

// True when the environment variable `name` certainly still holds `value`,
// told without scanning the environment; false when that cannot be told.
bool VariableStillNames(const char* name, const std::string& value);

// Remembers where the environment holds `name`, when `holds` (it was just
// found to hold the value that VariableStillNames will be asked about), or
// forgets it.
void RememberVariable(const char* name, bool holds);

}  // namespace platform::com::registry_watch
