// The shared library's ABI: the exported classes' operations are visible,
// the library's internals are not.

#include <gtest/gtest.h>

#include <string>

#include "platform/com/ModuleLoader.h"
#include "tests/fixtures/TestSystem.h"

namespace {

TEST(ExportedSymbols, ExportsTheClassesAndHidesInternals) {
  const std::string library = testing_support::NativePath(INTEGRATIONS_LIBRARY_FILE);
  std::string error;
  // The names of a few operations of each exported class, as the compiler
  // mangles them (the same Itanium names on both backends' compilers).
  for (const char* exported : {
           "_ZN19CIntegrationManager12GetSingletonEv",
           "_ZN19CIntegrationManager9AddDeviceEP12CIntegrationRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
           "_ZN19CIntegrationManager23GetIntegrationDirectoryB5cxx11Ev",
           "_ZNK12CIntegration7GetPathB5cxx11Ev",
           "_ZN18CIntegrationDevice12GetDeckPlateB5cxx11Ev",
       }) {
    EXPECT_NE(platform::com::FindModuleExport(library, exported, &error), nullptr)
        << exported << ": " << error;
  }
  for (const char* hidden : {"_Z35DestroyIntegrationManagerForTestingv"}) {
    EXPECT_EQ(platform::com::FindModuleExport(library, hidden, &error), nullptr) << hidden;
  }
}

}  // namespace
