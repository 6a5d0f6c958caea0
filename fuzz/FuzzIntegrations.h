#pragma once

// Scripted integrations for the targets that run discovery: instances of
// the scriptable test integration under their own program identifiers, each
// with a component file of its own name in the integration directory, and a
// catalogue that lists the usable ones. The set holds what discovery and the
// configuration load must cope with: a serial integration, one with a
// connection list and assembly change, a duplicate type, a duplicate base
// name, a failing type query, and a component that throws.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzHost.h"
#include "integration/IAssemblyChange.h"
#include "integration/IIntegration.h"
#include "platform/com/Com.h"
#include "tests/fixtures/BitmapBytes.h"

namespace fuzz_support {

struct ScriptedIntegration {
  const char* progId;
  const char* dllPath;
  std::uint8_t id;  // last byte of its class identifier
  std::string script;
};

inline std::string TypeInfoReply(const std::string& type, const std::string& baseName,
                                 const std::string& connections) {
  return "<Type>" + type + "</Type><BaseName>" + baseName + "</BaseName>" + connections;
}

inline std::vector<ScriptedIntegration> ScriptedIntegrations() {
  using H = FuzzHost;
  const std::string icons = H::ReplyLine("GetIcons", "<Small>0</Small><Large>0</Large>");
  return {
      {"Fuzz.Hotel", "Hotel.so", 1,
       H::ReplyLine("GetIntegrationTypeInfo",
                    TypeInfoReply("Plate Hotel", "Hotel",
                                  "<ConnectionType>Serial</ConnectionType>")) +
           icons},
      {"Fuzz.Retriever", "Retriever.so", 2,
       H::ReplyLine("GetIntegrationTypeInfo",
                    TypeInfoReply("Labware Retriever", "Retriever",
                                  "<ConnectionList><Connection>TCP1</Connection>"
                                  "<Connection>TCP2</Connection></ConnectionList>")) +
           H::ReplyLine("HasSingleDeckLocation",
                        "<HasSingleDeckLocation>true</HasSingleDeckLocation>") +
           icons},
      {"Fuzz.HotelTwin", "HotelTwin.so", 3,
       H::ReplyLine("GetIntegrationTypeInfo",
                    TypeInfoReply("Plate Hotel", "Twin", "<ConnectionType>TCP</ConnectionType>"))},
      {"Fuzz.SameBase", "SameBase.so", 4,
       H::ReplyLine("GetIntegrationTypeInfo",
                    TypeInfoReply("Other", "Hotel", "<ConnectionType>TCP</ConnectionType>"))},
      {"Fuzz.Failing", "Failing.so", 5,
       H::ResultLine("GetIntegrationTypeInfo", E_FAIL) +
           H::ReplyLine("GetLastError", "the device is not connected")},
      {"Fuzz.Thrower", "Thrower.so", 6, "GetIntegrationTypeInfo.throw=boom\n"},
  };
}

inline CLSID ScriptedClsid(std::uint8_t id) {
  return CLSID{0x5C1A7EF0, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, id}};
}

// A 2 x 2 24-bit bitmap file.
inline std::string SmallBitmapFile() {
  struct Grey {
    std::uint8_t red = 0x7f, green = 0x7f, blue = 0x7f;
  };
  return testing_support::AsString(
      testing_support::TrueColourBitmapFile(2, 2, [](int, int) { return Grey{}; }));
}

// Registers every scripted integration, installs its component file, and
// puts bitmap files beside the hotel's.
inline void InstallScriptedIntegrations(const FuzzHost& host) {
  for (const ScriptedIntegration& integration : ScriptedIntegrations()) {
    host.RegisterScripted(integration.progId, ScriptedClsid(integration.id), integration.script);
    host.InstallScriptableModuleAs(integration.dllPath);
  }
  host.WriteFile("Integrations/Hotel_small.bmp", SmallBitmapFile());
  host.WriteFile("Integrations/Hotel_large.bmp", SmallBitmapFile());
}

// A catalogue entry in the updater's layout.
inline std::string CatalogueEntry(const std::string& progId, const std::string& dllPath,
                                  const std::string& assemblyChangeProgId,
                                  const std::string& flags) {
  const std::string integrationIid = platform::com::FormatGuid(IIntegration::kIid);
  const std::string assemblyChangeIid = platform::com::FormatGuid(IAssemblyChange::kIid);
  return "  <Integration>\n    <ProgId>" + progId + "</ProgId>\n    <IID>" + integrationIid +
         "</IID>\n    <DllPath>" + dllPath + "</DllPath>\n    <AssemblyChangeProgId>" +
         assemblyChangeProgId + "</AssemblyChangeProgId>\n    <AssemblyChangeIID>" +
         assemblyChangeIid + "</AssemblyChangeIID>\n" + flags + "  </Integration>\n";
}

// The catalogue of the two usable integrations: the serial hotel, and the
// retriever with assembly change (served by the same scripted class).
inline std::string UsableCatalogue() {
  const std::string flags =
      "    <PreErrorActionSupported>true</PreErrorActionSupported>\n"
      "    <PostErrorActionSupported>false</PostErrorActionSupported>\n"
      "    <GetErrorResponseOptionsSupported>TRUE</GetErrorResponseOptionsSupported>\n";
  return "<?xml version=\"1.0\"?>\n<IntegrationGUIDs>\n" +
         CatalogueEntry("Fuzz.Hotel", "Hotel.so", "none", flags) +
         CatalogueEntry("Fuzz.Retriever", "Retriever.so", "Fuzz.Retriever", flags) +
         "</IntegrationGUIDs>\n";
}

}  // namespace fuzz_support
