// A folder's claim by a running program: a lock file inside it, held for as long as the claim
// lives, that other programs can test. The operating system lets the lock go when the program
// ends, however it ends (a kill, a closed console, a power cut), so a folder whose lock nobody
// holds belongs to no running program.
#pragma once

#include <filesystem>
#include <memory>

namespace mig {

class FolderClaim {
  public:
    static constexpr const char* kLockFile = "IN-USE.LCK";

    // Claims a folder this program has just made: creates its lock file and holds it. Throws
    // DataError naming the file.
    static std::unique_ptr<FolderClaim> claimNew(const std::filesystem::path& folder);
    // Claims a folder whose lock file no running program holds; null when one holds it, or the
    // file cannot be opened (then the folder may be in use: it is left alone).
    static std::unique_ptr<FolderClaim> takeOver(const std::filesystem::path& folder);

    ~FolderClaim();
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;

    // Removes the claimed folder with everything in it, the lock file too, and ends the claim.
    // Best effort: what cannot be removed stays.
    void removeFolder();

  private:
    struct Impl;
    explicit FolderClaim(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace mig
