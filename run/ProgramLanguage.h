// The language a program speaks in: the user's from its start, then the one migracao.ini
// names under [Regional] Language once the settings are read.
#pragma once

#include <filesystem>
#include <optional>

#include "settings/Settings.h"

namespace mig {

// At a program's start, before anything is shown: the user's language (an error in the
// settings is itself shown in it).
void startInUserLanguage();

// Settings::load, then the language the settings name, if they name one.
Settings loadSettingsAndLanguage(const std::optional<std::filesystem::path>& explicitPath,
                                 const std::filesystem::path& executableDir);

}  // namespace mig
