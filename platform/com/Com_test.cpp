/*
 * Checks GUID text, BSTR allocation, and the registering, finding and creating of classes, with
 * the com_probe module as the component. The Guid and Bstr cases call the functions directly. The
 * ComRuntime cases work on a TestHost: a case first puts a module or a record in place, then looks
 * the class up by its program identifier or class identifier, and creates objects from what was
 * found. Failures are compared with exact HRESULT values, so changing a returned code breaks these
 * cases even if the call still fails.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registry.h"
#include "tests/components/com_probe/ComProbe.h"
#include "tests/fixtures/TestHost.h"

namespace {

using platform::com::Bstr;
using platform::com::ComPtr;

TEST(Guid, ParsesOnlyTheBracedCanonicalForm) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The valid form has 38 characters. The rows without braces (36), a digit short (37), a digit
  // long (39) and with a leading space (39) fail on length; the `G` and `+` rows have the right
  // length and so reach the digit and hyphen checks.
  for (const Case& c : {Case{"{0B0E5A10-1111-4222-8333-444455556602}", true},
                        Case{"{0b0e5a10-1111-4222-8333-444455556602}", true},
                        Case{"0B0E5A10-1111-4222-8333-444455556602", false},
                        Case{"{0B0E5A10-1111-4222-8333-44445555660}", false},
                        Case{"{0B0E5A10-1111-4222-8333-4444555566022}", false},
                        Case{"{0B0E5A10-1111-4222-8333-44445555660G}", false},
                        Case{"{0B0E5A10+1111-4222-8333-444455556602}", false},
                        Case{" {0B0E5A10-1111-4222-8333-444455556602}", false},
                        Case{"", false}}) {
    GUID g{};
    EXPECT_EQ(platform::com::ParseGuid(std::string_view(c.text), &g), c.valid) << c.text;
    if (c.valid) {
      // The two valid rows differ only in the case of their digits, so both must give the same
      // GUID.
      EXPECT_EQ(g, kProbeClsid) << c.text;
    }
  }
  EXPECT_EQ(platform::com::FormatGuid(kProbeClsid), "{0B0E5A10-1111-4222-8333-444455556602}");
}

TEST(Bstr, AllocationIsLengthPrefixedAndNullSafe) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);

  // Three elements and no terminator: the length has to be passed, and the zero at index 3 checked
  // below must come from the allocation.
  const char16_t withZero[] = {u'a', 0, u'b'};
  BSTR b = SysAllocStringLen(withZero, 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[3], 0) << "terminated after its length";
  SysFreeString(b);

  // An empty text is not a null one: it yields a real allocation of length 0, which has to be
  // freed.
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

TEST(Bstr, OwnerRoundTripsUtf8) {
  // The literal is split before the `e` because a hex escape takes every hex digit that follows
  // it. The four-byte sequence needs a surrogate pair in UTF-16.
  for (const std::string text : {"", "plain", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80", "line\nbreak"}) {
    Bstr b = Bstr::FromUtf8(text);
    EXPECT_EQ(b.ToUtf8(), text);
  }
  Bstr moved = Bstr::FromUtf8("x");
  Bstr target = std::move(moved);
  EXPECT_TRUE(moved.IsNull());
  EXPECT_EQ(target.ToUtf8(), "x");
  EXPECT_EQ(Bstr().ToUtf8(), "");
}

// GoogleTest constructs the fixture anew for each case, so a case has its own `host_` and must
// register the modules it needs.
class ComRuntime : public ::testing::Test {
 protected:
  testing_support::TestHost host_;
};

TEST_F(ComRuntime, RegistersCreatesAndCallsThroughTheVtable) {
  const std::string module = host_.RegisterModule("com_probe.so");
  platform::com::ClassRegistration r;
  ASSERT_TRUE(platform::com::FindClassByProgId(kProbeProgId, &r));
  EXPECT_EQ(r.modulePath, module);

  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Test.Probe", &clsid), S_OK);
  EXPECT_EQ(clsid, kProbeClsid);

  ComPtr<IProbe> probe;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IProbe::kIid, probe.OutVoid()),
            S_OK);
  ASSERT_TRUE(probe);
  EXPECT_EQ(OleRun(probe.Get()), S_OK);

  // Slot n is the n-th virtual function: call slots 7 and 8 by number.
  using AddSlot = HRESULT (*)(IProbe*, std::int32_t, std::int32_t, std::int32_t*);
  using EchoSlot = HRESULT (*)(IProbe*, BSTR, BSTR*);
  // An object starts with the pointer to its vtable. IUnknown takes slots 0 to 2 and IDispatch 3
  // to 6, which makes 7 the first slot after them.
  void** vtable = *reinterpret_cast<void***>(probe.Get());
  std::int32_t sum = 0;
  EXPECT_EQ(reinterpret_cast<AddSlot>(vtable[7])(probe.Get(), 2, 40, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  Bstr in = Bstr::FromUtf8("hi");
  Bstr out;
  EXPECT_EQ(reinterpret_cast<EchoSlot>(vtable[8])(probe.Get(), in.get(), out.out()), S_OK);
  EXPECT_EQ(out.ToUtf8(), "echo:hi");

  // Reference counting: the object goes when its last reference does.
  std::int32_t live = 0;
  ASSERT_EQ(probe->LiveObjects(&live), S_OK);
  // Later counts are compared with this reading, not with a fixed number of objects.
  const std::int32_t before = live;
  // Another interface pointer to the same object adds a reference but no object, so the count
  // below rises by one for `second` alone.
  ComPtr<IUnknown> unknown = probe.As<IUnknown>();
  ASSERT_TRUE(unknown);
  ComPtr<IProbe> second;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IProbe::kIid, second.OutVoid()), S_OK);
  ASSERT_EQ(probe->LiveObjects(&live), S_OK);
  EXPECT_EQ(live, before + 1);
  second.Reset();
  ASSERT_EQ(probe->LiveObjects(&live), S_OK);
  EXPECT_EQ(live, before);
}

TEST_F(ComRuntime, ReportsUnknownProgIdsBadIidsAndMissingInterfaces) {
  host_.RegisterModule("com_probe.so");
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"No.Such.Component", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(u"test.probe", &clsid), CO_E_CLASSSTRING) << "case-sensitive";
  EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), CO_E_CLASSSTRING);

  IID iid{};
  EXPECT_EQ(IIDFromString(u"{0B0E5A10-1111-4222-8333-444455556601}", &iid), S_OK);
  EXPECT_EQ(iid, IProbe::kIid);
  EXPECT_EQ(IIDFromString(u"0B0E5A10-1111-4222-8333-444455556601", &iid), E_INVALIDARG);
  EXPECT_EQ(IIDFromString(u"not an iid", &iid), E_INVALIDARG);

  // Starts as a non-null value, so that the null check below proves that a failed creation clears
  // the output.
  void* object = reinterpret_cast<void*>(1);
  const IID unknownIid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(CoCreateInstance(kProbeClsid, nullptr, CLSCTX_INPROC_SERVER, unknownIid, &object),
            E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  const CLSID unregistered = {9, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
  EXPECT_EQ(CoCreateInstance(unregistered, nullptr, CLSCTX_INPROC_SERVER, IProbe::kIid, &object),
            REGDB_E_CLASSNOTREG);
}

TEST_F(ComRuntime, RegistryNoticesRecordsWrittenBehindItsBack) {
  CLSID clsid{};
  // This miss is looked up before the record exists, so the success below requires the registry to
  // read its directory again.
  EXPECT_EQ(CLSIDFromProgID(u"Test.Probe", &clsid), CO_E_CLASSSTRING);
  // Another process (the registration tool) writes a record directly.
  std::ofstream(host_.RegistryDirectory() + "/" + platform::com::FormatGuid(kProbeClsid) + ".class")
      << "ProgID=Test.Probe\nCLSID=" << platform::com::FormatGuid(kProbeClsid)
      << "\nModule=" << testing_support::ModuleDirectory() << "/com_probe.so\n";
  // The temporary stream was destroyed at the end of its statement, which closed the file, so the
  // look-up meets a complete record.
  EXPECT_EQ(CLSIDFromProgID(u"Test.Probe", &clsid), S_OK);

  EXPECT_EQ(platform::com::UnregisterModule(testing_support::ModuleDirectory() + "/com_probe.so"),
            S_OK);
  EXPECT_EQ(CLSIDFromProgID(u"Test.Probe", &clsid), CO_E_CLASSSTRING);
}

TEST_F(ComRuntime, ModuleThatCannotBeLoadedIsReported) {
  // The file exists and is readable text, so the failure comes from the loader refusing its
  // content, not from a missing path.
  host_.WriteFile("Integrations/broken.so", "not an ELF file");
  EXPECT_EQ(platform::com::RegisterModule(host_.Root() + "/Integrations/broken.so"),
            CO_E_DLLNOTFOUND);
  EXPECT_FALSE(platform::com::LastModuleLoadError().empty());
}

}  // namespace
