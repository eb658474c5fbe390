// Whether a file is private to its owner: the password in migracao.ini is read only then.
// One platform file each (file modes on POSIX, the file's access list on Windows).
#pragma once

#include <filesystem>
#include <string>

namespace mig {

// True when no one but the file's owner (and, on Windows, the system and the administrators,
// who can read any file) may read or write it. False when that cannot be told.
bool privateToOwner(const std::filesystem::path& file);

// How an operator makes a file private, for the warning, in the operator's language.
std::string makePrivateHint();

}  // namespace mig
