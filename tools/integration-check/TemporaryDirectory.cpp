/*
 * Hands both directory operations to the platform's file layer, adding only a fixed name string
 * when making one.
 */
#include "tools/integration-check/TemporaryDirectory.h"

#include "platform/file/File.h"

namespace integration_check {

bool MakeTemporaryDirectory(std::string* path) {
  return platform::file::CreateTemporaryDirectory("integration-check-", path);
}

void RemoveTemporaryDirectory(const std::string& path) { platform::file::RemoveTree(path); }

}  // namespace integration_check
