// Whether the keys a table (and each of its secondary indexes) holds follow its driver's
// candidate order: read only, for pdxtool check.
#include <cstring>

#include "base/Messages.h"
#include "paradox/SecondaryIndex.h"
#include "paradox/SortOrder.h"
#include "paradox/SortOrderTables.h"
#include "paradox/TableImpl.h"

namespace pdx {

using namespace detail;

namespace {

bool hasTextKey(const TableInfo& info) {
    for (int i = 0; i < info.keyFieldCount; ++i)
        if (info.fields[static_cast<std::size_t>(i)].type == FieldType::Alpha) return true;
    return false;
}

// Keys field by field: texts by the candidate order, the rest as bytes.
int compareKeys(const TableImpl& t, const Collation& order, const std::uint8_t* a,
                const std::uint8_t* b) {
    for (int i = 0; i < t.info.keyFieldCount; ++i) {
        const FieldDef& f = t.info.fields[static_cast<std::size_t>(i)];
        int at = t.info.fieldOffsets[static_cast<std::size_t>(i)];
        int size = physicalSize(f.type, f.size);
        int c = f.type == FieldType::Alpha
                    ? compareCandidate(order, a + at, b + at, size)
                    : std::memcmp(a + at, b + at, static_cast<std::size_t>(size));
        if (c != 0) return c;
    }
    return 0;
}

// "yes (N keys)" or "no, first disagreement at ...".
std::string agreement(const TableImpl& t, const Collation& order) {
    std::vector<std::uint8_t> prev;
    long long keys = 0;
    std::string disagreement;
    t.forEachRecord([&](const std::uint8_t* r, RecordId id) {
        if (!prev.empty() && compareKeys(t, order, prev.data(), r) >= 0) {
            disagreement =
                base::format(msg::OrderDisagrees, {{"block", id.block},
                                                   {"record", id.slot + 1},
                                                   {"key", t.keyText(r)},
                                                   {"previous", t.keyText(prev.data())}});
            return false;
        }
        prev.assign(r, r + t.info.keySize);
        ++keys;
        return true;
    });
    if (!disagreement.empty()) return disagreement;
    return base::format(keys == 1 ? msg::OrderAgreesOneKey : msg::OrderAgreesKeys,
                        {{"count", keys}});
}

std::string line(const TableImpl& t, const std::string& what) {
    const DriverFacts& driver = driverFacts(t.info.driverName, t.info.sortOrder);
    const std::string name(driver.name);
    if (!t.info.keyed || !hasTextKey(t.info))
        return base::format(msg::OrderWithoutTextKey, {{"name", what}});
    if (driver.order == DriverOrder::Bytes || driver.order == DriverOrder::WindowsBytes)
        return base::format(msg::OrderByBytes, {{"name", what}, {"driver", name}});
    if (driver.candidate == nullptr)
        return base::format(msg::OrderWithoutCandidate, {{"name", what}, {"driver", name}});
    return base::format(
        msg::OrderAgainstCandidate,
        {{"name", what}, {"driver", name}, {"answer", agreement(t, *driver.candidate)}});
}

}  // namespace

std::vector<std::string> candidateOrderReport(const std::filesystem::path& dbFile) {
    std::unique_ptr<TableImpl> t = TableImpl::load(dbFile);
    std::vector<std::string> out{line(*t, t->name)};
    for (const auto& si : t->secondaries) {
        if (!si->x) continue;
        out.push_back(
            line(*si->x,
                 si->name + (si->indexName.empty() ? std::string() : " (" + si->indexName + ")")));
    }
    return out;
}

}  // namespace pdx
