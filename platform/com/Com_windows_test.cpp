// The runtime over the system's COM: a component registers itself in
// HKEY_CLASSES_ROOT and ole32 finds, loads and creates it, on a thread in a
// single-threaded apartment.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/com/Apartment.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ModuleLoader.h"
#include "platform/com/Registry.h"
#include "platform/path/Path.h"
#include "platform/text/Text.h"
#include "tests/components/com_probe/ComProbe.h"

namespace {

using platform::com::Bstr;
using platform::com::ComPtr;

// Modules are built beside the test programs.
std::string BuiltModule(const std::string& fileName) {
  return platform::path::CutAfterLastSeparator(platform::path::HostExecutablePath()) + fileName;
}

class WindowsCom : public ::testing::Test {
 protected:
  platform::com::ApartmentScope apartment_;
};

// One case for everything that writes the probe's registration, so that no
// two cases of this program change it at the same time.
TEST_F(WindowsCom, RegistersInTheClassesRootAndIsCreatedByTheSystem) {
  ASSERT_TRUE(apartment_.Entered());
  const std::string module = BuiltModule("com_probe.dll");
  ASSERT_EQ(platform::com::RegisterModule(module), S_OK) << platform::com::LastModuleLoadError();

  platform::com::ClassRegistration r;
  ASSERT_TRUE(platform::com::FindClassByProgId(kProbeProgId, &r));
  EXPECT_EQ(r.clsid, kProbeClsid);
  EXPECT_TRUE(platform::text::EqualsIgnoreCase(r.modulePath, module)) << r.modulePath;
  ASSERT_TRUE(platform::com::FindClass(kProbeClsid, &r));
  EXPECT_EQ(r.progId, kProbeProgId);
  bool listed = false;
  for (const auto& c : platform::com::ListClasses()) listed = listed || c.clsid == kProbeClsid;
  EXPECT_TRUE(listed);

  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Test.Probe", &clsid), S_OK);
  EXPECT_EQ(clsid, kProbeClsid);
  ComPtr<IProbe> probe;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IProbe::kIid, probe.OutVoid()),
            S_OK);
  ASSERT_TRUE(probe);
  EXPECT_EQ(OleRun(probe.Get()), S_OK);

  // Slot n is the n-th virtual function, called with the COM convention.
  using AddSlot = HRESULT(COM_CALL*)(IProbe*, std::int32_t, std::int32_t, std::int32_t*);
  using EchoSlot = HRESULT(COM_CALL*)(IProbe*, BSTR, BSTR*);
  void** vtable = *reinterpret_cast<void***>(probe.Get());
  std::int32_t sum = 0;
  EXPECT_EQ(reinterpret_cast<AddSlot>(vtable[7])(probe.Get(), 2, 40, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  // The component allocates its reply with oleaut32, the caller frees it there.
  Bstr in = Bstr::FromUtf8("hi");
  Bstr out;
  EXPECT_EQ(reinterpret_cast<EchoSlot>(vtable[8])(probe.Get(), in.get(), out.out()), S_OK);
  EXPECT_EQ(out.ToUtf8(), "echo:hi");

  std::int32_t live = 0;
  ASSERT_EQ(probe->LiveObjects(&live), S_OK);
  const std::int32_t before = live;
  ComPtr<IProbe> second;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IProbe::kIid, second.OutVoid()), S_OK);
  ASSERT_EQ(probe->LiveObjects(&live), S_OK);
  EXPECT_EQ(live, before + 1);
  second.Reset();
  ASSERT_EQ(probe->LiveObjects(&live), S_OK);
  EXPECT_EQ(live, before);

  void* object = reinterpret_cast<void*>(1);
  const IID unknownIid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(CoCreateInstance(kProbeClsid, nullptr, CLSCTX_INPROC_SERVER, unknownIid, &object),
            E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  probe.Reset();

  // Registering again replaces the records; unregistering removes both the
  // class and (no other view having the class) its program identifier.
  ASSERT_EQ(platform::com::RegisterModule(module), S_OK);
  ASSERT_EQ(platform::com::UnregisterModule(module), S_OK);
  EXPECT_FALSE(platform::com::FindClassByProgId(kProbeProgId, nullptr));
  EXPECT_FALSE(platform::com::FindClass(kProbeClsid, nullptr));
  EXPECT_EQ(CLSIDFromProgID(u"Test.Probe", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CoCreateInstance(kProbeClsid, nullptr, CLSCTX_INPROC_SERVER, IProbe::kIid, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(platform::com::UnregisterModule(module), S_OK) << "nothing left to remove";
}

TEST_F(WindowsCom, UnknownProgramIdentifiersAndInterfaceTexts) {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"No.Such.Component", &clsid), CO_E_CLASSSTRING);
  IID iid{};
  EXPECT_EQ(IIDFromString(u"{0B0E5A10-1111-4222-8333-444455556601}", &iid), S_OK);
  EXPECT_EQ(iid, IProbe::kIid);
  EXPECT_TRUE(FAILED(IIDFromString(u"not an iid", &iid)));
  // Program identifiers that cannot name a key are never registered.
  EXPECT_EQ(platform::com::RegisterClassRecord({"", kProbeClsid, BuiltModule("com_probe.dll")}),
            REGDB_E_WRITEREGDB);
  EXPECT_EQ(platform::com::RegisterClassRecord({"A\\B", kProbeClsid, BuiltModule("com_probe.dll")}),
            REGDB_E_WRITEREGDB);
}

TEST_F(WindowsCom, ModulesThatCannotBeLoadedOrLackTheEntryPoint) {
  const std::filesystem::path broken =
      std::filesystem::temp_directory_path() /
      ("broken-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
       std::to_string(reinterpret_cast<std::uintptr_t>(&broken)) + ".dll");
  std::ofstream(broken, std::ios::binary) << "not a PE file";
  EXPECT_EQ(platform::com::RegisterModule(broken.string()), CO_E_DLLNOTFOUND);
  EXPECT_FALSE(platform::com::LastModuleLoadError().empty());
  std::string error;
  EXPECT_EQ(platform::com::FindModuleExport(broken.string(), "DllGetClassObject", &error), nullptr);
  EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
  std::filesystem::remove(broken);

  // The platform runtime is a DLL without DllRegisterServer.
  EXPECT_EQ(platform::com::RegisterModule(BuiltModule("integrations_com.dll")), CO_E_ERRORINDLL);
  EXPECT_TRUE(platform::com::LastModuleLoadError().empty());
  EXPECT_NE(platform::com::FindModuleExport(BuiltModule("com_probe.dll"), "DllGetClassObject",
                                            nullptr),
            nullptr)
      << "exported under its plain name on both architectures";
}

}  // namespace
