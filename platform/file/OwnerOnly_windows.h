#pragma once

// Internal to the Windows backends and the host's own seam: files and
// directories that only their owner may open. One security descriptor to
// create them with (a protected DACL granting everything to this process's
// user and nothing to anyone else; the directory's inherited entries do not
// apply), and one check of an existing object's owner and DACL, whose rules
// (which access counts, who besides the owner may hold it) its caller names.
// The host locks its files and its Run directory with them, the file
// service its lock files, and the audit trail its files and its key.

#include <windows.h>

#include <aclapi.h>

#include <string>
#include <vector>

namespace platform::file {

// This process's user, as its token names it; null when it cannot be read.
inline PSID CurrentUserSid() {
  static const std::vector<unsigned char> user = [] {
    std::vector<unsigned char> found;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return found;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    found.resize(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, found.data(), size, &size)) {
      found.clear();
    }
    ::CloseHandle(token);
    return found;
  }();
  return user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

// A security descriptor whose protected DACL grants everything to this
// process's user and nothing to anyone else.
class OwnerOnlySecurity final {
 public:
  OwnerOnlySecurity() {
    const PSID sid = CurrentUserSid();
    if (sid == nullptr) return;
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
    acl_.resize(aclSize);
    PACL acl = Acl();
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
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  bool Ok() const { return ok_; }
  // For CreateFileW and CreateDirectoryW; null (the directory's inherited
  // security) when the descriptor could not be made.
  SECURITY_ATTRIBUTES* Attributes() { return ok_ ? &attributes_ : nullptr; }
  // The DACL alone, to put on an object that exists (SetSecurityInfo).
  PACL Acl() { return reinterpret_cast<PACL>(acl_.data()); }

 private:
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

// What an owner-only check asks of an object's DACL.
struct OwnerOnlyRule {
  // The access that no one but the owner may be granted.
  ACCESS_MASK access = 0;
  // The administrators and the creator-owner entry may be granted it too
  // (besides the system's own account, which always may: it reads every
  // file anyway, and wine always grants it).
  bool administratorsToo = false;
  // An entry that neither grants nor denies (an audit or a conditional
  // entry) makes the object fail the check instead of being passed over.
  bool otherEntriesRefused = false;
};

// Whether an object with this owner and DACL is owned by this process's user
// and grants `rule.access` to nobody else. A null DACL grants everyone
// everything.
inline bool GrantsOwnerOnly(PSID owner, PACL dacl, const OwnerOnlyRule& rule) {
  const PSID self = CurrentUserSid();
  if (self == nullptr || owner == nullptr || !::EqualSid(owner, self) || dacl == nullptr) {
    return false;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      if (rule.otherEntriesRefused) return false;
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & rule.access) == 0) continue;
    const PSID grantee = reinterpret_cast<PSID>(&allowed->SidStart);
    if (::EqualSid(grantee, self) || ::IsWellKnownSid(grantee, WinLocalSystemSid)) continue;
    if (rule.administratorsToo && (::IsWellKnownSid(grantee, WinBuiltinAdministratorsSid) ||
                                   ::IsWellKnownSid(grantee, WinCreatorOwnerSid))) {
      continue;
    }
    return false;
  }
  return true;
}

// The check on an open file or directory.
inline bool IsOwnerOnly(HANDLE handle, const OwnerOnlyRule& rule) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool ok = GrantsOwnerOnly(owner, dacl, rule);
  ::LocalFree(descriptor);
  return ok;
}

// The check on the file or directory at `widePath`.
inline bool IsOwnerOnly(const std::wstring& widePath, const OwnerOnlyRule& rule) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring path = widePath;
  if (::GetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool ok = GrantsOwnerOnly(owner, dacl, rule);
  ::LocalFree(descriptor);
  return ok;
}

}  // namespace platform::file
