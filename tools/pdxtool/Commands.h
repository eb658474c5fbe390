// The pdxtool commands. Each writes its result to out and its complaints to err, and returns the
// exit status: 0 done, 1 the table or the input failed (the reason on err).
#pragma once

#include <filesystem>
#include <ostream>

namespace mig::pdxtool {

int info(const std::filesystem::path& table, std::ostream& out, std::ostream& err);
int dump(const std::filesystem::path& table, std::ostream& out, std::ostream& err);
int check(const std::filesystem::path& table, std::ostream& out, std::ostream& err);
int append(const std::filesystem::path& table, const std::filesystem::path& csv, std::ostream& out,
           std::ostream& err);

}  // namespace mig::pdxtool
