#pragma once

// The failed device operations that wait for the operator's answer in the
// service: a component's failure of a device operation is kept per device
// (with what the component recommends and offers) until it is answered with
// retry (the operation runs again with its arguments), skip (it is left out)
// or abort (the device's work stops there).
//
// Error actions and response options are named with the components'
// convention: the action 1 retry, 2 skip, 3 abort (0: none); the options a
// bit set of 1 retry, 2 skip, 4 abort.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/host/Commands.h"

namespace host {

enum class ErrorAnswer { kRetry, kSkip, kAbort };

// The answer that `text` names ("retry", "skip", "abort"), or none.
std::optional<ErrorAnswer> ParseErrorAnswer(std::string_view text);
const char* ErrorAnswerName(ErrorAnswer answer);

// "none" for 0, "retry", "skip" or "abort" for 1 to 3, "" for any other
// number (a component's own, shown as the number).
std::string ErrorActionName(std::int32_t action);
// The names of the options set in `options`, in the order retry, skip, abort.
std::vector<std::string> ResponseOptionNames(std::int32_t options);

// One failed device operation.
struct FailedCall {
  std::uint64_t id = 0;             // counted up per failure, so a stale answer is told apart
  std::string device;
  std::vector<std::string> words;   // the command as it ran, without --json
  std::string command;              // as a person would type it
  std::string message;
  std::string hex;                  // the result code
  std::string lastError;            // the component's text at the failure
  std::string time;                 // UTC, ISO 8601
  std::int32_t errorAction = 0;     // as the component answered at the failure
  std::int32_t responseOptions = 0;

  // The answers offered: those of the component's options, or all three
  // when it gives none (it does not answer the question, or answers 0).
  std::vector<ErrorAnswer> Offered() const;
  bool Offers(ErrorAnswer answer) const;
};

// Whether a failure of `command` waits for an answer: a device operation
// (startup, shutdown, run, setup, control, assembly) that a component failed
// with a result code.
bool AwaitsAnswer(const std::string& command, const CommandFailureDetail& failure);

// The failed call of `words`, asking the device's component for its error
// action (when it has a post-error action) and response options (when it
// answers them). Runs on the library thread.
FailedCall DescribeFailure(const std::vector<std::string>& words, const std::string& device,
                           const CommandFailureDetail& failure, std::string time);

// The failed calls waiting for an answer, by device. Safe to use from any
// thread.
class FailedCalls final {
 public:
  // Keeps `call` for its device in place of any earlier one.
  void Record(FailedCall call);
  std::optional<FailedCall> Find(const std::string& device) const;
  // Takes the failure with `id` of `device` away; false when it is no longer
  // the device's failure (answered, or replaced by a later one).
  bool Take(const std::string& device, std::uint64_t id);
  void Forget(const std::string& device);
  // Forgets the failures of the devices for which `exists` is false (called
  // with the lock held: it must not use this object).
  void ForgetMissing(const std::function<bool(const std::string&)>& exists);
  bool Pending(const std::string& device) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t lastId_ = 0;
  std::map<std::string, FailedCall> calls_;
};

// The members that name the error of the `error` command's JSON record
// `record` and the failed call that waits (null when none), added to it.
std::string NamedErrorRecord(const std::string& record, const std::optional<FailedCall>& failed);

// The audit trail's record of an answer.
std::string AnswerRecordText(const FailedCall& call, ErrorAnswer answer);

// The failure's members as one JSON object.
std::string FailedCallJson(const FailedCall& call);

}  // namespace host
