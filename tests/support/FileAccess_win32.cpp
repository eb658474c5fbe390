/*
 * Replaces the access list of a file with one built from nothing. The owner is read from the file
 * first, then entries for owner, system and everyone are filled in, turned into a list and written
 * back; a failure at the reading, building or writing step gives false.
 */
#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <aclapi.h>

#include "tests/support/FileAccess.h"

namespace mig::test {

bool setFileAccess(const std::filesystem::path& file, bool everyoneMayRead) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Points into the descriptor that sd receives, so sd may be freed only after the list is
    // built.
    PSID owner = nullptr;
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    BYTE system[SECURITY_MAX_SID_SIZE], everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof system;
    CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size);
    // The call above overwrote size with the length of the SID it wrote, so it is set again.
    size = sizeof everyone;
    CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size);
    EXPLICIT_ACCESS_W entries[3] = {};
    // Everyone comes last, so that a count of 2 below leaves that entry out.
    const PSID sids[3] = {owner, system, everyone};
    for (int i = 0; i < 3; ++i) {
        entries[i].grfAccessPermissions = i == 2 ? GENERIC_READ : GENERIC_ALL;
        entries[i].grfAccessMode = SET_ACCESS;
        entries[i].grfInheritance = NO_INHERITANCE;
        entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entries[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
    }
    PACL acl = nullptr;
    // No old list is passed in, so entries the file had before are not merged into the new one.
    const DWORD made = SetEntriesInAclW(everyoneMayRead ? 3 : 2, entries, nullptr, &acl);
    DWORD rc = made;
    // PROTECTED_DACL_SECURITY_INFORMATION keeps the folder's inheritable entries from being added
    // to the file.
    if (made == ERROR_SUCCESS)
        rc = SetNamedSecurityInfoW(const_cast<wchar_t*>(file.c_str()), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    LocalFree(sd);
    return rc == ERROR_SUCCESS;
}

}  // namespace mig::test
#endif
