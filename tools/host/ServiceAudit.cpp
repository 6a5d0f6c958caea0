// The audit trail as a resource, and its new records as events.

#include "tools/host/ServiceInternal.h"

#include <string>
#include <vector>

#include "platform/orqextapp/Orqextapp.h"
#include "tools/host/AuditView.h"

namespace host::service_detail {

void Service::PublishNewAuditRecords() {
  struct Reader {
    Service* service;
    std::int64_t last;
  } reader{this, lastAuditId_};
  OrqReadAuditRecords(
      [](void* context, const OrqAuditRecordRow* row) -> std::int32_t {
        auto& r = *static_cast<Reader*>(context);
        if (row->id <= r.last) return 0;
        r.service->lastAuditId_ = row->id;
        r.service->events_.Publish(
            "audit", "{\"id\":" + std::to_string(row->id) + ",\"time\":" + Quote(row->time) +
                         ",\"user\":" + Quote(row->user) + ",\"host\":" + Quote(row->host) +
                         ",\"text\":" + Quote(std::string(row->text, row->textLength)) + "}");
        return 0;
      },
      &reader);
}

// The query's parameters are the command's options of the same names; a
// value the command would refuse is the request's fault (422), named.
http::Response Service::GetAudit(const Call& call) {
  const auto& query = call.request.query;
  const auto flag = [&query](const char* name) {
    const auto it = query.find(name);
    return it != query.end() && it->second != "0" && it->second != "false";
  };
  std::vector<std::string> words = {"audit"};
  if (flag("verify")) words.push_back("--verify");
  if (flag("all")) words.push_back("--all");
  struct Option {
    const char* name;
    const char* option;
    std::string (*bad)(const std::string&);
  };
  const bool since = query.count("from") == 0 && query.count("since") != 0;
  for (const Option& o : {Option{"device", "--device", nullptr},
                          Option{since ? "since" : "from", "--from", audit_view::BadTime},
                          Option{"to", "--to", audit_view::BadTime},
                          Option{"kind", "--kind", audit_view::BadKinds},
                          Option{"offset", "--offset", audit_view::BadCount},
                          Option{"limit", "--limit", audit_view::BadCount}}) {
    const auto it = query.find(o.name);
    if (it == query.end()) continue;
    if (o.bad != nullptr) {
      const std::string why = o.bad(it->second);
      if (!why.empty()) return ErrorReply(422, std::string(o.name) + ": " + why);
    }
    // In one word, so that a value that begins with "-" stays a value.
    words.push_back(std::string(o.option) + "=" + it->second);
  }
  return Command(words);
}

}  // namespace host::service_detail
