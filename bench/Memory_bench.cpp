// Peak resident memory of a host process that starts the library and loads
// 10,000 devices (the probe, MemoryProbe.cpp): its growth over what the
// process held before the manager was built, against the size of the
// configuration file it loads.
//
// The probe runs in a host tree of its own with ten integrations, as a host
// with that many installed, and a configuration file that Save wrote for
// 10,000 devices of them.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "bench/BenchHost.h"
#include "bench/Scene.h"
#include "bench/component/BenchIntegration.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/process/Process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDevices = 10000;
constexpr int kIntegrations = 10;

// The probe's host tree; removed at the end of the run.
class ProbeTree final {
 public:
  bool Prepare(benchmark::State& state) {
    if (!root_.empty()) return true;
    const std::string& configuration = bench::ConfigurationBytes(state, kDevices, kIntegrations);
    if (configuration.empty()) return false;
    std::string pattern = (fs::temp_directory_path() / "integration-bench-memory-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    root_ = pattern;
    std::error_code ec;
    for (const char* dir : {"/bin", "/Integrations", "/Registry", "/Security"}) {
      fs::create_directories(root_ + dir, ec);
    }
    for (int n = 0; n < kIntegrations && !ec; ++n) {
      fs::copy_file(bench::ModuleDirectory() + "/" + bench_integration::kModuleFileName,
                    root_ + "/Integrations/" + bench_integration::ModuleFileName(n), ec);
    }
    const std::string updater = platform::path::ExecutableFileName("UpdateIntegrationGUIDs");
    if (!ec) fs::copy_file(bench::BinaryDirectory() + "/" + updater, root_ + "/Integrations/" + updater, ec);
    file_ = root_ + "/Integrations/Integrations.xml";
    if (ec || !platform::file::ReplaceAtomically(file_, configuration) ||
        !platform::file::ReplaceAtomically(root_ + "/Security/EnhancedSecurity.ini",
                                           "[EnhancedSecurity]\nEnabled=0\nMode=2\n")) {
      state.SkipWithError("cannot prepare the probe's host tree");
      return false;
    }
    fileSize_ = configuration.size();
    bench::AtTearDown([this] { Remove(); });
    return true;
  }

  void Remove() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
    root_.clear();
  }

  const std::string& Root() const { return root_; }
  std::uint64_t FileSize() const { return fileSize_; }

 private:
  std::string root_;
  std::string file_;
  std::uint64_t fileSize_ = 0;
};

ProbeTree& Tree() {
  static ProbeTree* tree = new ProbeTree;
  return *tree;
}

// Runs the probe and reads its "name=value" lines. Empty on failure.
std::map<std::string, std::uint64_t> RunProbe(const std::string& root) {
  using namespace platform::process;
  Handle readEnd, writeEnd;
  if (!CreatePipe(ParentEnd::kRead, &readEnd, &writeEnd)) return {};
  StartInfo info;
  info.applicationName = bench::BinaryDirectory() + "/integration-bench-memory";
  info.arguments = {root, bench::ModuleDirectory() + "/text_scanner.so"};
  info.standardOutput = &writeEnd;
  Process child;
  if (!StartProcess(info, &child)) return {};
  writeEnd.Close();
  std::string output;
  OutputDrain drain{&readEnd, [&output](std::string_view chunk) { output.append(chunk); }};
  std::uint32_t code = 1;
  if (child.Wait(false, &drain) != WaitResult::kEnded || !child.ExitCode(&code) || code != 0) {
    return {};
  }
  std::map<std::string, std::uint64_t> values;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = std::strtoull(line.c_str() + eq + 1, nullptr, 10);
  }
  return values;
}

void MemoryLoad(benchmark::State& state) {
  if (bench::Host(state) == nullptr || !Tree().Prepare(state)) return;
  std::map<std::string, std::uint64_t> values;
  for (auto _ : state) {
    values = RunProbe(Tree().Root());
    if (values.empty()) {
      state.SkipWithError("the memory probe failed");
      return;
    }
  }
  if (values["devices"] != static_cast<std::uint64_t>(kDevices) || values["message_boxes"] != 0) {
    state.SkipWithError("the probe did not load every device without messages");
    return;
  }
  state.counters["peak_resident_bytes"] = static_cast<double>(values["peak_resident_bytes"]);
  state.counters["resident_before_bytes"] = static_cast<double>(values["resident_before_bytes"]);
  // What the start added to the process: the peak over what it held before
  // the manager was built (code, libraries, the registered modules).
  state.counters["growth_bytes"] = static_cast<double>(values["peak_resident_bytes"]) -
                                   static_cast<double>(values["resident_before_bytes"]);
  state.counters["file_bytes"] = static_cast<double>(Tree().FileSize());
  state.counters["field_bytes"] = static_cast<double>(values["field_bytes"]);
}

}  // namespace

BENCHMARK(MemoryLoad)
    ->Name("Memory/Load10000")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
