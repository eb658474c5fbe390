/*
 * Judges privacy by the file's mode bits: 0600 passes, while 0640 fails, as does a single execute
 * bit for group or others.
 */
#ifndef _WIN32
#include <system_error>

#include "base/Messages.h"
#include "settings/FilePrivacy.h"

namespace mig {

std::string makePrivateHint() {
    return base::format(msg::MakeFilePrivatePosix);
}

bool privateToOwner(const std::filesystem::path& file) {
    std::error_code ec;
    const auto st = std::filesystem::status(file, ec);
    if (ec) return false;
    using std::filesystem::perms;
    return (st.permissions() & (perms::group_all | perms::others_all)) == perms::none;
}

}  // namespace mig
#endif
