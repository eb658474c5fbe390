// Copies of the legacy tables some jobs write, in a temporary folder of their own, so that the
// jobs can run on them and leave the legacy folders as they were (a check before a real run).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/Session.h"
#include "settings/Settings.h"

namespace mig {

class TableCopies {
  public:
    // Copies every file of each table the jobs write (the table, its indexes, memo file and a
    // journal a stopped run left) into a folder under the system's temporary folder (TMPDIR),
    // one folder per legacy folder (two aliases naming one folder share theirs). The legacy
    // folders are only read: the copy is refused (DataError naming the folder or file) while
    // the legacy system uses the folder or another program writes the table. A table that is
    // not there is not copied: the run on the copies says so as the real run would.
    TableCopies(const Settings& settings, std::span<const JobId> jobs);
    ~TableCopies();  // removes the copies
    TableCopies(const TableCopies&) = delete;
    TableCopies& operator=(const TableCopies&) = delete;

    // The settings with the aliases naming the copies, and no backup taken.
    const Settings& settings() const { return settings_; }
    // The message with each copy's folder named by the legacy folder it stands for.
    std::string legacyNames(std::string_view message) const;
    const std::filesystem::path& folder() const { return root_; }

  private:
    std::filesystem::path copyFolderFor(const std::filesystem::path& legacyFolder);

    std::filesystem::path root_;
    Settings settings_;
    // (copy folder, legacy folder), one per legacy folder.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> folders_;
};

}  // namespace mig
