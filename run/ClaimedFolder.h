// A folder of this program's own under the system's temporary folder (TMPDIR; TMP on Windows),
// for copies of the operator's data: readable by the user alone, claimed (FolderClaim) for as
// long as the object lives, removed with everything in it when it goes. A program stopped
// before it could remove its folder (a kill, a power cut) leaves it to the next one, which
// removes it (removeStale).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "run/FolderClaim.h"

namespace mig {

class ClaimedFolder {
  public:
    // Makes the folder PREFIX<number>-<number>; throws DataError.
    explicit ClaimedFolder(const std::string& prefix);
    ~ClaimedFolder();
    ClaimedFolder(const ClaimedFolder&) = delete;
    ClaimedFolder& operator=(const ClaimedFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Removes every folder of this process at once, whatever is being written there: the last
    // thing a program does when it must end without waiting for its own work. Any thread.
    // False when some could not be removed (on Windows, files the program still has open).
    static bool removeAllNow() noexcept;

    // Removes the folders PREFIX<number>-<number> under the temporary folder that no running
    // program claims. One without a lock file (made by an older version, or by a program
    // stopped between making the folder and claiming it) goes once nothing in it has changed
    // for an hour. Best effort.
    static void removeStale(const std::string& prefix) noexcept;

  private:
    std::filesystem::path path_;
    std::unique_ptr<FolderClaim> claim_;
};

}  // namespace mig
