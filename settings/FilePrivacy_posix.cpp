#ifndef _WIN32
#include <system_error>

#include "settings/FilePrivacy.h"

namespace mig {

const char* const kMakePrivateHint = "readable by its owner only (chmod 600)";

bool privateToOwner(const std::filesystem::path& file) {
    std::error_code ec;
    const auto st = std::filesystem::status(file, ec);
    if (ec) return false;
    using std::filesystem::perms;
    return (st.permissions() & (perms::group_all | perms::others_all)) == perms::none;
}

}  // namespace mig
#endif
