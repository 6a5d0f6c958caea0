#pragma once

// The outcome of one device operation in a component built on the SDK:
// success, or a failure with the result code the method returns, the text
// GetLastError answers afterwards, the error action GetErrorAction answers
// and the error response options GetErrorResponseOptions answers.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/com/Com.h"

namespace integrations::sdk {

struct Result {
  HRESULT code = S_OK;
  std::string text;          // why it failed; empty on success
  std::int32_t action = 0;   // the error action the component recommends
  std::int32_t options = 0;  // the error response options (a bit set of the component's own)

  bool Failed() const { return FAILED(code); }
  friend bool operator==(const Result&, const Result&) = default;

  static Result Success() { return {}; }
  static Result Failure(HRESULT code, std::int32_t action, std::int32_t options, std::string text) {
    return {code, std::move(text), action, options};
  }
  // A failure with only a code and a text.
  static Result Failure(HRESULT code, std::string text) { return {code, std::move(text), 0, 0}; }
  // A request the device cannot carry out as asked (an unknown name, a value
  // out of range): E_INVALIDARG.
  static Result InvalidRequest(std::string text) { return Failure(E_INVALIDARG, std::move(text)); }
};

}  // namespace integrations::sdk
