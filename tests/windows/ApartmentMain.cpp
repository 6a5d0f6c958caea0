// The main function of the Windows test programs whose services call COM:
// the thread enters a single-threaded apartment, as a host's user-interface
// thread does, before the tests run.

#include <windows.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  const HRESULT entered = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(entered)) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  ::CoUninitialize();
  return result;
}
