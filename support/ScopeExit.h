#pragma once

// Runs a step when a scope ends, however it ends (a return or an exception).

#include <utility>

namespace support {

template <typename Step>
class ScopeExit final {
 public:
  explicit ScopeExit(Step step) : step_(std::move(step)) {}
  ~ScopeExit() { step_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  Step step_;
};

}  // namespace support
