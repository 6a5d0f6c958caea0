// A host that saves without pause: it builds the manager in the host tree
// given as its argument, then gives the device "Hotel_1" the setup
// "<SystemData><Counter>N</Counter></SystemData>" for N = the loaded counter
// + 1, + 2, ... and saves the configuration after each change. Meant to be
// killed at a random moment.
//
//   crash_host <host root> [saves] [--wait] [--file-size-limit=BYTES]
//
// Standard output, one line each, written before the next step begins:
//   loaded N     the counter the configuration held at the start
//   saved N      Save has returned with counter N
// Without a count it saves until it is killed; with one it exits 0 after
// that many saves. --wait: after "loaded", waits for a line on standard
// input before the first save. --file-size-limit: from then on no file may
// grow beyond BYTES (a full disk as one process sees it; writes past the
// limit fail instead of ending the process; POSIX only). Exit codes: 2 bad
// arguments or a limit the system does not set, 3 no device "Hotel_1" or no
// counter in its setup. Its thread is in a single-threaded apartment, as a
// host's user-interface thread is.

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "devices/IntegrationDevice.h"
#include "manager/IntegrationManager.h"
#include "platform/com/Apartment.h"
#include "platform/path/Path.h"
#include "tests/components/crash_host/HostSystem.h"

namespace {

constexpr char kCounterOpen[] = "<Counter>";

void Report(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: crash_host <host root> [saves] [--wait] [--file-size-limit=BYTES]\n");
    return 2;
  }
  long saves = -1;
  bool wait = false;
  long fileSizeLimit = -1;
  for (int i = 2; i < argc; ++i) {
    const std::string_view argument = argv[i];
    constexpr std::string_view kLimit = "--file-size-limit=";
    if (argument == "--wait") {
      wait = true;
    } else if (argument.substr(0, kLimit.size()) == kLimit) {
      fileSizeLimit = std::strtol(argv[i] + kLimit.size(), nullptr, 10);
    } else {
      saves = std::strtol(argv[i], nullptr, 10);
    }
  }
  platform::com::ApartmentScope apartment;
  platform::path::SetHostExecutablePath(std::string(argv[1]) + platform::path::kSeparator + "bin" +
                                        platform::path::kSeparator + "host");

  CIntegrationManager* manager = CIntegrationManager::GetSingleton();
  CIntegrationDevice* device = manager->FindIntegrationDevice("Hotel_1");
  if (device == nullptr) return 3;
  const std::string setup = device->GetSetupInfo();
  const std::size_t at = setup.find(kCounterOpen);
  if (at == std::string::npos) return 3;
  long counter = std::strtol(setup.c_str() + at + sizeof kCounterOpen - 1, nullptr, 10);
  Report(fmt::format("loaded {}", counter));
  if (wait) {
    std::string line;
    std::getline(std::cin, line);
  }
  if (fileSizeLimit >= 0 && !crash_host::LimitFileSize(fileSizeLimit)) return 2;

  for (long done = 0; saves < 0 || done < saves; ++done) {
    ++counter;
    device->SetSetupInfo(fmt::format("<SystemData><Counter>{}</Counter></SystemData>", counter));
    manager->Save();
    Report(fmt::format("saved {}", counter));
  }
  return 0;
}
