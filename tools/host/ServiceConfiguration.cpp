// The resources that save the configuration, discard its changes, or list
// the changes not saved yet.

#include "tools/host/ServiceInternal.h"

namespace host::service_detail {

http::Response Service::Save(const Call&) { return Command({"save"}); }

http::Response Service::SaveForced(const Call&) { return Command({"save", "--force"}); }

http::Response Service::Cancel(const Call&) { return Command({"cancel"}); }

http::Response Service::GetPending(const Call&) { return Command({"pending"}); }

}  // namespace host::service_detail
