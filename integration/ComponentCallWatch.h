#pragma once

// Tells when a component call does not return (internal to the library).
//
// Every call through CallComponent is watched while it runs. One that has not
// returned after the report time is told once, on the debug channel and
// through the host's message handler (a plain box, shown from the watching
// thread, since the calling thread is the one that waits), naming the method
// and the device: "Integration dll call Startup() for device Hotel_1 has not
// returned after 30 s." The call itself is left to run: the library cannot
// take a thread out of a component safely.
//
// The report time is INTEGRATIONS_CALL_REPORT_SECONDS (seconds, a decimal
// fraction allowed), read at each call; 30 s when it is unset or not a
// number; 0 turns the reports off. The watching thread starts with the first
// call that is watched and runs for the rest of the process. Watching a call
// allocates nothing.

#include <chrono>
#include <string_view>

namespace integration::component_call_detail {

class CallWatch final {
 public:
  // `method` is a literal; `device` (empty for calls that name none) must
  // outlive the watch.
  CallWatch(const char* method, std::string_view device);
  ~CallWatch();
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

 private:
  friend class Watcher;

  const char* method_;
  std::string_view device_;
  std::chrono::steady_clock::time_point deadline_{};
  double seconds_ = 0;
  bool watched_ = false;
  CallWatch* previous_ = nullptr;
  CallWatch* next_ = nullptr;
};

}  // namespace integration::component_call_detail
