// The resources of a device's error: the last error with its error action
// and response options named, the failed operation that waits for the
// operator's answer, and the answer itself; and the command list a panel
// offers in place of free text.

#include "tools/host/ServiceInternal.h"

#include <exception>

#include "devices/IntegrationDevice.h"
#include "manager/IntegrationManager.h"
#include "platform/orqextapp/Orqextapp.h"

namespace host::service_detail {

http::Response Service::GetError(const Call& call) {
  http::Response reply = Command({"error", call.parts[0]});
  if (reply.status == 200) reply.body = NamedErrorRecord(reply.body, failures_.Find(call.parts[0]));
  return reply;
}

// The answer is recorded first (in the audit trail when enhanced security is
// on): an answer that cannot be recorded is not carried out. Retry runs the
// operation again with its arguments and answers with its reply; a retry
// that fails again leaves the device in error with the new failure.
http::Response Service::AnswerError(const Call& call) {
  const std::string& name = call.parts[0];
  const std::optional<ErrorAnswer> answer = ParseErrorAnswer(json::String(call.body, "answer"));
  if (!answer) return ErrorReply(400, "\"answer\" must be \"retry\", \"skip\" or \"abort\"");
  const std::optional<FailedCall> failed = failures_.Find(name);
  if (!failed) return ErrorReply(409, "device '" + name + "' has no failed operation to answer");
  if (!failed->Offers(*answer)) {
    std::string offered;
    for (ErrorAnswer option : failed->Offered()) {
      offered += std::string(offered.empty() ? "" : ", ") + ErrorAnswerName(option);
    }
    return ErrorReply(409, std::string("the component does not offer ") + ErrorAnswerName(*answer) +
                               " for " + failed->command + "; it offers " + offered);
  }
  bool taken = false;
  bool recorded = true;
  const LibraryThread::Result result = library_.Call("answer " + name, name, [&] {
    // Another answer may have come first, or the operation failed anew.
    taken = failures_.Take(name, failed->id);
    if (!taken) return;
    if (OrqCheckEnhancedSecurityEnabled() != 0) {
      recorded = OrqAddConfigurationEvent(kOrqConfigurationChange,
                                          AnswerRecordText(*failed, *answer).c_str()) == kOrqOk;
      if (!recorded) {
        failures_.Record(*failed);
        return;
      }
      PublishNewAuditRecords();
    }
    if (*answer == ErrorAnswer::kAbort) {
      std::lock_guard<std::mutex> lock(statesMutex_);
      states_[name] = "aborted";
    }
    ++version_;
    events_.Publish("errorAnswer", "{\"device\":" + Quote(name) + ",\"answer\":" +
                                       Quote(ErrorAnswerName(*answer)) + ",\"command\":" +
                                       Quote(failed->command) + "}");
  });
  if (result != LibraryThread::Result::kDone) return ErrorReply(503, BusyMessage(result));
  if (!taken) return ErrorReply(409, "the failure of " + failed->command + " was answered already");
  if (!recorded) {
    return ErrorReply(500, "the answer could not be written to the audit trail; nothing was done "
                           "and the failure still waits");
  }
  json::Value reply = {{"answered", ErrorAnswerName(*answer)},
                       {"device", json::Text(name)},
                       {"command", json::Text(failed->command)},
                       {"state", StateOf(name)}};
  if (*answer == ErrorAnswer::kRetry) {
    http::Response repeated = Command(failed->words);
    if (repeated.status != 200) return repeated;
    std::optional<json::Value> body = json::Parse(repeated.body);
    reply["reply"] = body ? *body : json::Value::object();
    reply["state"] = StateOf(name);
  }
  return JsonReply(200, json::Write(reply));
}

// Asked as the panel needs it: unlike `control get`, this is no function the
// operator named, so a later `control valid` is not told it.
http::Response Service::GetCommandList(const Call& call) {
  const std::string& name = call.parts[0];
  bool found = false;
  HRESULT code = S_OK;
  std::string text;
  const LibraryThread::Result result = library_.Call("commands " + name, name, [&] {
    try {
      CIntegrationDevice* device = CIntegrationManager::GetSingleton()->FindIntegrationDevice(name);
      if (device == nullptr) return;
      found = true;
      code = device->GetControlData("Commands", text);
    } catch (const std::exception&) {
      code = E_FAIL;
    }
  });
  if (result != LibraryThread::Result::kDone) return ErrorReply(503, BusyMessage(result));
  if (!found) return ErrorReply(404, "no device named '" + name + "'");
  if (FAILED(code)) {
    CommandFailureDetail failure;
    failure.resultCode = code;
    failure.message = "the component names no commands";
    return ErrorReply(502, failure);
  }
  return JsonReply(200, "{\"controlData\":" + Quote(text) + "}");
}

}  // namespace host::service_detail
