// A copy of one file of a legacy table's family, taken only while the table is at rest.
#pragma once

#include <filesystem>

namespace mig {

// Copies file into target and compares the copy with it byte for byte. Refuses (DataError
// naming the folder or file) while the legacy system uses the folder or another program
// writes the table. The file itself is only read.
void copyFileAtRest(const std::filesystem::path& file, const std::filesystem::path& target);

}  // namespace mig
