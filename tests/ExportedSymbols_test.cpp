// The shared object's ABI: the exported classes' operations are visible,
// the library's internals are not.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/fixtures/TestHost.h"

namespace {

TEST(ExportedSymbols, ExportsTheClassesAndHidesInternals) {
  const std::string library = testing_support::ModuleDirectory() + "/libintegrations.so";
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  // Itanium-mangled names of a few operations of each exported class.
  for (const char* exported : {
           "_ZN19CIntegrationManager12GetSingletonEv",
           "_ZN19CIntegrationManager9AddDeviceEP12CIntegrationRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
           "_ZN19CIntegrationManager23GetIntegrationDirectoryB5cxx11Ev",
           "_ZNK12CIntegration7GetPathB5cxx11Ev",
           "_ZN18CIntegrationDevice12GetDeckPlateB5cxx11Ev",
       }) {
    EXPECT_NE(::dlsym(handle, exported), nullptr) << exported;
  }
  for (const char* hidden : {"_Z35DestroyIntegrationManagerForTestingv"}) {
    EXPECT_EQ(::dlsym(handle, hidden), nullptr) << hidden;
  }
}

}  // namespace
