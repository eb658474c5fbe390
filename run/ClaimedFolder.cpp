/*
 * Makes folders with unique names under the system's temporary folder, each held through a
 * FolderClaim, and sees to their removal. A folder normally goes with its object; removeAllNow()
 * deletes those still listed in a process-wide registry, and removeStale() looks for leftovers on
 * disk by name. The registry is shared between threads, so its mutex is held for each access to
 * the list.
 */
#include "run/ClaimedFolder.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/Messages.h"
#include "settings/DataError.h"

namespace mig {

namespace fs = std::filesystem;

namespace {

// The folders of this process, for removeAllNow().
struct Registry {
    std::mutex mutex;
    std::vector<fs::path> folders;
};

Registry& registry() {
    static Registry r;
    return r;
}

bool digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// PREFIX<number>-<number>, as ClaimedFolder names its folders.
bool namedByUs(const std::string& name, const std::string& prefix) {
    if (name.rfind(prefix, 0) != 0) return false;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const std::size_t dash = rest.find('-');
    // With prefix "p-", "p-12-3" passes; "p-12-" fails on the empty second number and "p-1-2-3"
    // because "2-3" is not all digits.
    return dash != std::string_view::npos && digits(rest.substr(0, dash)) &&
           digits(rest.substr(dash + 1));
}

// True when the folder or anything in it changed within the last hour (or its times cannot be
// read).
bool changedLately(const fs::path& folder) {
    const auto since = fs::file_time_type::clock::now() - std::chrono::hours(1);
    std::error_code error;
    // A failed read gives the minimum time, which looks old, so the error is tested too and counts
    // as a recent change.
    if (fs::last_write_time(folder, error) > since || error) return true;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        if (it->last_write_time(error) > since || error) return true;
    return static_cast<bool>(error);
}

}  // namespace

ClaimedFolder::ClaimedFolder(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error)
        throw DataError(::base::format(msg::NoTemporaryFolder, {{"error", error.message()}}));
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count() ^ random();
        const fs::path candidate =
            base / (prefix + std::to_string(stamp & 0xFFFFFFFF) + "-" + std::to_string(counter++));
        // False also when the name is already taken: an existing folder is never adopted, and the
        // next attempt draws another name.
        if (!fs::create_directory(candidate, error)) continue;
        // Copies of the operator's data: for the operator's eyes only.
        fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
        {
            // Listed before the claim is made, so removeAllNow() covers the folder from here on; a
            // failed claim takes it off again.
            std::lock_guard<std::mutex> g(registry().mutex);
            registry().folders.push_back(candidate);
        }
        try {
            claim_ = FolderClaim::claimNew(candidate);
            // Set only once the claim holds; a non-empty path_ is also what ends the loop.
            path_ = candidate;
        } catch (const DataError&) {
            // swept away by another program meanwhile, or the file cannot be made: another try
            fs::remove_all(candidate, error);
            std::lock_guard<std::mutex> g(registry().mutex);
            std::erase(registry().folders, candidate);
        }
    }
    if (path_.empty())
        throw DataError(
            ::base::format(msg::CannotMakeCopiesFolderUnder, {{"folder", base.string()}}));
}

ClaimedFolder::~ClaimedFolder() {
    // The folder is removed before it leaves the registry, so until then removeAllNow() can still
    // reach it.
    claim_->removeFolder();
    std::lock_guard<std::mutex> g(registry().mutex);
    std::erase(registry().folders, path_);
}

bool ClaimedFolder::removeAllNow() noexcept {
    try {
        bool all = true;
        std::lock_guard<std::mutex> g(registry().mutex);
        for (const fs::path& folder : registry().folders) {
            // A fresh error for each folder: one that cannot be removed makes the result false but
            // does not stop the others.
            std::error_code error;
            fs::remove_all(folder, error);
            all = all && !error;
        }
        return all;
    } catch (...) {
        return false;  // the program is ending: the next one sweeps what stays
    }
}

void ClaimedFolder::removeStale(const std::string& prefix) noexcept {
    try {
        std::error_code error;
        const fs::path base = fs::temp_directory_path(error);
        if (error) return;
        std::vector<fs::path> candidates;
        for (fs::directory_iterator it(base, error), end; !error && it != end;
             it.increment(error)) {
            std::error_code statusError;
            // symlink_status does not follow links, so a link to a directory is not a candidate,
            // whatever its name.
            if (fs::is_directory(it->symlink_status(statusError)) &&
                namedByUs(it->path().filename().string(), prefix))
                candidates.push_back(it->path());
        }
        // Removal waits until the listing is done, so the directory is not changed under its own
        // iterator.
        for (const fs::path& folder : candidates) {
            std::error_code statusError;
            // A lock file, or a status that cannot be read, leaves the decision to takeOver().
            // Without a lock file the folder may be one just created and not yet claimed, so it
            // goes only after an hour without changes.
            if (fs::exists(folder / FolderClaim::kLockFile, statusError) || statusError) {
                if (auto claim = FolderClaim::takeOver(folder)) claim->removeFolder();
            } else if (!changedLately(folder)) {
                fs::remove_all(folder, statusError);
            }
        }
    } catch (...) {
        // the sweep is a courtesy: a folder that stays is swept by a later start
    }
}

}  // namespace mig
