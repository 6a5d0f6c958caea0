#include "platform/com/TypeLibrary.h"

#include "platform/file/File.h"

namespace platform::com {

// The class registry here records no type library, and a shared object holds
// no resources: a vendor's type library lies beside the module, NAME.tlb.
bool FindIntegrationInterfaces(const std::string& modulePath, const CLSID&,
                               TypeLibraryInterfaces* out, std::string* error) {
  *out = TypeLibraryInterfaces{};
  const std::size_t slash = modulePath.find_last_of('/');
  const std::size_t dot = modulePath.find_last_of('.');
  const std::string library =
      (dot != std::string::npos && (slash == std::string::npos || dot > slash)
           ? modulePath.substr(0, dot)
           : modulePath) +
      ".tlb";
  std::string bytes;
  const file::ReadStatus status = file::ReadRegularFile(library, 16u << 20, &bytes);
  if (status == file::ReadStatus::kMissing) {
    if (error != nullptr) *error = "no type library lies beside the module";
    return false;
  }
  std::vector<InterfaceShape> shapes;
  std::string why;
  if (status != file::ReadStatus::kRead || !ReadTypeLibraryFile(bytes, &shapes, &why)) {
    if (error != nullptr) {
      *error = "its type library cannot be read: " +
               (status != file::ReadStatus::kRead ? file::Describe(status) : why);
    }
    return false;
  }
  for (const InterfaceShape& shape : shapes) {
    const InterfaceKind kind = MatchInterface(shape);
    if (kind == InterfaceKind::kIntegration && out->integrationIid.empty()) {
      out->integrationIid = FormatGuid(shape.iid);
    } else if (kind == InterfaceKind::kAssemblyChange && out->assemblyChangeIid.empty()) {
      out->assemblyChangeIid = FormatGuid(shape.iid);
    }
  }
  if (!out->integrationIid.empty()) return true;
  if (error != nullptr) {
    *error = "its type library declares no interface that matches the integration interface";
  }
  return false;
}

}  // namespace platform::com
