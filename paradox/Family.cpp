// A table family's files and their names.
#include "paradox/Family.h"

#include <algorithm>

#include "base/AsciiText.h"

namespace pdx {

namespace fs = std::filesystem;

namespace {

// A bare name such as T.DB has an empty parent path, which a directory scan cannot open, so "."
// stands in for it.
fs::path folderOf(const fs::path& file) {
    return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

// ".x02", ".y02", ".xg0", ".yg0" (in lower case): a secondary index's file.
bool isSecondaryIndexExtension(const std::string& ext) {
    // The size counts the dot, so ext[1] to ext[3] exist below.
    if (ext.size() != 4 || (ext[1] != 'x' && ext[1] != 'y')) return false;
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    // 'g' is no hex digit, so the two forms cannot overlap: ".xg0" needs one digit after it,
    // ".x0a" two.
    return ext[2] == 'g' ? hex(ext[3]) : hex(ext[2]) && hex(ext[3]);
}

}  // namespace

bool isFamilyFile(const fs::path& file) {
    std::string ext = base::asciiLowered(file.extension().string());
    if (ext == ".db" || ext == ".px" || ext == ".mb") return true;
    return isSecondaryIndexExtension(ext);
}

std::vector<fs::path> findSecondaryIndexes(const fs::path& dbFile) {
    std::vector<fs::path> out;
    std::error_code ec;
    std::string stem = base::asciiLowered(dbFile.stem().string());
    // An error ends the scan without throwing; the caller gets the files found up to then.
    for (fs::directory_iterator it(folderOf(dbFile), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (base::asciiLowered(p.stem().string()) != stem) continue;
        if (isSecondaryIndexExtension(base::asciiLowered(p.extension().string()))) out.push_back(p);
    }
    // A directory scan has no set order.
    std::sort(out.begin(), out.end());
    return out;
}

fs::path findCompanion(const fs::path& dbFile, const std::string& ext) {
    std::error_code ec;
    std::string stem = base::asciiLowered(dbFile.stem().string());
    std::string want = base::asciiLowered(ext);
    fs::path exact = dbFile;
    exact.replace_extension(ext);
    // Tried first, this settles which file wins where a case-sensitive folder holds both T.PX and
    // t.px.
    if (fs::exists(exact, ec)) return exact;
    for (fs::directory_iterator it(folderOf(dbFile), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (base::asciiLowered(p.stem().string()) == stem &&
            base::asciiLowered(p.extension().string()) == want)
            return p;
    }
    return {};
}

// Only the extension changes, so T.DB and T.X02 both give T.MJ.
fs::path journalPathFor(const fs::path& familyFile) {
    fs::path p = familyFile;
    p.replace_extension(".MJ");
    return p;
}

fs::path findJournal(const fs::path& familyFile) {
    return findCompanion(familyFile, ".MJ");
}

std::string familyKey(const fs::path& file) {
    std::error_code ec;
    // Resolving dots and links gives a/../T.DB and T.DB one key; the folder's case is not lowered.
    fs::path dir = fs::weakly_canonical(fs::absolute(folderOf(file), ec), ec);
    return dir.string() + "/" + base::asciiLowered(file.stem().string());
}

// Leaves the folder out, so it is unique only within one folder; FamilyJournal::cacheFor keys its
// caches by it.
std::string fileNameKey(const fs::path& file) {
    return base::asciiLowered(file.filename().string());
}

}  // namespace pdx
