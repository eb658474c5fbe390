// Secondary indexes: reading their headers, deciding which kinds the engine keeps exact, and
// making an index record from a table record.
#include "paradox/SecondaryIndex.h"

#include <algorithm>
#include <cstring>

#include "base/AsciiText.h"
#include "base/Messages.h"
#include "paradox/CodePage.h"
#include "paradox/SortOrder.h"
#include "paradox/TableImpl.h"

namespace pdx {

using namespace detail;
namespace fs = std::filesystem;

SecondaryIndex::SecondaryIndex() = default;
SecondaryIndex::~SecondaryIndex() = default;

namespace {}  // namespace

std::vector<std::uint8_t> SecondaryIndex::indexRecord(const TableImpl& table,
                                                      const std::uint8_t* record, int block) const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(x->info.recordSize), 0);
    std::size_t pos = 0;
    for (int f : fields) {
        auto uf = static_cast<std::size_t>(f);
        const FieldDef& def = table.info.fields[uf];
        auto size = static_cast<std::size_t>(physicalSize(def.type, def.size));
        std::memcpy(out.data() + pos, record + table.info.fieldOffsets[uf], size);
        if (caseInsensitive && def.type == FieldType::Alpha)
            upperForIndex(driverFacts(table.info.driverName, table.info.sortOrder),
                          table.info.codePage, out.data() + pos, static_cast<int>(size));
        pos += size;
    }
    std::memcpy(out.data() + pos, record, static_cast<std::size_t>(table.info.keySize));
    pos += static_cast<std::size_t>(table.info.keySize);
    putIdx16(out.data() + pos, static_cast<std::uint32_t>(block));
    return out;
}

bool SecondaryIndex::servesFind(const TableImpl& table, int field) const {
    if (!x || !refusal.empty() || outOfDate || fields.size() != 1 || fields[0] != field)
        return false;
    if (!x->pxLoaded || !x->indexMatches || !x->keyOutsideKnownOrder().empty()) return false;
    return !caseInsensitive ||
           table.info.fields[static_cast<std::size_t>(field)].type != FieldType::Alpha;
}

void SecondaryIndex::checkTexts(const TableImpl& table, const std::uint8_t* record) const {
    const DriverFacts& driver = driverFacts(table.info.driverName, table.info.sortOrder);
    for (int f : fields) {
        auto uf = static_cast<std::size_t>(f);
        const FieldDef& def = table.info.fields[uf];
        if (def.type != FieldType::Alpha) continue;
        const std::uint8_t* p = record + table.info.fieldOffsets[uf];
        const std::string why =
            textOrderRefusal(driver, table.info.codePage, p, def.size, caseInsensitive);
        if (why.empty()) continue;
        std::string stored;
        for (int i = 0; i < def.size && p[i] != 0; ++i) stored += static_cast<char>(p[i]);
        const std::string text = toUtf8(stored, table.info.codePage);
        const std::string index = name + (indexName.empty() ? "" : " (" + indexName + ")");
        throw UnplaceableKey(
            base::format(caseInsensitive ? msg::TextNotPlaceableInCaseInsensitiveIndex
                                         : msg::TextNotPlaceableInIndex,
                         {{"file", table.name},
                          {"text", text},
                          {"field", toUtf8(def.name, table.info.codePage)},
                          {"index", index},
                          {"key", table.keyText(record)},
                          {"reason", why}}),
            def.name, stored, table.info.driverName, why);
    }
}

namespace {

void describe(SecondaryIndex& si, TableImpl& t) {
    TableImpl& x = *si.x;
    auto refuse = [&](const std::string& why) {
        if (si.refusal.empty()) si.refusal = si.name + ": " + why;
    };
    const auto& h = x.dbHeader;
    si.fileType = h[off::fileType];
    si.flags = h[0x55];
    if (si.fileType == 8 || si.fileType == 6) {
        std::size_t p = static_cast<std::size_t>(x.dbHeaderParsedEnd);
        while (p < h.size() && h[p] != 0) si.indexName += static_cast<char>(h[p++]);
    }
    const int nf = static_cast<int>(x.info.fields.size());
    const int tk = t.info.keyFieldCount;
    const int nsec = nf - 1 - tk;
    si.caseInsensitive = (si.flags & 0x01) != 0;
    si.descending =
        (si.flags & 0x10) != 0 || (!x.fieldNumbers.empty() && (x.fieldNumbers[0] & 0x8000) != 0);

    if (!t.info.keyed) {
        refuse(base::format(msg::SecondaryIndexOfUnkeyedTable));
        return;
    }
    // Written before the table's last restructure (the restructure count at 0x2E differs):
    // its fields may not even be the table's any more.
    if ((si.fileType == 5 || si.fileType == 8) && h[0x2E] != t.dbHeader[0x2E]) {
        si.outOfDate = true;
        refuse(base::format(msg::SecondaryIndexOutOfDate));
        return;
    }
    // Which table fields it indexes; the rest must be the table's key and the hint.
    bool shape = nsec >= 1 && x.info.keyFieldCount == nf - 1;
    const FieldDef& last = x.info.fields.back();
    shape = shape && last.type == FieldType::Short && base::asciiLowered(last.name) == "blk num";
    for (int i = 0; shape && i < tk; ++i) {
        const FieldDef& a = x.info.fields[static_cast<std::size_t>(nsec + i)];
        const FieldDef& b = t.info.fields[static_cast<std::size_t>(i)];
        shape = a.type == b.type && a.size == b.size;
    }
    for (int i = 0; shape && i < nsec; ++i) {
        int number = 0;
        if (!x.fieldNumbers.empty())
            number = x.fieldNumbers[static_cast<std::size_t>(i)] & 0x7FFF;
        else if (nsec == 1)
            number = h[0x15];
        shape = number >= 1 && number <= static_cast<int>(t.info.fields.size());
        if (!shape) break;
        const FieldDef& a = x.info.fields[static_cast<std::size_t>(i)];
        const FieldDef& b = t.info.fields[static_cast<std::size_t>(number - 1)];
        shape = a.type == b.type && a.size == b.size;
        si.fields.push_back(number - 1);
    }
    if (!shape) {
        si.fields.clear();
        refuse(base::format(msg::SecondaryIndexFieldsMismatch));
        return;
    }
    if (si.fileType == 3 || si.fileType == 6) {
        refuse(base::format(msg::SecondaryIndexNotMaintained, {{"type", si.fileType}}));
        return;
    }
    if (si.descending) {
        refuse(base::format(msg::SecondaryIndexDescending));
        return;
    }
    if ((si.flags & ~0x11) != 0) {
        refuse(base::format(msg::SecondaryIndexUnknownFlags, {{"flags", hexByte(si.flags)}}));
        return;
    }
    if (h[off::sortOrder] != t.info.sortOrder) {
        refuse(base::format(msg::SecondaryIndexSortOrderDiffers));
        return;
    }
    if (!x.refusal.empty())
        refuse(x.refusal.substr(std::min(x.refusal.size(), si.name.size() + 2)));
}

}  // namespace

void loadSecondaryIndexes(TableImpl& t) {
    const auto& files = t.info.secondaryIndexes;
    for (const fs::path& xp : files) {
        std::string ext = base::asciiLowered(xp.extension().string());
        if (ext.size() != 4 || ext[1] != 'x') continue;
        fs::path yp;
        for (const fs::path& other : files) {
            std::string oe = base::asciiLowered(other.extension().string());
            if (oe.size() == 4 && oe[1] == 'y' && oe.substr(2) == ext.substr(2)) yp = other;
        }
        auto si = std::make_unique<SecondaryIndex>();
        si->xPath = xp;
        si->yPath = yp;
        si->name = xp.string();
        try {
            si->x = TableImpl::loadIndexData(xp, yp);
        } catch (const TableInUse&) {
            throw;  // the whole family is in use, not this index damaged
        } catch (const EngineError& e) {
            si->refusal = e.what();
        }
        if (si->x) {
            if (yp.empty())
                si->refusal = si->name + ": " +
                              base::format(msg::SecondaryIndexTreeFileMissing,
                                           {{"tree_file", xp.stem().string() + ".Y" +
                                                              xp.extension().string().substr(2)}});
            else
                describe(*si, t);
        }
        t.secondaries.push_back(std::move(si));
    }
    // A .Y without its .X.
    for (const fs::path& yp : files) {
        std::string ext = base::asciiLowered(yp.extension().string());
        if (ext.size() != 4 || ext[1] != 'y') continue;
        bool paired = std::any_of(files.begin(), files.end(), [&](const fs::path& o) {
            std::string oe = base::asciiLowered(o.extension().string());
            return oe.size() == 4 && oe[1] == 'x' && oe.substr(2) == ext.substr(2);
        });
        if (!paired) {
            auto si = std::make_unique<SecondaryIndex>();
            si->yPath = yp;
            si->name = yp.string();
            si->refusal = si->name + ": " + base::format(msg::SecondaryIndexDataFileMissing);
            t.secondaries.push_back(std::move(si));
        }
    }
}

}  // namespace pdx
