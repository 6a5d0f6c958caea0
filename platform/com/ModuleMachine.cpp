/*
 * Reads the machine out of a module file's header, compares it with the machine this process was
 * compiled for and words the difference. ReadModuleMachine and HostMachine fill the same
 * structure, one from file bytes and the other from compiler macros, and both take names from the
 * same tables. ModuleMachineMismatch chains the steps: read the header, compare through
 * SameMachine, build the sentence. An empty sentence means a match or an unreadable header, so
 * callers must not take it as proof of a match.
 */
#include "platform/com/ModuleMachine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/text/Text.h"

namespace platform::com {
namespace {

struct Known {
  std::uint16_t code;
  int bits;  // 0: the class of the file tells (ELF)
  const char* name;
};

// IMAGE_FILE_MACHINE_* values.
constexpr Known kPeMachines[] = {
    {0x014c, 32, "i686"}, {0x8664, 64, "x86_64"}, {0xaa64, 64, "aarch64"},
    {0x01c0, 32, "arm"},  {0x01c4, 32, "arm"},    {0x0200, 64, "ia64"},
};

// EM_* values.
constexpr Known kElfMachines[] = {
    {3, 32, "i686"},     {62, 64, "x86_64"},  {183, 64, "aarch64"}, {40, 32, "arm"},
    {243, 0, "riscv"},   {8, 0, "mips"},      {20, 32, "powerpc"},  {21, 64, "powerpc64"},
    {2, 32, "sparc"},    {43, 64, "sparc64"}, {22, 0, "s390"},      {258, 64, "loongarch64"},
};

// Null for a code the table does not list; callers then fall back to UnknownName, so an unlisted
// machine is still reported.
template <std::size_t N>
const Known* Find(const Known (&table)[N], std::uint16_t code) {
  for (const Known& k : table) {
    if (k.code == code) return &k;
  }
  return nullptr;
}

std::string UnknownName(std::uint16_t code) {
  char text[24];
  std::snprintf(text, sizeof text, "machine 0x%04x", static_cast<unsigned>(code));
  return text;
}

// unique_ptr skips its deleter for a null pointer, so a failed open never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

FileHandle OpenForReading(const std::string& path) {
#ifdef _WIN32
  const std::u16string wide = text::Utf8ToUtf16(path);
  return FileHandle(::_wfopen(reinterpret_cast<const wchar_t*>(wide.c_str()), L"rb"));
#else
  return FileHandle(std::fopen(path.c_str(), "rb"));
#endif
}

// A short read counts as failure, so a header cut off by the end of the file is never half used.
bool ReadAt(std::FILE* file, long offset, void* out, std::size_t size) {
  return std::fseek(file, offset, SEEK_SET) == 0 && std::fread(out, 1, size, file) == size;
}

// Built by shifts, so the host's own byte order and the alignment of `p` do not matter: the bytes
// 64 86 give 0x8664.
std::uint16_t Little16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Little32(const unsigned char* p) {
  // Each byte is widened before its shift; a top byte of 0x80 or more would not fit a signed int
  // when shifted by 24.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool Fail(std::string* error, std::string why) {
  if (error != nullptr) *error = std::move(why);
  return false;
}

const char* SystemOf(ModuleFormat format) {
  return format == ModuleFormat::kPe ? "Windows (PE)" : "ELF";
}

}  // namespace

std::string ModuleMachine::Describe() const {
  if (bits == 0) return name;
  return std::to_string(bits) + "-bit (" + name + ")";
}

ModuleMachine HostMachine() {
  ModuleMachine host;
#ifdef _WIN32
  host.format = ModuleFormat::kPe;
#if defined(__x86_64__) || defined(_M_X64)
  host.code = 0x8664;
#elif defined(__i386__) || defined(_M_IX86)
  host.code = 0x014c;
#elif defined(__aarch64__) || defined(_M_ARM64)
  host.code = 0xaa64;
#else
  host.code = 0x01c4;
#endif
  const Known* known = Find(kPeMachines, host.code);
#else
  host.format = ModuleFormat::kElf;
#if defined(__x86_64__)
  host.code = 62;
#elif defined(__i386__)
  host.code = 3;
#elif defined(__aarch64__)
  host.code = 183;
#elif defined(__arm__)
  host.code = 40;
#elif defined(__riscv)
  host.code = 243;
#elif defined(__powerpc64__)
  host.code = 21;
#elif defined(__s390__)
  host.code = 22;
#else
  host.code = 0;
#endif
  const Known* known = Find(kElfMachines, host.code);
#endif
  // The width is that of this process, not of the system: a 32-bit process on a 64-bit system is a
  // 32-bit host.
  host.bits = static_cast<int>(sizeof(void*) * 8);
  host.name = known != nullptr ? known->name : UnknownName(host.code);
  return host;
}

bool ReadModuleMachine(const std::string& path, ModuleMachine* out, std::string* error) {
  if (error != nullptr) error->clear();
  *out = ModuleMachine{};
  // The file is examined before it is opened, because opening a FIFO could block.
  const file::FileStamp stamp = file::StampOf(path);
  if (!stamp.exists) return Fail(error, stamp.missing ? "no such file" : "cannot be examined");
  if (!stamp.regular) return Fail(error, "not a regular file");
  const FileHandle file = OpenForReading(path);
  if (!file) return Fail(error, std::string("cannot be read: ") + std::strerror(errno));

  unsigned char head[64] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  // The machine field occupies bytes 18 and 19, so 20 bytes must have been read; a shorter file
  // falls through to the final refusal.
  if (got >= 20 && std::memcmp(head, "\x7f" "ELF", 4) == 0) {
    const unsigned char elfClass = head[4];
    const unsigned char data = head[5];
    if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2)) {
      return Fail(error, "an ELF file of an unknown class or byte order");
    }
    // The file's own byte order decides: in a big-endian file the bytes 00 15 give 21, powerpc64.
    const std::uint16_t code = data == 1 ? Little16(head + 18)
                                         : static_cast<std::uint16_t>((head[18] << 8) | head[19]);
    const Known* known = Find(kElfMachines, code);
    out->format = ModuleFormat::kElf;
    out->code = code;
    // The width comes from the file's class, not from the table, so an unlisted machine still has
    // one.
    out->bits = elfClass == 1 ? 32 : 64;
    out->name = known != nullptr ? known->name : UnknownName(code);
    // The machine names of the 64-bit variants that share a code.
    if (known != nullptr && known->bits == 0 && out->bits == 64) {
      // Code 22 becomes "s390x"; the other names without a fixed width become "riscv64" and
      // "mips64".
      out->name += code == 22 ? "x" : "64";
    }
    return true;
  }
  // The offset of the PE header is stored in bytes 0x3c to 0x3f, the last four of the 64 read.
  if (got >= 64 && head[0] == 'M' && head[1] == 'Z') {
    const std::uint32_t peOffset = Little32(head + 0x3c);
    unsigned char pe[6] = {};
    // The 16 MiB limit also keeps the offset positive where long has 32 bits. The six bytes read
    // are the four of the signature and the two of the machine code.
    if (peOffset > (1u << 24) || !ReadAt(file.get(), static_cast<long>(peOffset), pe, sizeof pe) ||
        std::memcmp(pe, "PE\0\0", 4) != 0) {
      return Fail(error, "an MZ file without a PE header (not a module file)");
    }
    const std::uint16_t code = Little16(pe + 4);
    const Known* known = Find(kPeMachines, code);
    out->format = ModuleFormat::kPe;
    out->code = code;
    // This branch takes the width from the table, so an unlisted code leaves 0 and Describe gives
    // the name alone.
    out->bits = known != nullptr ? known->bits : 0;
    out->name = known != nullptr ? known->name : UnknownName(code);
    return true;
  }
  return Fail(error, got == 0 ? "an empty file (not a module file)"
                              : "not a module file (no PE or ELF header)");
}

bool SameMachine(const ModuleMachine& module, const ModuleMachine& host) {
  // A width of 0 is unknown and does not decide. Known widths must agree even when the codes do:
  // an ELF file with code 62 and the 32-bit class does not match a 64-bit x86_64 host.
  return module.format == host.format && module.code == host.code &&
         (module.bits == 0 || host.bits == 0 || module.bits == host.bits);
}

std::string MachineMismatchSentence(const std::string& fileName, const ModuleMachine& module,
                                    const ModuleMachine& host) {
  if (module.format == ModuleFormat::kUnknown || SameMachine(module, host)) return {};
  // Checked before the machines are named, since advice to use a host build of another width does
  // not help with a module for another system.
  if (module.format != host.format) {
    return fileName + " is a " + SystemOf(module.format) + " module, " + module.Describe() +
           ", and this host loads " + SystemOf(host.format) + " modules, " + host.Describe() +
           ": install the module built for this system.";
  }
  const std::string moduleMachine = module.Describe();
  const std::string hostMachine = host.Describe();
  return fileName + " is a " + moduleMachine + " module and this host is " + hostMachine +
         ": use the host's " + moduleMachine + " build with it, or ask the module's vendor for a " +
         hostMachine + " build of it.";
}

std::string ModuleMachineMismatch(const std::string& path) {
  ModuleMachine module;
  if (!ReadModuleMachine(path, &module)) return {};
  return MachineMismatchSentence(path::FileNamePart(path), module, HostMachine());
}

}  // namespace platform::com
