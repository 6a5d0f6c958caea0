#pragma once

// Owner-only security for the host service's files on Windows: a protected
// DACL that grants access to this process's user alone. Files and the Run
// directory are created with it, and a token file that grants reading to
// anyone else (the machine's system account and administrators aside, who
// can read every file anyway) or belongs to another user is refused.

#include <windows.h>

#include <vector>

namespace host::net {

// This process's user, as its token names it; null when it cannot be read.
PSID CurrentUserSid();

// A security descriptor whose protected DACL grants everything to this
// process's user and nothing to anyone else.
class OwnerOnly final {
 public:
  OwnerOnly();
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  bool Ok() const { return ok_; }
  SECURITY_ATTRIBUTES* Attributes() { return ok_ ? &attributes_ : nullptr; }
  PACL Acl() { return reinterpret_cast<PACL>(acl_.data()); }

 private:
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

// Whether the object `handle` is owned by this process's user and its DACL
// lets nobody else (the system account and administrators aside) read it.
bool IsOwnerOnly(HANDLE handle);

}  // namespace host::net
