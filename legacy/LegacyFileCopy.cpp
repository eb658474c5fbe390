/*
 * Copies a file only after two checks find its folder and the file free, and turns engine errors
 * into DataError; it also converts Windows-1252 text to UTF-8.
 */
#include "legacy/LegacyFileCopy.h"

#include "base/Messages.h"
#include "base/PathText.h"
#include "legacy/LegacyText.h"
#include "paradox/Backup.h"
#include "paradox/CodePage.h"
#include "paradox/Lock.h"
#include "paradox/Table.h"
#include "settings/DataError.h"

namespace mig {

void copyFileAtRest(const std::filesystem::path& file, const std::filesystem::path& target) {
    try {
        // Both checks precede the copy, so a refusal comes before the target is written.
        pdx::checkFolderFree(file.parent_path());
        if (pdx::heldByAnotherProgram(file))
            throw DataError(
                base::format(msg::LegacyTableBeingWritten, {{"file", base::utf8OfPath(file)}}));
        pdx::copyVerified(file, target);
    } catch (const pdx::EngineError& e) {
        throw DataError(e.what());
    }
}

std::string windows1252ToUtf8(std::string_view text) {
    return pdx::toUtf8(text, 1252);
}

}  // namespace mig
