/*
 * Builds a security descriptor that admits this process's user alone, and checks whether an
 * existing object is protected in that way. Both directions rest on the user's SID, read from the
 * process token once and then kept. The constructor fills an ACL buffer, a descriptor that points
 * to it and attributes that point to the descriptor. IsOwnerOnly reads an object's owner and DACL
 * back and compares them with the same SID.
 */
#include "tools/host/OwnerOnly_windows.h"

#include <aclapi.h>

namespace host::net {

namespace {

// This process's user, as the token names it.
struct OwnUser {
  std::vector<unsigned char> buffer;
  PSID Sid() const {
    return buffer.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  }
};

// The static's initializer runs once, and concurrent first callers wait for it. A failure is kept
// too: the buffer stays empty and Sid() is null from then on.
const OwnUser& CurrentUser() {
  static const OwnUser user = [] {
    OwnUser found;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return found;
    // The first query has no buffer and just reports the size needed; the second fills the buffer.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    found.buffer.resize(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, found.buffer.data(), size, &size)) {
      found.buffer.clear();
    }
    ::CloseHandle(token);
    return found;
  }();
  return user;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return ::IsWellKnownSid(sid, type) != FALSE; }

}  // namespace

PSID CurrentUserSid() { return CurrentUser().Sid(); }

OwnerOnly::OwnerOnly() {
  const PSID sid = CurrentUserSid();
  if (sid == nullptr) return;
  // ACCESS_ALLOWED_ACE already counts the SID's first four bytes, so a 28-byte SID gives 8 + 12 +
  // 28 = 48 bytes where 44 would do.
  const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
  acl_.resize(aclSize);
  PACL acl = reinterpret_cast<PACL>(acl_.data());
  ok_ = ::InitializeAcl(acl, aclSize, ACL_REVISION) &&
        ::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) &&
        ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
        ::SetSecurityDescriptorOwner(&descriptor_, sid, FALSE) &&
        ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
        ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
}

bool IsOwnerOnly(HANDLE handle) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  // owner and dacl will point into this block, so it is freed after their last use.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const PSID self = CurrentUserSid();
  // A null DACL grants everyone everything.
  bool ok = self != nullptr && owner != nullptr && ::EqualSid(owner, self) && dacl != nullptr;
  constexpr DWORD kReading = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA | MAXIMUM_ALLOWED;
  for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) {
      ok = false;
      break;
    }
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & kReading) == 0) continue;
    if (::EqualSid(sid, self) || IsWellKnown(sid, WinLocalSystemSid) ||
        IsWellKnown(sid, WinBuiltinAdministratorsSid) || IsWellKnown(sid, WinCreatorOwnerSid)) {
      continue;
    }
    ok = false;
  }
  ::LocalFree(descriptor);
  return ok;
}

}  // namespace host::net
