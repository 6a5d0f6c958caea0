// The resources that save the configuration or discard its changes.

#include "tools/host/ServiceInternal.h"

namespace host::service_detail {

http::Response Service::Save(const Call&) { return Command({"save"}); }

http::Response Service::SaveForced(const Call&) { return Command({"save", "--force"}); }

http::Response Service::Cancel(const Call&) { return Command({"cancel"}); }

}  // namespace host::service_detail
