// The shared folder beside the repository (documents and the Paradox sample tables). Found
// through MIGRACAO_SHARED_DIR, else <source dir>/../shared. Tests that need it skip when absent:
//
//     MIG_REQUIRE_SHARED_DIR(shared);   // declares `shared`, or skips the test
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace mig::test {

std::optional<std::filesystem::path> sharedDir();

// Every table (*.db, any case) under shared/paradox-samples, sorted; empty when the folder is
// absent.
std::vector<std::filesystem::path> sampleTables();

}  // namespace mig::test

#define MIG_REQUIRE_SHARED_DIR(var)                                                       \
    const auto var##_found = ::mig::test::sharedDir();                                    \
    if (!var##_found)                                                                     \
        GTEST_SKIP() << "the shared folder was not found: set MIGRACAO_SHARED_DIR to it"; \
    const std::filesystem::path var = *var##_found
