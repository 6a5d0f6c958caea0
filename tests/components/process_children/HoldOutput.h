#pragma once

// Leaves a process behind that holds this process's standard output and
// error open for `milliseconds`, then ends: `program --hold MS`, started
// without waiting. False when it cannot be started.

bool HoldOutput(const char* program, int milliseconds);
