#pragma once

// The machine a module file was built for, read from its file header (the
// PE header of a Windows module, the ELF header of a POSIX one), and the one
// sentence that names a mismatch with the running host. One portable reader
// for both formats, so every tool says the same thing on both backends:
//
//   "ForeignStacker.dll is a 32-bit (i686) module and this host is 64-bit
//   (x86_64): use the host's 32-bit (i686) build with it, or ask the module's
//   vendor for a 64-bit (x86_64) build of it."
//
// Whoever loads or registers a module (the registration tool, the updater,
// discovery, the checker, the host's doctor and install) asks
// ModuleMachineMismatch first, or after a failed load, and shows its sentence
// in place of the loader's own text.

#include <cstdint>
#include <string>

#include "platform/Export.h"

namespace platform::com {

enum class ModuleFormat { kUnknown, kPe, kElf };

struct ModuleMachine {
  ModuleFormat format = ModuleFormat::kUnknown;
  // 32 or 64; 0 when the header does not tell.
  int bits = 0;
  // The header's machine code (IMAGE_FILE_MACHINE_* or EM_*).
  std::uint16_t code = 0;
  // "i686", "x86_64", "aarch64", "arm", ...; for a code this reader does
  // not know, "machine 0x1234".
  std::string name;

  // "32-bit (i686)"; "a Windows (PE)" or "an ELF" prefix is not part of it.
  PLATFORM_API std::string Describe() const;
};

// The machine this process runs as (the host's own architecture, in the
// module format its loader takes).
PLATFORM_API ModuleMachine HostMachine();

// Reads the machine of the module file at `path`. Never blocks: anything but
// a regular file is refused before it is opened. False when the file cannot
// be read or is neither a PE nor an ELF file; `*error` (when given) then says
// why ("not a module file (no PE or ELF header)", "cannot be read: ...").
PLATFORM_API bool ReadModuleMachine(const std::string& path, ModuleMachine* out,
                                    std::string* error = nullptr);

// True when a module of `module`'s machine loads into a process of `host`'s:
// the same format and the same machine code.
PLATFORM_API bool SameMachine(const ModuleMachine& module, const ModuleMachine& host);

// The sentence, with its advice, that names why the module at `path` cannot
// be loaded into this host because it was built for another machine or
// another system; empty when the module's header matches this host or the
// header cannot be read (then the loader's own reason stands). The module is
// named by its file name.
PLATFORM_API std::string ModuleMachineMismatch(const std::string& path);

// The same sentence for a module already read, named `fileName`.
PLATFORM_API std::string MachineMismatchSentence(const std::string& fileName,
                                                 const ModuleMachine& module,
                                                 const ModuleMachine& host);

}  // namespace platform::com
