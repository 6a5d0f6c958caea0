#include "tools/host/ErrorAnswer.h"

#include <algorithm>
#include <exception>

#include "integration/Integration.h"
#include "devices/IntegrationDevice.h"
#include "manager/IntegrationManager.h"
#include "tools/host/Json.h"

namespace host {

namespace {

constexpr ErrorAnswer kAnswers[] = {ErrorAnswer::kRetry, ErrorAnswer::kSkip, ErrorAnswer::kAbort};

// The option bit of each answer.
std::int32_t OptionBit(ErrorAnswer answer) {
  switch (answer) {
    case ErrorAnswer::kRetry: return 1;
    case ErrorAnswer::kSkip: return 2;
    case ErrorAnswer::kAbort: return 4;
  }
  return 0;
}

json::Value Names(const std::vector<std::string>& names) {
  json::Value list = json::Value::array();
  for (const std::string& name : names) list.push_back(name);
  return list;
}

}  // namespace

std::optional<ErrorAnswer> ParseErrorAnswer(std::string_view text) {
  for (ErrorAnswer answer : kAnswers) {
    if (text == ErrorAnswerName(answer)) return answer;
  }
  return std::nullopt;
}

const char* ErrorAnswerName(ErrorAnswer answer) {
  switch (answer) {
    case ErrorAnswer::kRetry: return "retry";
    case ErrorAnswer::kSkip: return "skip";
    case ErrorAnswer::kAbort: return "abort";
  }
  return "";
}

std::string ErrorActionName(std::int32_t action) {
  switch (action) {
    case 0: return "none";
    case 1: return "retry";
    case 2: return "skip";
    case 3: return "abort";
    default: return "";
  }
}

std::vector<std::string> ResponseOptionNames(std::int32_t options) {
  std::vector<std::string> names;
  for (ErrorAnswer answer : kAnswers) {
    if ((options & OptionBit(answer)) != 0) names.push_back(ErrorAnswerName(answer));
  }
  return names;
}

std::vector<ErrorAnswer> FailedCall::Offered() const {
  std::vector<ErrorAnswer> offered;
  for (ErrorAnswer answer : kAnswers) {
    if ((responseOptions & 7) == 0 || (responseOptions & OptionBit(answer)) != 0) {
      offered.push_back(answer);
    }
  }
  return offered;
}

bool FailedCall::Offers(ErrorAnswer answer) const {
  const std::vector<ErrorAnswer> offered = Offered();
  return std::find(offered.begin(), offered.end(), answer) != offered.end();
}

bool AwaitsAnswer(const std::string& command, const CommandFailureDetail& failure) {
  static const std::vector<std::string> kOperations = {"startup", "shutdown", "run",
                                                       "setup",   "control",  "assembly"};
  if (!failure.resultCode) return false;
  return std::find(kOperations.begin(), kOperations.end(), command) != kOperations.end();
}

FailedCall DescribeFailure(const std::vector<std::string>& words, const std::string& device,
                           const CommandFailureDetail& failure, std::string time) {
  FailedCall call;
  call.device = device;
  for (const std::string& word : words) {
    if (word != "--json") call.words.push_back(word);
  }
  call.command = CommandText(call.words);
  call.message = failure.message;
  if (failure.resultCode) call.hex = ResultCodeHex(*failure.resultCode);
  call.lastError = failure.lastError;
  call.time = std::move(time);
  try {
    CIntegrationManager* manager = CIntegrationManager::GetSingleton();
    CIntegrationDevice* found = manager->FindIntegrationDevice(device);
    CIntegration* integration =
        found != nullptr ? manager->FindIntegration(found->GetIntegrationType()) : nullptr;
    if (integration != nullptr) {
      // Only what the component says it answers is asked: the library alerts
      // the operator when a component fails a question it does not support.
      if (integration->SupportsPostErrorAction()) call.errorAction = found->GetErrorAction();
      call.responseOptions = integration->GetErrorResponseOptions(device);
    }
  } catch (const std::exception&) {
    // The failure waits all the same; without the component's advice every
    // answer is offered.
  }
  return call;
}

void FailedCalls::Record(FailedCall call) {
  std::lock_guard<std::mutex> lock(mutex_);
  call.id = ++lastId_;
  const std::string device = call.device;
  calls_.insert_or_assign(device, std::move(call));
}

std::optional<FailedCall> FailedCalls::Find(const std::string& device) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = calls_.find(device);
  if (found == calls_.end()) return std::nullopt;
  return found->second;
}

bool FailedCalls::Take(const std::string& device, std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = calls_.find(device);
  if (found == calls_.end() || found->second.id != id) return false;
  calls_.erase(found);
  return true;
}

void FailedCalls::Forget(const std::string& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.erase(device);
}

void FailedCalls::ForgetMissing(const std::function<bool(const std::string&)>& exists) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(calls_, [&](const auto& entry) { return !exists(entry.first); });
}

bool FailedCalls::Pending(const std::string& device) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_.count(device) != 0;
}

std::string FailedCallJson(const FailedCall& call) {
  json::Value offered = json::Value::array();
  for (ErrorAnswer answer : call.Offered()) offered.push_back(ErrorAnswerName(answer));
  json::Value value = {{"command", json::Text(call.command)},
                       {"message", json::Text(call.message)},
                       {"hex", call.hex},
                       {"lastError", json::Text(call.lastError)},
                       {"time", call.time},
                       {"errorAction", call.errorAction},
                       {"errorActionName", ErrorActionName(call.errorAction)},
                       {"responseOptions", std::move(offered)}};
  return json::Write(value);
}

std::string NamedErrorRecord(const std::string& record, const std::optional<FailedCall>& failed) {
  std::optional<json::Value> value = json::Parse(record);
  if (!value || !value->is_object()) return record;
  const json::Value* action = json::Find(*value, "errorAction");
  const json::Value* options = json::Find(*value, "errorResponseOptions");
  if (action != nullptr && action->is_number_integer()) {
    (*value)["errorActionName"] = ErrorActionName(action->get<std::int32_t>());
  }
  if (options != nullptr && options->is_number_integer()) {
    (*value)["responseOptions"] = Names(ResponseOptionNames(options->get<std::int32_t>()));
  }
  (*value)["failure"] = failed ? *json::Parse(FailedCallJson(*failed)) : json::Value();
  return json::Write(*value);
}

std::string AnswerRecordText(const FailedCall& call, ErrorAnswer answer) {
  std::string text = "Failure of device '" + call.device + "' answered with " +
                     ErrorAnswerName(answer) + ": " + call.command + " failed";
  if (!call.hex.empty()) text += " with " + call.hex;
  text += " at " + call.time + ".";
  // One line, whatever the command's texts hold.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

}  // namespace host
