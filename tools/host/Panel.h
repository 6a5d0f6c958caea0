#pragma once

// The device panel's files (tools/host/panel/), built into the host so that
// the service serves exactly the panel it was shipped with.

#include <string_view>

namespace host {

struct PanelFile {
  std::string_view name;
  std::string_view contentType;
  std::string_view content;
};

// The file called `name` ("" is the page itself, index.html), or null.
const PanelFile* FindPanelFile(std::string_view name);

}  // namespace host
