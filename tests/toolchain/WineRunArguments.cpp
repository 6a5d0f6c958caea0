// Started by the test runner as `WineRunArguments Xµl°Y` (the argument as
// UTF-8 on the Linux side): the program must see the characters themselves,
// in its wide command line and, in the ANSI code page 1252 that every run
// uses, in its 8-bit one. Exit code 0 when they arrived intact.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  const wchar_t expectedWide[] = L"X\u00B5l\u00B0Y";
  const char expectedAnsi[] = "X\xB5l\xB0Y";
  bool intact = true;
  if (GetACP() != 1252) {
    std::printf("ANSI code page %u, expected 1252\n", GetACP());
    intact = false;
  }
  if (arguments == nullptr || count != 2 || std::wcscmp(arguments[1], expectedWide) != 0) {
    std::printf("wide argument:");
    for (const wchar_t* c = count == 2 ? arguments[1] : L""; *c != 0; ++c) {
      std::printf(" %04X", static_cast<unsigned>(*c));
    }
    std::printf(" (%d arguments), expected 0058 00B5 006C 00B0 0059\n", count);
    intact = false;
  }
  const char* ansi = GetCommandLineA();
  if (std::strstr(ansi, expectedAnsi) == nullptr) {
    std::printf("8-bit command line does not hold X B5 l B0 Y: %s\n", ansi);
    intact = false;
  }
  LocalFree(arguments);
  if (intact) std::printf("argument intact\n");
  return intact ? 0 : 1;
}
