/*
 * Sets the language of messages in two steps, the second overriding the first.
 */
#include "run/ProgramLanguage.h"

#include "base/Message.h"

namespace mig {

void startInUserLanguage() {
    base::setLanguage(base::userLanguage());
}

Settings loadSettingsAndLanguage(const std::optional<std::filesystem::path>& explicitPath,
                                 const std::filesystem::path& executableDir) {
    Settings settings = Settings::load(explicitPath, executableDir);
    // When the settings name no language, or load throws, the one set earlier stays.
    if (settings.language) base::setLanguage(*settings.language);
    return settings;
}

}  // namespace mig
