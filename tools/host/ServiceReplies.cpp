// The replies and the helpers that every resource of the service shares.

#include "tools/host/ServiceInternal.h"

#include <algorithm>
#include <iterator>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/file/File.h"

namespace host::service_detail {

// Turns what a command left behind into HTTP replies, and holds the small checks on words, paths
// and names that the resources share. The two error overloads meet in one: plain text is wrapped
// in a failure detail without a result code, and the JSON object is built in a single place.
// StatusFor supplies the status that goes with a failed outcome.
std::string AuditLostMessage(const Outcome& outcome) {
  std::string message = std::to_string(outcome.auditRecordsLost) +
                        " record(s) of this change could not be written to the audit trail "
                        "(the service's log and the trail's failure log name them)";
  // A command that also failed keeps its own reason, placed after the note on the lost records.
  if (outcome.exitCode != 0 && !outcome.failure.message.empty()) {
    message += "; " + outcome.failure.message;
  }
  return message;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

http::Response JsonReply(int status, std::string body) {
  http::Response response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

http::Response SharedReply(std::shared_ptr<const std::string> body) {
  http::Response response;
  // Only the pointer goes into the reply, so a large list is not copied for each request.
  response.sharedBody = std::move(body);
  return response;
}

// The error object every failed request answers with.
http::Response ErrorReply(int status, const CommandFailureDetail& failure) {
  std::string body = "{\"status\":" + std::to_string(status);
  // A failure without a result code has neither code, hex nor name, and a code without a known
  // name leaves out just the name.
  if (failure.resultCode) {
    body += ",\"code\":" + std::to_string(*failure.resultCode) +
            ",\"hex\":" + Quote(ResultCodeHex(*failure.resultCode));
    const std::string name = ResultCodeName(*failure.resultCode);
    if (!name.empty()) body += ",\"name\":" + Quote(name);
  }
  body += ",\"message\":" + Quote(failure.message);
  if (!failure.lastError.empty()) body += ",\"lastError\":" + Quote(failure.lastError);
  return JsonReply(status, body + "}");
}

http::Response ErrorReply(int status, const std::string& message) {
  CommandFailureDetail failure;
  failure.message = message;
  return ErrorReply(status, failure);
}

// The literal does not fit a signed 32-bit integer; the cast gives -2147024809, the value
// StatusFor compares with.
constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057);  // E_INVALIDARG

// There is no case for success, so this is meant for an outcome that failed.
int StatusFor(const Outcome& outcome) {
  switch (outcome.exitCode) {
    case kUsageError: return 400;
    case kNotFound: return 404;
    default:
      // A component that calls the request's arguments invalid refused
      // what was asked, it did not fail.
      if (outcome.failure.resultCode && *outcome.failure.resultCode == kInvalidArgument) return 422;
      // With a result code the component itself reported the failure, hence 502; without one the
      // request conflicts with the state, hence 409.
      return outcome.failure.resultCode ? 502 : 409;
  }
}

// The command's name and its first argument.
std::pair<std::string, std::string> CommandAndName(const std::vector<std::string>& words) {
  // Options are skipped only in front of the command: "-x", "show", "A" gives "show" and "A", and
  // options alone give two empty strings.
  std::size_t at = 0;
  while (at < words.size() && words[at].starts_with("-")) ++at;
  if (at >= words.size()) return {};
  return {words[at], at + 1 < words.size() ? words[at + 1] : std::string()};
}

// Whether a command's words name one that changes neither a device nor what
// the service lists about it.
bool ReadsOnly(const std::vector<std::string>& words) {
  static const std::vector<std::string> kReadOnly = {"list",  "show",    "functions", "error",
                                                     "audit", "toolbar", "status",    "doctor",
                                                     "pending"};
  const std::string command = CommandAndName(words).first;
  // A command that is not listed, or no command at all, counts as one that may change something.
  return std::find(kReadOnly.begin(), kReadOnly.end(), command) != kReadOnly.end();
}

bool SameDirectory(const std::string& path, const std::string& base, const std::string& directory) {
  if (path.empty()) return false;
  std::filesystem::path named(path);
  if (named.is_relative() && !base.empty()) named = std::filesystem::path(base) / named;
  std::error_code error;
  // This compares the directories themselves, not their spelling, so a symbolic link to the
  // directory matches too. The error argument keeps a missing path from throwing; it then counts
  // as different.
  const bool same = std::filesystem::equivalent(named, directory, error);
  return !error && same;
}

// The image the library wrote for a response; empty when it is not a
// regular file of a size a response can carry.
std::string ReadWholeFile(const std::string& path) {
  constexpr std::size_t kMaxImageBytes = 64u << 20;
  std::string bytes;
  platform::file::ReadRegularFile(path, kMaxImageBytes, &bytes);
  return bytes;
}

// Every result but kBusy gives the stopping text, so call it only when the library thread did not
// do the work.
std::string BusyMessage(LibraryThread::Result result) {
  return result == LibraryThread::Result::kBusy ? "the library is busy" : "the service is stopping";
}

thread_local std::ostream* g_boxStream = nullptr;

std::string RecordMembers(const platform::ui::MessageBoxRecord& record) {
  using platform::ui::MessageBoxKind;
  // The kind's numeric value is the index, so the names must stay in the order of the enumerators.
  static constexpr const char* kKinds[] = {"none",     "callFailed",   "replyUnusable",
                                           "callOverdue", "discovery", "valueRefused"};
  const auto index = static_cast<std::size_t>(record.kind);
  if (record.kind == MessageBoxKind::kNone || index >= std::size(kKinds)) return {};
  // The text begins with a comma because it is appended to an object that already has a member.
  std::string members = std::string(",\"kind\":") + Quote(kKinds[index]);
  if (record.hasResultCode) members += ",\"hex\":" + Quote(ResultCodeHex(record.resultCode));
  if (!record.method.empty()) members += ",\"method\":" + Quote(record.method);
  if (!record.integrationType.empty()) members += ",\"integration\":" + Quote(record.integrationType);
  if (!record.instanceName.empty()) members += ",\"device\":" + Quote(record.instanceName);
  return members;
}

std::string RequestClient(const http::Request& request) {
  const std::string client = request.Header("x-integration-client");
  if (client.empty() || client.size() > 40) return {};
  // One character outside the permitted set drops the whole name; nothing is replaced or cut. The
  // cast matters because isalnum is undefined for negative values, which bytes above 127 can be.
  for (char c : client) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ' && c != '-' && c != '_' && c != '.') {
      return {};
    }
  }
  return client;
}

}  // namespace host::service_detail
