#pragma once

// The result of one simulated device operation: success, or a failure with
// the result code the component returns, the text GetLastError answers
// afterwards, the error action GetErrorAction answers and the error response
// options GetErrorResponseOptions answers.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/com/Com.h"
#include "sdk/Result.h"

namespace simulated {

// Error actions (GetErrorAction): what the device recommends after a failure.
inline constexpr std::int32_t kNoAction = 0;  // no failure pending
inline constexpr std::int32_t kRetry = 1;     // fix the cause, then repeat the operation
inline constexpr std::int32_t kSkip = 2;      // leave this step out and go on
inline constexpr std::int32_t kAbort = 3;     // stop the run

// Error response options (GetErrorResponseOptions): a bit set of the
// responses the operator may choose from.
inline constexpr std::int32_t kRetryOption = 1;
inline constexpr std::int32_t kSkipOption = 2;
inline constexpr std::int32_t kAbortOption = 4;

// Result codes of the simulated devices (interface facility, codes 0x201 on).
constexpr HRESULT DeviceError(std::uint32_t code) {
  return static_cast<HRESULT>(0x80040000u | code);
}
inline constexpr HRESULT kUnknownCommand = DeviceError(0x201);
inline constexpr HRESULT kNoConnection = DeviceError(0x202);
inline constexpr HRESULT kNotStarted = DeviceError(0x203);
inline constexpr HRESULT kPositionFull = DeviceError(0x204);
inline constexpr HRESULT kPositionEmpty = DeviceError(0x205);
inline constexpr HRESULT kStoreEmpty = DeviceError(0x206);
inline constexpr HRESULT kStoreFull = DeviceError(0x207);
inline constexpr HRESULT kNotPrepared = DeviceError(0x208);
inline constexpr HRESULT kBarcodeNotEnabled = DeviceError(0x209);
inline constexpr HRESULT kStateNotSaved = DeviceError(0x20A);
inline constexpr HRESULT kStateUnreadable = DeviceError(0x20B);

// A simulated operation's outcome is the SDK's Result.
using Outcome = integrations::sdk::Result;

// A request the device cannot carry out as asked (an unknown name, a value
// out of range): only aborting or changing the request helps.
inline Outcome InvalidRequest(std::string text) {
  return Outcome::Failure(E_INVALIDARG, kAbort, kAbortOption, std::move(text));
}

}  // namespace simulated
