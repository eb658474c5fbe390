#include "run/TableCopies.h"

#include <algorithm>
#include <system_error>

#include "base/AsciiText.h"
#include "base/Messages.h"
#include "jobs/JobList.h"
#include "legacy/LegacyFileCopy.h"
#include "settings/DataError.h"

namespace mig {

namespace fs = std::filesystem;

namespace {

std::vector<const TableDecl*> tablesOf(JobId id) {
    std::vector<const TableDecl*> tables;
    for (const Job* job : jobList())
        if (job->id == id)
            for (const TableWrite& write : job->tables) tables.push_back(write.table);
    return tables;
}

constexpr const char* kPrefix = "migracao-check-";

// The files of a table's family in folder: every file whose name without its extension is the
// table's, in any case (the table, .PX, .MB, .Xnn/.Ynn, .VAL, a journal .MJ).
std::vector<fs::path> familyFiles(const fs::path& folder, const std::string& tableFile) {
    const std::string stem = base::asciiUppered(fs::path(tableFile).stem().string());
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        if (base::asciiUppered(it->path().stem().string()) == stem) files.push_back(it->path());
    }
    // A failed listing also ends the loop, so it is told apart here: a family found only in part
    // must not pass for a whole one.
    if (error)
        throw DataError(base::format(msg::CannotReadFolder,
                                     {{"folder", folder.string()}, {"error", error.message()}}));
    return files;
}

}  // namespace

TableCopies::TableCopies(const Settings& settings, std::span<const JobId> jobs)
    : root_(kPrefix), settings_(settings) {
    settings_.safety.backup = false;  // nothing of the legacy folders changes: no backup
    int missing = 0;
    const auto copyOf = [&](const fs::path& legacy) -> fs::path {
        if (legacy.empty()) return {};  // the run says the alias names no folder
        std::error_code error;
        if (!fs::is_directory(legacy, error)) {
            // The run says the folder does not exist, by its own name.
            fs::path absent = root_.path() / ("absent-" + std::to_string(++missing));
            // Recorded although it is never created, so that legacyNames can turn the absent path
            // in the run's error into the legacy folder's name.
            folders_.emplace_back(absent, legacy);
            return absent;
        }
        return copyFolderFor(legacy);
    };
    const fs::path automacao = settings.aliasAutomacao;
    const fs::path automac = settings.aliasAutomac;
    settings_.aliasAutomacao = copyOf(automacao);
    settings_.aliasAutomac = copyOf(automac);

    std::vector<std::string> copied;  // copy folder + table name, upper case
    for (const JobId job : jobs) {
        for (const TableDecl* table : tablesOf(job)) {
            // Any alias other than AUTOMAC, in any case, is taken as AUTOMACAO.
            const bool automacOnly = base::asciiUppered(table->alias) == "AUTOMAC";
            const fs::path& legacy = automacOnly ? automac : automacao;
            const fs::path& copy = automacOnly ? settings_.aliasAutomac : settings_.aliasAutomacao;
            std::error_code error;
            if (legacy.empty() || !fs::is_directory(legacy, error)) continue;
            const std::string id = base::asciiUppered((copy / table->fileName).string());
            // Two jobs may write the same table, and both aliases may share one copy folder;
            // either way the family is copied once.
            if (std::find(copied.begin(), copied.end(), id) != copied.end()) continue;
            copied.push_back(id);

            for (const fs::path& file : familyFiles(legacy, table->fileName))
                copyFileAtRest(file, copy / file.filename());
        }
    }
}

TableCopies::~TableCopies() = default;

void TableCopies::removeStale() {
    ClaimedFolder::removeStale(kPrefix);
}

fs::path TableCopies::copyFolderFor(const fs::path& legacyFolder) {
    for (const auto& [copy, legacy] : folders_) {
        std::error_code error;
        // Compares the folders themselves, not their spelling: two aliases that reach one folder
        // share one copy, as they share the original. A comparison that fails counts as no match.
        if (fs::equivalent(legacy, legacyFolder, error)) return copy;
    }
    // Absent folders count in the number too: with AUTOMACAO missing (absent-1), AUTOMAC gets
    // folder-2.
    fs::path copy = root_.path() / ("folder-" + std::to_string(folders_.size() + 1));
    std::error_code error;
    fs::create_directory(copy, error);
    if (error)
        throw DataError(base::format(msg::CannotMakeFolder,
                                     {{"folder", copy.string()}, {"error", error.message()}}));
    folders_.emplace_back(copy, legacyFolder);
    return copy;
}

std::string TableCopies::legacyNames(std::string_view message) const {
    std::string text(message);
    for (const auto& [copy, legacy] : folders_) {
        // After each replacement the search resumes past the inserted text, so a legacy path that
        // itself contains the copy's path is not replaced again without end.
        const std::string from = copy.string();
        const std::string to = legacy.string();
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace mig
