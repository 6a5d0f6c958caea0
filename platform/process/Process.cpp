// The process layer's ownership moves, the same on every backend.

#include "platform/process/Process.h"

namespace platform::process {

// The old handle is closed before the new one is taken, and the source is emptied so that one
// owner is left to close it. Moving onto itself changes nothing.
Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = other.native_;
    other.native_ = kNoHandle;
  }
  return *this;
}

Process::~Process() { Close(); }

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Close();
    id_ = other.id_;
    processHandle_ = std::move(other.processHandle_);
    hold_ = std::move(other.hold_);
    report_ = std::move(other.report_);
    ended_ = other.ended_;
    statusKnown_ = other.statusKnown_;
    status_ = other.status_;
    // The handles were emptied by their own moves; id 0 makes the source invalid too.
    other.id_ = 0;
    other.ended_ = false;
    other.statusKnown_ = false;
  }
  return *this;
}

}  // namespace platform::process
