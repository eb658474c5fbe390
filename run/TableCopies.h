// Copies of the legacy tables some jobs write, in a temporary folder of their own, so that the
// jobs can run on them and leave the legacy folders as they were (a check before a real run).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/ClaimedFolder.h"
#include "run/Session.h"
#include "settings/Settings.h"

namespace mig {

class TableCopies {
  public:
    // Copies every file of each table the jobs write (the table, its indexes, memo file and a
    // journal a stopped run left) into a folder of its own under the system's temporary folder
    // (TMPDIR; a ClaimedFolder named migracao-check-*), one folder inside per legacy folder (two
    // aliases naming one folder share theirs). The legacy
    // folders are only read: the copy is refused (DataError naming the folder or file) while
    // the legacy system uses the folder or another program writes the table. A table that is
    // not there is not copied: the run on the copies says so as the real run would.
    TableCopies(const Settings& settings, std::span<const JobId> jobs);
    ~TableCopies();  // removes the copies

    // Removes the copies that programs stopped before they could remove them left behind, and
    // no running program uses.
    static void removeStale();
    TableCopies(const TableCopies&) = delete;
    TableCopies& operator=(const TableCopies&) = delete;

    // The settings with the aliases naming the copies, and no backup taken.
    const Settings& settings() const { return settings_; }
    // The message with each copy's folder named by the legacy folder it stands for.
    std::string legacyNames(std::string_view message) const;
    const std::filesystem::path& folder() const { return root_.path(); }

  private:
    std::filesystem::path copyFolderFor(const std::filesystem::path& legacyFolder);

    ClaimedFolder root_;  // removed last, with everything in it
    Settings settings_;
    // (copy folder, legacy folder), one per legacy folder.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> folders_;
};

}  // namespace mig
