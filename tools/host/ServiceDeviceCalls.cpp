// The resources that call a device's component: start up, shut down, run,
// control data, errors, assembly change, and the toolbar images.

#include "tools/host/ServiceInternal.h"

#include <algorithm>

#include "platform/file/File.h"

namespace host::service_detail {

// Both texts go by position after the device's name, so the command has four words whatever the
// body holds; the reply and its status come from Command.
http::Response Service::Startup(const Call& call) {
  return Command({"startup", call.parts[0], json::String(call.body, "text1"), json::String(call.body, "text2")});
}

http::Response Service::Shutdown(const Call& call) { return Command({"shutdown", call.parts[0]}); }

http::Response Service::RunDeviceCommand(const Call& call) {
  return Command({"run", call.parts[0], json::String(call.body, "text1"), json::String(call.body, "text2")});
}

http::Response Service::GetFunctions(const Call& call) { return Command({"functions", call.parts[0]}); }

http::Response Service::GetControl(const Call& call) {
  return Command({"control", call.parts[0], "get", call.parts[1]});
}

http::Response Service::SetControl(const Call& call) {
  return Command({"control", call.parts[0], "set", call.parts[1], json::String(call.body, "data")});
}

http::Response Service::ValidateControl(const Call& call) {
  std::vector<std::string> words = {"control", call.parts[0], "valid", json::String(call.body, "data")};
  const std::string function = json::String(call.body, "function");
  // The option is added only for a named function: data "5" with function "Speed" runs as control
  // NAME valid 5 --function Speed, without one as control NAME valid 5.
  if (!function.empty()) words.insert(words.end(), {"--function", function});
  return Command(words);
}

http::Response Service::Assembly(const Call& call) {
  // Queries may be read with GET; operations that change a position need POST.
  static const std::vector<std::string> kQueries = {"load-commands", "unload-commands", "is-empty",
                                                    "is-full", "barcode", "has-barcode-reader"};
  const std::string& operation = call.parts[1];
  const bool query = std::find(kQueries.begin(), kQueries.end(), operation) != kQueries.end();
  // Any operation not in kQueries counts as one that changes the device, so a new query answers
  // 405 to GET until it is listed there.
  if (call.request.method == "GET" && !query) {
    return ErrorReply(405, "assembly operation '" + operation + "' changes the device: use POST");
  }
  std::string argument = json::String(call.body, "argument");
  // An argument in the URL wins over one in the body, which lets a GET carry it.
  const auto fromQuery = call.request.query.find("argument");
  if (fromQuery != call.request.query.end()) argument = fromQuery->second;
  return Command({"assembly", call.parts[0], operation, argument});
}

http::Response Service::GetToolbar(const Call&) {
  // The counter is shared with GetBitmap and gives each request its own file name, so overlapping
  // requests do not overwrite each other's image.
  const std::string temporary = paths_.runDirectory + "/toolbar-" +
                                std::to_string(nextTemporary_++) + ".png";
  http::Response written = Command({"toolbar", temporary});
  if (written.status != 200) return written;
  // The command can succeed without writing a file; that means there was nothing to draw, hence
  // 404 and not 500.
  if (!platform::file::Exists(temporary)) return ErrorReply(404, "no device has a large bitmap");
  http::Response png;
  png.contentType = "image/png";
  png.body = ReadWholeFile(temporary);
  // The image is already in the reply's body, so the file has served its purpose.
  platform::file::RemoveFile(temporary);
  return png;
}

}  // namespace host::service_detail
