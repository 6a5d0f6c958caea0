// The start-up anchor: a fresh process that does by hand, with the system's
// loader and no code of the library, what a host's start cannot avoid in a
// prepared host tree:
//   - the catalogue written afresh by a child process of its own (this
//     program in its "catalogue" mode: every module of ROOT/Integrations
//     loaded with dlopen and asked for its entries through its exported
//     catalogue function, the catalogue replaced atomically), as the
//     updater is run; it is a catalogue of its own beside the host's
//     (kCatalogueName), so that the host's updater never finds its
//     catalogue rewritten by another hand between two starts;
//   - the catalogue read back, and every module it names loaded, its class
//     object taken from DllGetClassObject, the component created and asked
//     for its type information and icons (the answers freed with the
//     module's own SysFreeString), and both its bitmaps copied out of its
//     bitmap resources.
//
//   integration-bench-by-hand ROOT
//   integration-bench-by-hand catalogue DIRECTORY
//
// ROOT as for integration-bench-probe. Exit code 0 when every step
// succeeded, 1 when one failed, 2 for bad arguments.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/ByHand.h"
#include "bench/ComponentModules.h"
#include "bench/RunDrained.h"
#include "bench/component/BenchIntegration.h"
#include "integration/CatalogueDescription.h"
#include "integration/IIntegration.h"


namespace {

using FreeStringFunction = void (*)(BSTR);
using BitmapResourceFunction = std::int32_t (*)(std::int32_t, const std::uint8_t**, std::uint32_t*);

constexpr char kCatalogueName[] = "/IntegrationGUIDS.by-hand.xml";

struct CatalogueText {
  std::string dllPath;
  std::string text;
};

void AddEntry(void* context, const IntegrationCatalogueEntry* entry) {
  auto* catalogue = static_cast<CatalogueText*>(context);
  if (entry == nullptr || entry->progId == nullptr || entry->iid == nullptr) return;
  const auto field = [catalogue](const char* name, std::string_view value) {
    catalogue->text.append("    <").append(name).append(">").append(value).append("</").append(name).append(">\n");
  };
  catalogue->text += "  <Integration>\n";
  field("ProgId", entry->progId);
  field("IID", entry->iid);
  field("DllPath", catalogue->dllPath);
  field("AssemblyChangeProgId", entry->assemblyChangeProgId ? entry->assemblyChangeProgId : "none");
  field("AssemblyChangeIID", entry->assemblyChangeIid ? entry->assemblyChangeIid : "none");
  field("PreErrorActionSupported", entry->preErrorActionSupported ? "true" : "false");
  field("PostErrorActionSupported", entry->postErrorActionSupported ? "true" : "false");
  field("GetErrorResponseOptionsSupported", entry->getErrorResponseOptionsSupported ? "true" : "false");
  catalogue->text += "  </Integration>\n";
}

// The updater's work: every module asked for its entries, the catalogue
// replaced. The modules stay loaded until the process ends, as a process
// that exits right after does.
bool WriteCatalogue(const std::string& directory) {
  CatalogueText catalogue;
  catalogue.text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IntegrationGUIDs>\n";
  for (const std::string& module : bench::ComponentModules(directory)) {
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto describe = handle == nullptr
                        ? nullptr
                        : reinterpret_cast<DescribeIntegrationCatalogueFunction>(
                              ::dlsym(handle, INTEGRATION_CATALOGUE_FUNCTION));
    if (describe == nullptr) {
      std::fprintf(stderr, "cannot load %s\n", module.c_str());
      return false;
    }
    catalogue.dllPath = module;
    describe(&AddEntry, &catalogue);
  }
  catalogue.text += "</IntegrationGUIDs>\n";
  return bench::by_hand::Replace(directory + kCatalogueName, catalogue.text);
}

// The module paths the catalogue names, in its order.
std::vector<std::string> CataloguedModules(const std::string& directory) {
  std::string text;
  std::vector<std::string> modules;
  const std::string path = directory + kCatalogueName;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
  }
  const std::string open = "<DllPath>", close = "</DllPath>";
  for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    at += open.size();
    const std::size_t end = text.find(close, at);
    if (end == std::string::npos) break;
    modules.push_back(text.substr(at, end - at));
  }
  return modules;
}

// The number in a bench module's file name ("BenchIntegration007.so": 7),
// which names its class.
int ModuleNumber(const std::string& module) {
  const std::size_t dot = module.rfind('.');
  return dot != std::string::npos && dot >= 3 ? std::atoi(module.substr(dot - 3, 3).c_str()) : 0;
}

std::uint32_t Read32(const std::uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The pixels of bitmap resource `number` of the module (a device-independent
// bitmap: its 40-byte header, then its rows), copied as a bitmap made from
// it holds them; false when there is none or it does not hold its rows.
bool CopyBitmap(BitmapResourceFunction resource, std::int32_t number, std::vector<std::uint8_t>* out) {
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  if (resource(number, &data, &size) == 0 || data == nullptr || size < 40 || Read32(data) != 40) {
    return false;
  }
  const std::uint32_t width = Read32(data + 4);
  const std::uint32_t height = Read32(data + 8);
  const std::uint32_t bits = data[14] | data[15] << 8;
  const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  if (width == 0 || height == 0 || 40 + rowBytes * height > size) return false;
  out->assign(data + 40, data + 40 + rowBytes * height);
  return true;
}

// Loads, creates and questions the component of module `modulePath`; false
// when any step fails.
bool QuestionComponent(const std::string& modulePath) {
  void* handle = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  auto entry = reinterpret_cast<HRESULT(COM_CALL*)(const CLSID&, const IID&, void**)>(
      ::dlsym(handle, "DllGetClassObject"));
  auto freeString = reinterpret_cast<FreeStringFunction>(::dlsym(handle, "SysFreeString"));
  auto resource = reinterpret_cast<BitmapResourceFunction>(::dlsym(handle, "IntegrationBitmapResource"));
  if (entry == nullptr || freeString == nullptr || resource == nullptr) return false;
  IClassFactory* factory = nullptr;
  if (FAILED(entry(bench_integration::Clsid(ModuleNumber(modulePath)), IClassFactory::kIid,
                   reinterpret_cast<void**>(&factory))) ||
      factory == nullptr) {
    return false;
  }
  IIntegration* component = nullptr;
  const HRESULT created =
      factory->CreateInstance(nullptr, IIntegration::kIid, reinterpret_cast<void**>(&component));
  factory->Release();
  if (FAILED(created) || component == nullptr) return false;
  BSTR typeInfo = nullptr;
  BSTR icons = nullptr;
  const bool asked = SUCCEEDED(component->GetIntegrationTypeInfo(&typeInfo)) &&
                     SUCCEEDED(component->GetIcons(&icons)) && typeInfo != nullptr &&
                     typeInfo[0] != 0 && icons != nullptr && icons[0] != 0;
  freeString(typeInfo);
  freeString(icons);
  component->Release();
  std::vector<std::uint8_t> small, large;
  return asked && CopyBitmap(resource, 1, &small) && CopyBitmap(resource, 2, &large);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "catalogue") return WriteCatalogue(argv[2]) ? 0 : 1;
  if (argc != 2) {
    std::fprintf(stderr, "usage: integration-bench-by-hand ROOT\n");
    return 2;
  }
  const std::string directory = std::string(argv[1]) + "/Integrations";
  // The catalogue is written by a child of its own, as the updater is run.
  if (!bench::RunDrained({argv[0], "catalogue", directory})) return 1;
  const std::vector<std::string> modules = CataloguedModules(directory);
  if (modules.size() != bench::ComponentModules(directory).size()) {
    std::fprintf(stderr, "the catalogue names %zu modules\n", modules.size());
    return 1;
  }
  for (const std::string& module : modules) {
    if (!QuestionComponent(module)) {
      std::fprintf(stderr, "cannot question %s\n", module.c_str());
      return 1;
    }
  }
  return 0;
}
