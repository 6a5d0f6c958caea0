// A program that never ends by itself: the lingering child of the checker's
// faulty component on Windows.

#include <windows.h>

int main() {
  for (;;) ::Sleep(1000);
}
