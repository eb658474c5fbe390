/*
 * Walks the file's access list and answers false at the first entry that lets an outsider read or
 * change the file. An entry counts when it grants access, applies to the file itself and carries
 * one of the rights in kReadOrWrite.
 */
#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <aclapi.h>

#include "base/Messages.h"
#include "settings/FilePrivacy.h"

namespace mig {

std::string makePrivateHint() {
    return base::format(msg::MakeFilePrivateWindows);
}

namespace {

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    // A failure counts as no match, so the entry being tested is not excused by it.
    if (!CreateWellKnownSid(type, nullptr, buffer, &size)) return false;
    return EqualSid(sid, buffer) != FALSE;
}

}  // namespace

bool privateToOwner(const std::filesystem::path& file) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    // owner and dacl point into sd, so sd has to stay allocated until the last entry is compared.
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    struct Free {
        PSECURITY_DESCRIPTOR sd;
        ~Free() { LocalFree(sd); }
    } release{sd};
    if (dacl == nullptr) return false;  // no access list: everyone may do anything
    // WRITE_DAC and WRITE_OWNER count as access because their holder can go on to grant himself
    // the rest.
    constexpr ACCESS_MASK kReadOrWrite = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                         GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC |
                                         WRITE_OWNER;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;  // denials take nothing away
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;  // not for the file itself
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & kReadOrWrite) == 0) continue;
        // The SID lies inside the entry itself, starting at SidStart, and needs no freeing.
        PSID sid = &allowed->SidStart;
        if (EqualSid(sid, owner) || isWellKnown(sid, WinLocalSystemSid) ||
            isWellKnown(sid, WinBuiltinAdministratorsSid) || isWellKnown(sid, WinCreatorOwnerSid))
            continue;
        return false;
    }
    // A list that is present but empty also ends here, since it grants nobody access.
    return true;
}

}  // namespace mig
#endif
