// Components in a process of their own. An isolated call (the texts framed,
// one round trip to the component process, the reply unframed and checked)
// against a bare ping-pong of the same byte counts between two processes
// over the same kind of channel, and against the same call in-process; a
// component process's start (started, module loaded, class created,
// released, ended) against a process that only loads the same module.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/ChildProcess.h"
#include "bench/Scene.h"
#include "bench/component/BenchIntegration.h"
#include "integration/ComponentCall.h"
#include "integration/ComponentCallFrames.h"
#include "integration/ComponentCallIsolated.h"
#include "integration/IIntegration.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registry.h"
#include "platform/process/Process.h"
#include "platform/text/Text.h"

namespace {

namespace frames = integration::component_frames;
namespace isolation = integration::isolation;

// The calls and RequestBytes share this text, so a change to it resizes the ping-pong's messages
// along with the real call's.
constexpr char kControlData[] = "<ControlData><Slot>3</Slot><Labware>Plate</Labware></ControlData>";
// What Call expects as the answer and what ReplyBytes frames; the two uses keep the anchor's reply
// as long as the real one.
constexpr char kValid[] = "<Valid>true</Valid>";

std::string Peer() { return bench::BinaryDirectory() + "/integration-bench-peer"; }

// The benchmark integration's class and module; false (after telling
// `state`) when it is not registered.
bool FindBenchClass(benchmark::State& state, CLSID* clsid, std::string* module) {
  if (bench::Host(state) == nullptr) return false;
  const std::u16string progId = platform::text::Utf8ToUtf16(bench_integration::ProgId(0));
  platform::com::ClassRegistration registration;
  // The order matters: FindClass reads the class id that CLSIDFromProgID has just filled in, so it
  // runs only when that succeeded.
  if (FAILED(CLSIDFromProgID(progId.c_str(), clsid)) ||
      !platform::com::FindClass(*clsid, &registration)) {
    state.SkipWithError("the benchmark integration is not registered");
    return false;
  }
  *module = registration.modulePath;
  return true;
}

// The timed loop of both the isolated and the in-process call, so that the two differ only in the
// component handed in. The pointer is borrowed; the caller's ComPtr holds the component until this
// returns.
void Call(benchmark::State& state, IIntegration* component) {
  // RequestBytes builds the same name; change both together, or the ping-pong no longer carries
  // the call's byte count.
  const std::string name = bench_integration::BaseName(0) + "_1";
  const std::string data = kControlData;
  std::string reply;
  for (auto _ : state) {
    const HRESULT code = integration::CallComponent(component, &IIntegration::IsControlDataValid,
                                                    name, data, integration::ReplyOut(reply));
    benchmark::DoNotOptimize(code);
  }
  // Checked once after the loop, so the comparison adds nothing to the timing. A reply that was
  // never filled is empty and fails here too.
  if (reply != kValid) state.SkipWithError(("the call answered " + reply).c_str());
}

// The component process is started before the timed loop and released after it, so only the round
// trips are measured; Start measures the rest.
void IsolatedCall(benchmark::State& state) {
  CLSID clsid{};
  std::string module;
  if (!FindBenchClass(state, &clsid, &module)) return;
  platform::com::ComPtr<IIntegration> component;
  if (FAILED(isolation::CreateIsolated(module, clsid, IIntegration::kIid, false,
                                       component.OutVoid()))) {
    state.SkipWithError("no component process");
    return;
  }
  Call(state, component.Get());
}

void InProcessCall(benchmark::State& state) {
  CLSID clsid{};
  std::string module;
  if (!FindBenchClass(state, &clsid, &module)) return;
  platform::com::ComPtr<IIntegration> component;
  // Creation goes by class id alone here; the module path that FindBenchClass also fills in is
  // needed only for an isolated component.
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IIntegration::kIid,
                              component.OutVoid()))) {
    state.SkipWithError("cannot create the benchmark integration");
    return;
  }
  Call(state, component.Get());
}

// The frames of one IsControlDataValid call, for their sizes.
std::size_t RequestBytes() {
  const std::string name = bench_integration::BaseName(0) + "_1";
  // Encoded only for its length: PipePingPong sends filler of this size, never these bytes. The
  // texts are framed as UTF-16, so their size here is not that of the UTF-8 strings above.
  return frames::EncodeFrame(
             {frames::Kind::kCall,
              {frames::Value::Number(1), frames::Value::Number(18),
               frames::Value::Text(platform::text::Utf8ToUtf16(name)),
               frames::Value::Text(platform::text::Utf8ToUtf16(kControlData)),
               frames::Value::Marker(frames::Value::Tag::kTextOut)}})
      .size();
}
std::size_t ReplyBytes() {
  return frames::EncodeFrame({frames::Kind::kReply,
                              {frames::Value::Number(S_OK),
                               frames::Value::Text(platform::text::Utf8ToUtf16(kValid))}})
      .size();
}

// This process plays the caller and the peer's pingpong mode the component: each iteration sends
// one request's worth of bytes and waits for one reply's worth, with no framing or checking on
// either side.
void PipePingPong(benchmark::State& state) {
  const std::size_t requestBytes = RequestBytes();
  const std::size_t replyBytes = ReplyBytes();
  int pair[2];
  // Close-on-exec keeps the peer from inheriting pair[0]. If it held a copy of that end, closing
  // ours would not end its input, and the final Wait would not return.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  // From here the Handle stands for pair[1], which is why the failure path below closes only
  // pair[0] by hand.
  platform::process::Handle child(pair[1]);
  platform::process::StartInfo info;
  info.applicationName = Peer();
  // With the program name these make the four arguments the peer's pingpong mode asks for; both
  // sides must agree on the sizes, or each would wait for bytes the other does not send.
  info.arguments = {"pingpong", std::to_string(requestBytes), std::to_string(replyBytes)};
  // A socket pair carries both directions, so one end serves as the peer's input and output.
  info.standardInput = &child;
  info.standardOutput = &child;
  platform::process::Process process;
  if (!platform::process::StartProcess(info, &process)) {
    ::close(pair[0]);
    state.SkipWithError("the peer did not start");
    return;
  }
  // Our copy of the peer's end has to go: while it stayed open, a peer that died would leave recv
  // waiting instead of returning 0.
  child.Close();
  const std::vector<char> request(requestBytes, 'q');
  std::vector<char> reply(replyBytes);
  for (auto _ : state) {
    // MSG_NOSIGNAL turns a write to a vanished peer into an error return; without it SIGPIPE would
    // end the whole benchmark program.
    if (::send(pair[0], request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      state.SkipWithError("the peer went away");
      break;
    }
    std::size_t got = 0;
    // A stream socket may hand over the reply in pieces, so reading goes on until all of its bytes
    // are in.
    while (got < reply.size()) {
      const ssize_t n = ::recv(pair[0], reply.data() + got, reply.size() - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    benchmark::DoNotOptimize(reply.data());
  }
  ::close(pair[0]);
  // This must follow the close of pair[0]: the end of its input is what makes the peer leave its
  // loop and exit.
  process.Wait(false, nullptr);
}

void Start(benchmark::State& state) {
  CLSID clsid{};
  std::string module;
  if (!FindBenchClass(state, &clsid, &module)) return;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    platform::com::ComPtr<IIntegration> component;
    // The code is kept and tested only after the clock is read, so the check stays outside the
    // measured span.
    const HRESULT code =
        isolation::CreateIsolated(module, clsid, IIntegration::kIid, false, component.OutVoid());
    // The release ends the process and waits for its end.
    component.Reset();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    if (FAILED(code)) {
      state.SkipWithError("no component process");
      break;
    }
  }
}

void LoadOnly(benchmark::State& state) {
  CLSID clsid{};
  std::string module;
  if (!FindBenchClass(state, &clsid, &module)) return;
  for (auto _ : state) {
    // Runs the peer's load mode, which exits 1 when dlopen fails. The time used below is the one
    // RunChild reports, not a clock read here.
    const bench::ChildRun run = bench::RunChild(Peer(), {"load", module});
    if (!run.ran) {
      state.SkipWithError(("the module did not load: " + run.log).c_str());
      break;
    }
    state.SetIterationTime(run.seconds);
  }
}

}  // namespace

// Real time, because the work of the other process does not show in this process's CPU time. The
// names given here are the keys by which Goals() in bench/Figures.cpp finds the results.
BENCHMARK(IsolatedCall)
    ->Name("ComponentProcess/IsolatedCall")
    ->UseRealTime()
    ->MinTime(bench::kMicroMinTime)
    ->Repetitions(bench::kMicroRepetitions);
BENCHMARK(PipePingPong)
    ->Name("ComponentProcess/PipePingPong")
    ->UseRealTime()
    ->MinTime(bench::kMicroMinTime)
    ->Repetitions(bench::kMicroRepetitions);
BENCHMARK(InProcessCall)
    ->Name("ComponentProcess/InProcessCall")
    ->UseRealTime()
    ->MinTime(bench::kMicroMinTime)
    ->Repetitions(bench::kMicroRepetitions);
// Manual time takes the seconds passed to SetIterationTime, so each iteration counts just the span
// its function chose.
BENCHMARK(Start)
    ->Name("ComponentProcess/Start")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions);
BENCHMARK(LoadOnly)
    ->Name("ComponentProcess/LoadOnly")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(bench::kMilliMinTime)
    ->Repetitions(bench::kMilliRepetitions);
