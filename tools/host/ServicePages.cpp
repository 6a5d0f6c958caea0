// The device panel's files, served to every request that is not the API's.

#include "tools/host/ServiceInternal.h"

#include "tools/host/Panel.h"

namespace host::service_detail {

// Answers GET and HEAD with the panel file its path names, the root being looked up under an empty
// name, and adds a policy that holds the page to its own origin.
http::Response Service::PanelPage(const http::Request& request) const {
  if (request.method != "GET" && request.method != "HEAD") return ErrorReply(405, "not allowed");
  const PanelFile* file = FindPanelFile(request.segments.empty() ? "" : request.segments.back());
  // A deeper path is refused even when its last segment names a file.
  if (file == nullptr || request.segments.size() > 1) return ErrorReply(404, "no such page");
  http::Response page;
  page.contentType = file->contentType;
  page.body = std::string(file->content);
  page.headers.emplace_back("Content-Security-Policy",
                            "default-src 'self'; img-src 'self' blob:; style-src 'self'; "
                            "script-src 'self'; connect-src 'self'; frame-ancestors 'none'");
  return page;
}

}  // namespace host::service_detail
