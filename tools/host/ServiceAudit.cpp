// The audit trail as a resource, and its new records as events.

#include "tools/host/ServiceInternal.h"

#include "platform/orqextapp/Orqextapp.h"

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

http::Response Service::GetAudit(const Call& call) {
  const auto verify = call.request.query.find("verify");
  const bool wanted = verify != call.request.query.end() && verify->second != "0" &&
                      verify->second != "false";
  return wanted ? Command({"audit", "--verify"}) : Command({"audit"});
}

}  // namespace host::service_detail
