#include "platform/com/TypeLibrary.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform::com {
namespace {

struct Slot {
  const char* name;
  int arguments;
};

// The integration interface, slots 7 to 22.
constexpr Slot kIntegrationSlots[] = {
    {"GetIntegrationTypeInfo", 1}, {"GetIcons", 1},           {"EditSystemSetup", 3},
    {"GetFunctionList", 2},        {"GetActiveXControl", 2},  {"SetControlData", 3},
    {"GetControlData", 3},         {"Startup", 4},            {"Shutdown", 1},
    {"RunCommand", 3},             {"GetLastError", 2},       {"IsControlDataValid", 3},
    {"HasSystemSetupDialog", 1},   {"HasSingleDeckLocation", 1}, {"GetErrorAction", 2},
    {"GetErrorResponseOptions", 2},
};

// The assembly change interface, slots 7 to 18.
constexpr Slot kAssemblyChangeSlots[] = {
    {"GetLoadCommandList", 2}, {"GetUnloadCommandList", 2}, {"LoadFromDevice", 2},
    {"UnloadToDevice", 2},     {"IsEmpty", 3},              {"SetNotEmpty", 2},
    {"HasBarcodeReader", 2},   {"GetBarcode", 3},           {"EnableBarcode", 2},
    {"PrepareToUnload", 2},    {"IsFull", 3},               {"SetEmpty", 2},
};

template <std::size_t N>
bool Matches(const InterfaceShape& shape, const Slot (&table)[N]) {
  if (shape.firstSlot != 7 || shape.methods.size() != N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (shape.methods[i].first != table[i].name || shape.methods[i].second != table[i].arguments) {
      return false;
    }
  }
  return true;
}

// Little-endian reads that fail outside the bytes.
class Bytes final {
 public:
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
  bool Int32(std::int64_t offset, std::int32_t* out) const {
    if (offset < 0 || static_cast<std::uint64_t>(offset) + 4 > bytes_.size()) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data()) + offset;
    *out = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                     (static_cast<std::uint32_t>(p[2]) << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24));
    return true;
  }
  bool Int16(std::int64_t offset, std::int32_t* out) const {
    if (offset < 0 || static_cast<std::uint64_t>(offset) + 2 > bytes_.size()) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data()) + offset;
    *out = static_cast<std::int16_t>(p[0] | (p[1] << 8));
    return true;
  }
  bool Span(std::int64_t offset, std::size_t size, std::string_view* out) const {
    if (offset < 0 || static_cast<std::uint64_t>(offset) + size > bytes_.size()) return false;
    *out = bytes_.substr(static_cast<std::size_t>(offset), size);
    return true;
  }

 private:
  std::string_view bytes_;
};

bool Fail(std::string* error, const char* why) {
  if (error != nullptr) *error = why;
  return false;
}

// The MSFT layout: a header of 0x54 bytes (one more word when the library
// names a help DLL), the offsets of its type descriptions, then a directory
// of 15 segments of 16 bytes each, of which the type descriptions (0), the
// GUIDs (5) and the names (7) are read here.
constexpr std::int64_t kHeaderSize = 0x54;
constexpr std::int32_t kHelpDllFlag = 0x100;
constexpr std::int64_t kTypeInfoSize = 0x64;
constexpr std::int32_t kKindInterface = 3;
constexpr std::int32_t kKindDispatch = 4;
constexpr std::int32_t kFlagDual = 0x40;
constexpr std::int32_t kMaxTypeInfos = 1 << 16;

}  // namespace

bool ReadTypeLibraryFile(std::string_view data, std::vector<InterfaceShape>* out,
                         std::string* error) {
  out->clear();
  const Bytes b(data);
  if (data.size() < kHeaderSize || data.substr(0, 4) != "MSFT") {
    return Fail(error, "not a type library (no MSFT header)");
  }
  std::int32_t varFlags = 0, count = 0;
  if (!b.Int32(0x14, &varFlags) || !b.Int32(0x20, &count) || count < 0 || count > kMaxTypeInfos) {
    return Fail(error, "a type library with a damaged header");
  }
  const int pointerSize = (varFlags & 0x0f) == 3 ? 8 : 4;  // SYS_WIN64, else 32-bit
  const std::int64_t directory =
      kHeaderSize + ((varFlags & kHelpDllFlag) != 0 ? 4 : 0) + 4 * static_cast<std::int64_t>(count);
  std::int32_t typeInfos = 0, guids = 0, names = 0;
  if (!b.Int32(directory + 16 * 0, &typeInfos) || !b.Int32(directory + 16 * 5, &guids) ||
      !b.Int32(directory + 16 * 7, &names)) {
    return Fail(error, "a type library cut before its segment directory");
  }
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int64_t info = typeInfos + kTypeInfoSize * i;
    std::int32_t kind = 0, memory = 0, elements = 0, guidOffset = 0, flags = 0;
    if (!b.Int32(info, &kind) || !b.Int32(info + 0x04, &memory) ||
        !b.Int32(info + 0x18, &elements) || !b.Int32(info + 0x2c, &guidOffset) ||
        !b.Int32(info + 0x30, &flags)) {
      return Fail(error, "a type library cut inside a type description");
    }
    kind &= 0x0f;
    if (kind != kKindInterface && !(kind == kKindDispatch && (flags & kFlagDual) != 0)) continue;
    InterfaceShape shape;
    std::string_view guid;
    if (!b.Span(static_cast<std::int64_t>(guids) + guidOffset, 16, &guid)) {
      return Fail(error, "a type library whose interface identifier lies outside it");
    }
    std::memcpy(&shape.iid.Data1, guid.data(), 4);
    std::memcpy(&shape.iid.Data2, guid.data() + 4, 2);
    std::memcpy(&shape.iid.Data3, guid.data() + 6, 2);
    std::memcpy(shape.iid.Data4, guid.data() + 8, 8);
    const std::int32_t functions = elements & 0xffff;
    const std::int32_t variables = (elements >> 16) & 0xffff;
    std::int32_t recordsLength = 0;
    if (functions > 0 && !b.Int32(memory, &recordsLength)) {
      return Fail(error, "a type library whose methods lie outside it");
    }
    std::int64_t record = static_cast<std::int64_t>(memory) + 4;
    for (std::int32_t f = 0; f < functions; ++f) {
      std::int32_t recordInfo = 0, vtableOffset = 0, arguments = 0, nameOffset = 0, nameLength = 0;
      const std::int64_t nameAt =
          static_cast<std::int64_t>(memory) + recordsLength + 4 * (functions + variables + f + 1);
      if (!b.Int32(record, &recordInfo) || !b.Int16(record + 12, &vtableOffset) ||
          !b.Int16(record + 20, &arguments) || !b.Int32(nameAt, &nameOffset) ||
          !b.Int32(static_cast<std::int64_t>(names) + nameOffset + 8, &nameLength)) {
        return Fail(error, "a type library cut inside a method");
      }
      std::string_view name;
      if (!b.Span(static_cast<std::int64_t>(names) + nameOffset + 12,
                  static_cast<std::size_t>(nameLength & 0xff), &name)) {
        return Fail(error, "a type library whose method name lies outside it");
      }
      if (f == 0) shape.firstSlot = (vtableOffset & ~1) / pointerSize;
      shape.methods.emplace_back(std::string(name), arguments);
      const std::int32_t length = recordInfo & 0xffff;
      if (length <= 0) return Fail(error, "a type library with an empty method record");
      record += length;
    }
    out->push_back(std::move(shape));
  }
  if (error != nullptr) error->clear();
  return true;
}

InterfaceKind MatchInterface(const InterfaceShape& shape) {
  if (Matches(shape, kIntegrationSlots)) return InterfaceKind::kIntegration;
  if (Matches(shape, kAssemblyChangeSlots)) return InterfaceKind::kAssemblyChange;
  return InterfaceKind::kNone;
}

}  // namespace platform::com
