/*
 * Checks the header reader and the mismatch sentence against small files made up in memory.
 * ElfHeader and PeHeader set the few bytes the reader looks at, and the tests write them to a
 * temporary directory because ReadModuleMachine takes a path. One test reads the running
 * executable instead, which ties the compiled-in host description to a real header.
 */
#include "platform/com/ModuleMachine.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/path/Path.h"
#include "tests/fixtures/TemporaryDirectory.h"

namespace {

using platform::com::ModuleFormat;
using platform::com::ModuleMachine;

// The first bytes of an ELF file: class (1: 32-bit, 2: 64-bit), byte order
// (1: little, 2: big) and machine.
std::string ElfHeader(int elfClass, int order, unsigned machine) {
  // 64 bytes is as much as the reader takes in its first read.
  std::string h(64, '\0');
  h.replace(0, 4, "\x7f" "ELF");
  h[4] = static_cast<char>(elfClass);
  h[5] = static_cast<char>(order);
  h[6] = 1;
  // The low byte goes to offset 18 in little-endian order and to 19 in big-endian order: machine
  // 21 is stored as 15 00 or as 00 15.
  h[order == 1 ? 18 : 19] = static_cast<char>(machine & 0xff);
  h[order == 1 ? 19 : 18] = static_cast<char>(machine >> 8);
  return h;
}

// An MZ stub whose PE header at 0x80 names `machine`.
std::string PeHeader(unsigned machine) {
  std::string h(0x100, '\0');
  h[0] = 'M';
  h[1] = 'Z';
  // The other three bytes of the offset stay zero, so it reads back as 0x80. The reader must treat
  // the byte as unsigned.
  h[0x3c] = static_cast<char>(0x80);
  // The explicit length keeps the two zero bytes of the signature, which a plain C string would
  // lose.
  h.replace(0x80, 4, std::string("PE\0\0", 4));
  h[0x84] = static_cast<char>(machine & 0xff);
  h[0x85] = static_cast<char>(machine >> 8);
  return h;
}

// The cases cover both widths, both byte orders, the "64" added to a name whose table entry has no
// width, and a code that is in no table.
TEST(ModuleMachine, ReadsTheMachineOfPeAndElfHeaders) {
  struct Case {
    const char* name;
    std::string bytes;
    ModuleFormat format;
    int bits;
    const char* machine;
  };
  const Case cases[] = {
      {"i386.so", ElfHeader(1, 1, 3), ModuleFormat::kElf, 32, "i686"},
      {"amd64.so", ElfHeader(2, 1, 62), ModuleFormat::kElf, 64, "x86_64"},
      {"arm64.so", ElfHeader(2, 1, 183), ModuleFormat::kElf, 64, "aarch64"},
      {"ppc64be.so", ElfHeader(2, 2, 21), ModuleFormat::kElf, 64, "powerpc64"},
      {"riscv64.so", ElfHeader(2, 1, 243), ModuleFormat::kElf, 64, "riscv64"},
      {"odd.so", ElfHeader(1, 1, 0x1234), ModuleFormat::kElf, 32, "machine 0x1234"},
      {"x86.dll", PeHeader(0x14c), ModuleFormat::kPe, 32, "i686"},
      {"x64.dll", PeHeader(0x8664), ModuleFormat::kPe, 64, "x86_64"},
      {"arm64.dll", PeHeader(0xaa64), ModuleFormat::kPe, 64, "aarch64"},
  };
  testing_support::TemporaryDirectory dir;
  for (const Case& c : cases) {
    dir.WriteFile(c.name, c.bytes);
    ModuleMachine m;
    std::string error;
    // Stops the test on failure, since the fields compared below would then hold only their
    // defaults.
    ASSERT_TRUE(platform::com::ReadModuleMachine(platform::path::Join(dir.Path(), c.name), &m,
                                                 &error))
        << c.name << ": " << error;
    EXPECT_EQ(m.format, c.format) << c.name;
    EXPECT_EQ(m.bits, c.bits) << c.name;
    EXPECT_EQ(m.name, c.machine) << c.name;
  }
}

// Each refusal has its own reason, so the exact text shows which check turned the file away.
TEST(ModuleMachine, RefusesWhatIsNoModuleFile) {
  testing_support::TemporaryDirectory dir;
  struct Case {
    const char* name;
    std::string bytes;  // none written when null name's file is a directory
    const char* error;
  };
  // "cut.so" has the ELF signature but only 5 of the 20 bytes needed. In "mzonly.dll" the offset
  // field is filled with 'M', which gives 0x4d4d4d4d, beyond the 16 MiB limit, so no seek is
  // tried.
  const Case cases[] = {
      {"empty.so", "", "an empty file (not a module file)"},
      {"text.so", "#!/bin/sh\necho not a module\n", "not a module file (no PE or ELF header)"},
      {"cut.so", std::string("\x7f" "ELF\x02", 5), "not a module file (no PE or ELF header)"},
      {"badclass.so", ElfHeader(7, 1, 62), "an ELF file of an unknown class or byte order"},
      {"mzonly.dll", std::string(64, 'M').replace(0, 2, "MZ"),
       "an MZ file without a PE header (not a module file)"},
  };
  for (const Case& c : cases) {
    dir.WriteFile(c.name, c.bytes);
    ModuleMachine m;
    std::string error;
    EXPECT_FALSE(platform::com::ReadModuleMachine(platform::path::Join(dir.Path(), c.name), &m,
                                                  &error))
        << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(platform::com::ModuleMachineMismatch(platform::path::Join(dir.Path(), c.name)), "")
        << "an unreadable header leaves the loader's reason standing: " << c.name;
  }
  // Neither path can be opened as a module: the directory and the absent file are both refused
  // from their stamp, each with its own reason.
  ModuleMachine m;
  std::string error;
  EXPECT_FALSE(platform::com::ReadModuleMachine(dir.Path(), &m, &error));
  EXPECT_EQ(error, "not a regular file");
  EXPECT_FALSE(platform::com::ReadModuleMachine(dir.Path() + "/absent.so", &m, &error));
  EXPECT_EQ(error, "no such file");
}

// The host's description comes from compiler macros and the executable's from its header, so a
// wrong macro branch or table entry shows up here as a mismatch.
TEST(ModuleMachine, TheHostsOwnExecutableMatchesTheHost) {
  const ModuleMachine host = platform::com::HostMachine();
  EXPECT_EQ(host.bits, static_cast<int>(sizeof(void*) * 8));
  ModuleMachine self;
  std::string error;
  ASSERT_TRUE(platform::com::ReadModuleMachine(platform::path::HostExecutablePath(), &self, &error))
      << error;
  EXPECT_TRUE(platform::com::SameMachine(self, host)) << self.Describe() << " vs " << host.Describe();
  EXPECT_EQ(platform::com::ModuleMachineMismatch(platform::path::HostExecutablePath()), "");
}

TEST(ModuleMachine, TheMismatchSentenceNamesBothMachinesAndWhatToDo) {
  // The values follow the member order: format, width, code, name.
  ModuleMachine i686{ModuleFormat::kPe, 32, 0x14c, "i686"};
  ModuleMachine x64{ModuleFormat::kPe, 64, 0x8664, "x86_64"};
  EXPECT_EQ(platform::com::MachineMismatchSentence("ForeignStacker.dll", i686, x64),
            "ForeignStacker.dll is a 32-bit (i686) module and this host is 64-bit (x86_64): use "
            "the host's 32-bit (i686) build with it, or ask the module's vendor for a 64-bit "
            "(x86_64) build of it.");
  // The opposite direction, which shows that both machine names in the advice change places.
  EXPECT_EQ(platform::com::MachineMismatchSentence("Hotel.dll", x64, i686),
            "Hotel.dll is a 64-bit (x86_64) module and this host is 32-bit (i686): use the "
            "host's 64-bit (x86_64) build with it, or ask the module's vendor for a 32-bit "
            "(i686) build of it.");
  EXPECT_EQ(platform::com::MachineMismatchSentence("Same.dll", x64, x64), "");
  ModuleMachine elf{ModuleFormat::kElf, 64, 62, "x86_64"};
  // The names and widths are equal here; the format alone differs, and that selects the other
  // wording.
  EXPECT_EQ(platform::com::MachineMismatchSentence("Stacker.dll", x64, elf),
            "Stacker.dll is a Windows (PE) module, 64-bit (x86_64), and this host loads ELF "
            "modules, 64-bit (x86_64): install the module built for this system.");

  // Through the file: a module of the other width than this host's.
  testing_support::TemporaryDirectory dir;
  const ModuleMachine host = platform::com::HostMachine();
  const bool pe = host.format == ModuleFormat::kPe;
  // An x86 module of the opposite width is a mismatch on every host, whatever its own
  // architecture.
  const std::string other = host.bits == 64 ? (pe ? PeHeader(0x14c) : ElfHeader(1, 1, 3))
                                            : (pe ? PeHeader(0x8664) : ElfHeader(2, 1, 62));
  const std::string name = pe ? "Foreign.dll" : "Foreign.so";
  dir.WriteFile(name, other);
  const std::string sentence =
      platform::com::ModuleMachineMismatch(platform::path::Join(dir.Path(), name));
  const std::string expected = name + " is a " +
                               (host.bits == 64 ? "32-bit (i686)" : "64-bit (x86_64)") +
                               " module and this host is " + host.Describe() + ":";
  // Only the text up to the colon is compared; the advice after it is covered by the fixed
  // sentences above.
  EXPECT_EQ(sentence.substr(0, expected.size()), expected) << sentence;
}

}  // namespace
