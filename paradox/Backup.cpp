// Backups of table families and their restore.
#include "paradox/Backup.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/AsciiText.h"
#include "base/Messages.h"
#include "base/PathText.h"
#include "paradox/Error.h"
#include "paradox/Family.h"
#include "paradox/FileIo.h"
#include "paradox/Journal.h"
#include "paradox/Lock.h"

namespace pdx {

namespace {
std::mutex gOptionsMutex;
SafetyOptions gOptions;
}  // namespace

void configureSafety(const SafetyOptions& options) {
    std::lock_guard<std::mutex> g(gOptionsMutex);
    gOptions = options;
}

SafetyOptions safetyOptions() {
    std::lock_guard<std::mutex> g(gOptionsMutex);
    return gOptions;
}

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifest = "MIGRACAO-BACKUP.TXT";
constexpr std::string_view kListsVerifiedCopies = "copies=verified";
constexpr std::string_view kListsChangedCopies = "copies=changed";

std::string stamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

struct Sessions {
    std::mutex mutex;
    std::map<std::string, fs::path> byFolder;
    std::set<std::string> familiesCopied;   // backup folder and family, once per process
    std::set<std::string> familiesCounted;  // of those, the copies a commit made count
};

// The key of a table folder and backup root in Sessions::byFolder.
std::string sessionKey(const fs::path& folder, const fs::path& backupRoot) {
    std::error_code ec;
    const fs::path dir =
        fs::weakly_canonical(fs::absolute(folder.empty() ? fs::path(".") : folder, ec), ec);
    return dir.string() + "|" + backupRoot.string();
}

Sessions& sessions() {
    static Sessions s;
    return s;
}

// Adds a line to a backup's notes and puts it on the disk before returning: a copy is listed
// only once the line saying so would survive a power cut.
void appendNote(const fs::path& backupFolder, const std::string& line) {
    const fs::path file = backupFolder / kManifest;
    try {
        auto notes = openPlainFile(file, File::Mode::ReadWrite);
        const std::string text = line + "\n";
        notes->writeAt(notes->size(),
                       std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        notes->flush();
    } catch (const EngineError&) {
        throw EngineError(base::format(msg::BackupNotesCannotWrite, {{"file", file.string()}}));
    }
}

// A backup folder's notes: the table folder its files came from, and the tables whose copies
// were verified whole ("table=NAME" lines, written as each copy is verified). Only whole lines
// count: a line being written is not one yet.
struct BackupNotes {
    fs::path folder;               // empty when the notes cannot be read
    std::set<std::string> tables;  // lower case
    // The notes list every verified copy (a "copies=verified" line; older notes have none, and
    // their copies are taken as whole).
    bool listsVerifiedCopies = false;
    // The copies a commit of their run changed the table after ("changed=NAME"), listed when
    // the notes have a "copies=changed" line; in older notes every verified copy counts.
    std::set<std::string> changed;  // lower case
    bool listsChangedCopies = false;
    // Whether the backup was made beside its tables ("beside=yes") or under another folder
    // ("beside=no"); older notes do not say.
    std::optional<bool> beside;

    // The tables whose copies count toward [Backup] Keep.
    std::set<std::string> counted() const {
        if (!listsChangedCopies) return tables;
        std::set<std::string> both;
        for (const std::string& t : changed)
            if (tables.count(t) != 0) both.insert(t);
        return both;
    }
};

BackupNotes notesOf(const fs::path& backupFolder) {
    std::ifstream in(backupFolder / kManifest, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    BackupNotes notes;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string_view line = std::string_view(text).substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // edited on Windows
        if (at == 0 && line.rfind("folder=", 0) == 0)
            notes.folder = base::pathFromUtf8(line.substr(7));
        else if (at != 0 && line.rfind("table=", 0) == 0)
            notes.tables.insert(base::asciiLowered(std::string(line.substr(6))));
        else if (at != 0 && line.rfind("changed=", 0) == 0)
            notes.changed.insert(base::asciiLowered(std::string(line.substr(8))));
        else if (at != 0 && line.rfind("dropped=", 0) == 0)  // its run changed nothing
            notes.tables.erase(base::asciiLowered(std::string(line.substr(8))));
        else if (at != 0 && line == kListsVerifiedCopies)
            notes.listsVerifiedCopies = true;
        else if (at != 0 && line == kListsChangedCopies)
            notes.listsChangedCopies = true;
        else if (at != 0 && (line == "beside=yes" || line == "beside=no"))
            notes.beside = line == "beside=yes";
    }
    return notes;
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// The order of a backup folder's name among those of one table folder ("YYYYMMDD-HHMMSS" and
// the number a second folder of the same second gets), or nothing when the name is not one
// this program gives: migracao-backup-YYYYMMDD-HHMMSS, then suffix (the table folder's name
// under a backup root), then "-N" when that name was taken.
std::optional<std::pair<std::string, long>> backupNameOrder(const std::string& name,
                                                            const std::string& suffix) {
    const std::string prefix = "migracao-backup-";
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 15) return std::nullopt;
    const std::string stampText = name.substr(prefix.size(), 15);
    if (!allDigits(stampText.substr(0, 8)) || stampText[8] != '-' ||
        !allDigits(stampText.substr(9)))
        return std::nullopt;
    std::string rest = name.substr(prefix.size() + 15);
    if (rest.rfind(suffix, 0) != 0) return std::nullopt;
    rest.erase(0, suffix.size());
    if (rest.empty()) return std::make_pair(stampText, 1L);
    if (rest[0] != '-' || !allDigits(rest.substr(1)) || rest.size() > 10) return std::nullopt;
    return std::make_pair(stampText, std::stol(rest.substr(1)));
}

// True when the folder holds plain files only, as a backup this program made does.
bool holdsFilesOnly(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (!fs::is_regular_file(it->symlink_status(ec))) return false;
    return !ec;
}

// The tables a backup folder holds (its family files' names, lower case).
std::set<std::string> tablesIn(const fs::path& folder) {
    std::set<std::string> tables;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (isFamilyFile(it->path())) tables.insert(base::asciiLowered(it->path().stem().string()));
    return tables;
}

// Deletes the backup folders of the table folder that current backs up whose every table has
// `keep` copies that count in newer folders that stay (current, the newest, among them). A run
// writes only some tables, so the number of folders says nothing: the only copy of a table from
// long ago may sit among many newer folders of other tables. A copy whose verification was not
// noted (a program stopped while copying) is no copy, and neither is one whose run committed no
// change to the table (it equals the copy before). Only folders this program made go: a
// name of its pattern, its notes naming the same table folder, plain files inside. A folder
// that cannot be deleted stays; the run goes on.
void pruneBackups(const fs::path& current, const fs::path& backupRoot, int keep) {
    const fs::path tableFolder = notesOf(current).folder;
    if (tableFolder.empty() || keep < 1) return;
    const fs::path base = current.parent_path();
    const std::string suffix = backupRoot.empty() ? "" : "-" + tableFolder.filename().string();
    struct Candidate {
        std::pair<std::string, long> order;
        fs::path path;
        std::set<std::string> verified;
        std::set<std::string> counted;
    };
    std::vector<Candidate> older;
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code statusError;
        if (p == current || !fs::is_directory(it->symlink_status(statusError))) continue;
        const auto order = backupNameOrder(p.filename().string(), suffix);
        if (!order) continue;
        BackupNotes notes = notesOf(p);
        if (notes.folder != tableFolder || !holdsFilesOnly(p)) continue;
        older.push_back({*order, p, notes.tables, notes.counted()});
    }
    if (ec) return;
    std::sort(older.begin(), older.end(), [](const Candidate& a, const Candidate& b) {
        return a.order > b.order;  // newest first
    });
    std::map<std::string, int> newerCopies;  // by table, in the folders that stay
    for (const std::string& table : notesOf(current).counted()) ++newerCopies[table];
    for (const Candidate& c : older) {
        std::set<std::string> held = tablesIn(c.path);
        held.insert(c.verified.begin(), c.verified.end());
        const bool copiedEnough = std::all_of(held.begin(), held.end(), [&](const auto& table) {
            return newerCopies[table] >= keep;
        });
        if (copiedEnough) {
            std::error_code removeError;
            fs::remove_all(c.path, removeError);
            continue;
        }
        for (const std::string& table : c.counted) ++newerCopies[table];
    }
}

EngineError cannotList(const fs::path& folder, const std::error_code& ec) {
    return EngineError(base::format(msg::FolderCannotList,
                                    {{"folder", folder.string()}, {"reason", ec.message()}}));
}

}  // namespace

namespace {

constexpr std::size_t kPiece = 1u << 20;
constexpr std::size_t kFirstPiece = 64u << 10;

// Whether two files hold the same bytes, read piece by piece into a and b (grown as needed).
// The pieces start small and double up to kPiece: a table a run changed differs in its header,
// and its comparison then reads and allocates 64 KiB, not a megabyte per file.
bool sameBytes(const fs::path& one, const fs::path& other, std::vector<std::uint8_t>& a,
               std::vector<std::uint8_t>& b) {
    auto first = openPlainFile(one, File::Mode::ReadOnly);
    auto second = openPlainFile(other, File::Mode::ReadOnly);
    const std::uint64_t size = first->size();
    bool same = second->size() == size;
    std::size_t piece = kFirstPiece;
    for (std::uint64_t at = 0; same && at < size;
         at += piece, piece = std::min(piece * 2, kPiece)) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, size - at));
        if (a.size() < n) a.resize(n);
        if (b.size() < n) b.resize(n);
        same = first->readAt(at, std::span<std::uint8_t>(a.data(), n)) == n &&
               second->readAt(at, std::span<std::uint8_t>(b.data(), n)) == n &&
               std::memcmp(a.data(), b.data(), n) == 0;
    }
    return same;
}

}  // namespace

// Copies in pieces of a fixed size, then reads both files back piece by piece: a table of any
// size takes the same memory. The disk takes each piece as soon as it is written, so that the
// comparison runs while it writes, and the flush at the end waits for what is left.
void copyVerified(const fs::path& from, const fs::path& to) {
    std::vector<std::uint8_t> a, b;
    std::unique_ptr<File> target;
    {
        auto source = openPlainFile(from, File::Mode::ReadOnly);
        std::error_code ec;
        target =
            openPlainFile(to, fs::exists(to, ec) ? File::Mode::ReadWrite : File::Mode::CreateNew);
        target->truncate(0);
        const std::uint64_t size = source->size();
        // A piece, or the whole file when it is smaller: most tables are.
        const auto piece = static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, kPiece));
        a.resize(piece);
        b.resize(piece);
        for (std::uint64_t at = 0; at < size; at += kPiece) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
            if (source->readAt(at, std::span<std::uint8_t>(a.data(), n)) != n)
                throw EngineError(
                    base::format(msg::BackupCannotReadWholeFile, {{"file", from.string()}}));
            target->writeAt(at, std::span<const std::uint8_t>(a.data(), n));
            target->startFlush(at, n);
        }
    }
    if (!sameBytes(from, to, a, b))
        throw EngineError(
            base::format(msg::BackupCopyDiffers, {{"copy", to.string()}, {"file", from.string()}}));
    target->flush();
}

namespace {

// The files of the family named stem (lower case) in folder: the table's own files, not its
// journal or lock file.
std::vector<fs::path> familyFilesIn(const fs::path& folder, const std::string& stem) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (!it->is_regular_file() || base::asciiLowered(p.stem().string()) != stem) continue;
        const std::string ext = base::asciiLowered(p.extension().string());
        if (ext == ".mj" || ext == ".lck") continue;
        files.push_back(p);
    }
    if (ec) throw cannotList(folder, ec);
    std::sort(files.begin(), files.end());
    return files;
}

// Whether the family's files in folder are, name for name and byte for byte, its copy in the
// backup folder: nothing the run committed changed the table.
bool sameAsCopy(const fs::path& folder, const fs::path& backup, const std::string& stem) {
    const std::vector<fs::path> files = familyFilesIn(folder, stem);
    const std::vector<fs::path> copies = familyFilesIn(backup, stem);
    if (files.size() != copies.size()) return false;
    std::vector<std::uint8_t> a, b;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].filename() != copies[i].filename() || !sameBytes(files[i], copies[i], a, b))
            return false;
    return true;
}

}  // namespace

fs::path sessionBackupFolder(const fs::path& folder, const fs::path& backupRoot) {
    std::error_code ec;
    fs::path dir =
        fs::weakly_canonical(fs::absolute(folder.empty() ? fs::path(".") : folder, ec), ec);
    Sessions& s = sessions();
    std::lock_guard<std::mutex> g(s.mutex);
    const std::string key = sessionKey(folder, backupRoot);
    if (auto it = s.byFolder.find(key); it != s.byFolder.end()) return it->second;
    std::string name = "migracao-backup-" + stamp();
    const fs::path parent = backupRoot.empty() ? dir : backupRoot;
    if (!backupRoot.empty()) name += "-" + dir.filename().string();
    fs::path target = parent / name;
    for (int n = 2; fs::exists(target, ec); ++n) target = parent / (name + "-" + std::to_string(n));
    fs::create_directories(target, ec);
    if (ec)
        throw EngineError(base::format(msg::BackupFolderCannotMake,
                                       {{"folder", target.string()}, {"reason", ec.message()}}));
    const fs::path manifest = target / kManifest;
    try {
        auto notes = openPlainFile(manifest, File::Mode::CreateNew);
        const std::string text = "folder=" + base::utf8OfPath(dir) + "\n" +
                                 std::string(kListsVerifiedCopies) + "\n" +
                                 std::string(kListsChangedCopies) + "\n" +
                                 (backupRoot.empty() ? "beside=yes\n" : "beside=no\n");
        notes->writeAt(0,
                       std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        notes->flush();
        syncFolder(target);
        syncFolder(parent);
    } catch (const EngineError&) {
        throw EngineError(base::format(msg::BackupNotesCannotWrite, {{"file", manifest.string()}}));
    }
    s.byFolder[key] = target;
    return target;
}

void backupFamilyForSession(const fs::path& familyFile, const fs::path& backupRoot) {
    const fs::path folder =
        familyFile.parent_path().empty() ? fs::path(".") : familyFile.parent_path();
    const fs::path target = sessionBackupFolder(folder, backupRoot);
    const std::string stem = base::asciiLowered(familyFile.stem().string());
    // A family closed and opened again (a later run of the window) was copied already: the
    // backup keeps it as it was before this process first wrote it.
    const std::string copiedKey = target.string() + "|" + stem;
    {
        Sessions& s = sessions();
        std::lock_guard<std::mutex> g(s.mutex);
        if (s.familiesCopied.count(copiedKey) != 0) return;
    }
    for (const fs::path& p : familyFilesIn(folder, stem)) copyVerified(p, target / p.filename());
    // The copies' names, then the line that lists them, on the disk: the notes say which copies
    // are whole, and a copy cut short by a stopped program is not.
    syncFolder(target);
    Sessions& s = sessions();
    std::lock_guard<std::mutex> g(s.mutex);
    appendNote(target, "table=" + base::utf8OfPath(familyFile.stem()));
    s.familiesCopied.insert(copiedKey);
}

void settleSessionBackup(const fs::path& familyFile, const fs::path& backupRoot) {
    const fs::path folder =
        familyFile.parent_path().empty() ? fs::path(".") : familyFile.parent_path();
    const std::string stem = base::asciiLowered(familyFile.stem().string());
    Sessions& s = sessions();
    fs::path target;
    {
        std::lock_guard<std::mutex> g(s.mutex);
        const auto it = s.byFolder.find(sessionKey(folder, backupRoot));
        if (it == s.byFolder.end()) return;
        target = it->second;
        const std::string copiedKey = target.string() + "|" + stem;
        if (s.familiesCopied.count(copiedKey) == 0 || s.familiesCounted.count(copiedKey) != 0)
            return;  // no copy of this process, or one that counts already
        if (sameAsCopy(folder, target, stem)) {
            // The run committed no change: its copy equals the one before, and goes.
            s.familiesCopied.erase(copiedKey);
            for (const fs::path& p : familyFilesIn(target, stem)) {
                std::error_code ec;
                fs::remove(p, ec);
            }
            if (tablesIn(target).empty()) {
                std::error_code ec;
                fs::remove_all(target, ec);
                s.byFolder.erase(sessionKey(folder, backupRoot));
            } else {
                appendNote(target, "dropped=" + base::utf8OfPath(familyFile.stem()));
            }
            return;
        }
        appendNote(target, "changed=" + base::utf8OfPath(familyFile.stem()));
        s.familiesCounted.insert(copiedKey);
    }
    // Only once this process's own backup holds a copy of a table that counts do older copies
    // of it go.
    pruneBackups(target, backupRoot, safetyOptions().keepBackups);
}

namespace {

// The folder a backup's tables go back into: the one the backup folder sits beside, which its
// notes must name; or, for a backup made under another folder ([Backup] Folder=, which the notes
// say), the folder the notes name. Refuses (EngineError with both paths) when the backup sits
// beside another folder than the one it was made in (a folder renamed or moved since).
fs::path restoreTarget(const fs::path& backupFolder, const BackupNotes& notes, bool& elsewhere) {
    std::error_code ec;
    fs::path backup = fs::absolute(backupFolder, ec).lexically_normal();
    if (backup.filename().empty()) backup = backup.parent_path();  // given with a final slash
    const fs::path beside = backup.parent_path();
    std::error_code same;
    const bool besideIsNamed = fs::equivalent(beside, notes.folder, same);
    if (notes.beside) {
        elsewhere = !*notes.beside;
    } else {
        // Older notes do not say: a backup made under another folder has the table folder's
        // name at the end of its own.
        const std::string name = backup.filename().string();
        const std::string suffix = "-" + notes.folder.filename().string();
        elsewhere = !besideIsNamed && name.size() > suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    if (elsewhere) {
        if (!fs::is_directory(notes.folder, ec))
            throw EngineError(
                base::format(msg::BackupOriginMissing, {{"folder", notes.folder.string()}}));
        return notes.folder;
    }
    if (!besideIsNamed)
        throw EngineError(
            base::format(msg::BackupFolderMoved, {{"backup", backup.string()},
                                                  {"beside", beside.string()},
                                                  {"folder", notes.folder.string()}}));
    return notes.folder;
}

}  // namespace

RestoreResult restoreBackup(const fs::path& backupFolder,
                            const std::function<void(const fs::path&, bool)>& beforeWriting) {
    const fs::path manifest = backupFolder / kManifest;
    const BackupNotes notes = notesOf(backupFolder);
    if (notes.folder.empty())
        throw EngineError(base::format(msg::BackupNotesMissing, {{"file", manifest.string()}}));
    bool elsewhere = false;
    const fs::path folder = restoreTarget(backupFolder, notes, elsewhere);
    checkFolderFree(folder);
    RestoreResult result;
    result.folder = folder;
    std::error_code ec;
    // A copy the notes do not list as verified was cut short by a stopped program, which never
    // wrote that table: it is left as it is, and the verified copies go back.
    std::vector<fs::path> found;
    for (fs::directory_iterator it(backupFolder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && it->path().filename() != kManifest)
            found.push_back(it->path());
    if (ec) throw cannotList(backupFolder, ec);
    std::vector<fs::path> files;
    std::set<std::string> families;                 // the backed-up tables' names, lower case
    std::map<std::string, std::string> incomplete;  // lower case -> the name on the disk
    for (const fs::path& p : found) {
        const std::string family = base::asciiLowered(p.stem().string());
        if (isFamilyFile(p) && notes.listsVerifiedCopies && notes.tables.count(family) == 0) {
            std::string& name = incomplete[family];
            if (name.empty() || base::asciiLowered(p.extension().string()) == ".db")
                name = p.stem().string();
            continue;
        }
        files.push_back(p);
        if (isFamilyFile(p)) families.insert(family);
    }
    for (const auto& [family, name] : incomplete) result.notCompleted.push_back(name);
    // The same file, not the same spelling: on a folder that ignores case (Windows, a share)
    // T.db is the T.DB the backup puts back.
    auto backedUp = [&](const fs::path& p) {
        for (const auto& f : files) {
            std::error_code same;
            if (p.filename() == f.filename() || fs::equivalent(p, folder / f.filename(), same))
                return true;
        }
        return false;
    };
    // Table files of those families that the backup does not hold were made after it (a memo
    // file, a secondary index): they go. Lock files, journals (handled below), other tables and
    // other files with the table's name (a CSV saved beside it) stay.
    std::vector<fs::path> later;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (it->is_regular_file() && isFamilyFile(p) &&
            families.count(base::asciiLowered(p.stem().string())) != 0 && !backedUp(p))
            later.push_back(p);
    }
    if (ec) throw cannotList(folder, ec);
    // Every table file is locked first: none is restored or removed while another program
    // writes it.
    std::vector<std::shared_ptr<FileLock>> locks;
    for (const auto& f : files)
        if (fs::exists(folder / f.filename(), ec))
            locks.push_back(lockForWriting(folder / f.filename()));
    for (const auto& f : later) locks.push_back(lockForWriting(f));
    if (beforeWriting) beforeWriting(folder, elsewhere);
    for (const auto& f : files) {
        // A journal of the table's later posts would put their bytes back over the restore.
        fs::path journal = journalPathFor(folder / f.filename());
        if (fs::exists(journal, ec)) fs::remove(journal, ec);
        copyVerified(f, folder / f.filename());
        result.restored.push_back(folder / f.filename());
    }
    for (const auto& f : later) {
        if (!fs::remove(f, ec) && ec)
            throw EngineError(base::format(msg::BackupLaterFileNotRemoved,
                                           {{"file", f.string()}, {"reason", ec.message()}}));
        result.removed.push_back(f);
    }
    return result;
}

}  // namespace pdx
