// Text keys and the table's language driver: which keys the engine places, and whether the
// keys a table already holds are in an order the engine can trust when it searches.
#include <cstring>

#include "base/Messages.h"
#include "paradox/CodePage.h"
#include "paradox/SecondaryIndex.h"
#include "paradox/SortOrder.h"
#include "paradox/TableImpl.h"

namespace pdx {

using namespace detail;

namespace {

bool hasTextKey(const TableInfo& info) {
    for (int i = 0; i < info.keyFieldCount; ++i)
        if (info.fields[static_cast<std::size_t>(i)].type == FieldType::Alpha) return true;
    return false;
}

// The text of an alpha field as stored, up to its first zero byte.
std::string storedText(const std::uint8_t* p, int size) {
    std::string text;
    for (int i = 0; i < size && p[i] != 0; ++i) text += static_cast<char>(p[i]);
    return text;
}

}  // namespace

void TableImpl::checkKeyPlaceable(const std::uint8_t* key) const {
    const DriverFacts& driver = driverFacts(info.driverName, info.sortOrder);
    if (driver.order == DriverOrder::Bytes || !hasTextKey(info)) return;
    for (int i = 0; i < info.keyFieldCount; ++i) {
        const FieldDef& f = info.fields[static_cast<std::size_t>(i)];
        if (f.type != FieldType::Alpha) continue;  // numbers and dates compare as bytes
        const std::uint8_t* p = key + info.fieldOffsets[static_cast<std::size_t>(i)];
        const std::string why = textOrderRefusal(driver, info.codePage, p, f.size, false);
        if (!why.empty())
            throw UnplaceableKey(base::format(msg::KeyNotPlaceableInDriverOrder,
                                              {{"file", name},
                                               {"key", keyText(key)},
                                               {"driver", info.driverName},
                                               {"field", toUtf8(f.name, info.codePage)},
                                               {"reason", why}}),
                                 f.name, storedText(p, f.size), info.driverName, why);
    }
    if (const std::string& why = keyOutsideKnownOrder(); !why.empty()) {
        int first = 0;
        while (info.fields[static_cast<std::size_t>(first)].type != FieldType::Alpha) ++first;
        const FieldDef& f = info.fields[static_cast<std::size_t>(first)];
        throw UnplaceableKey(
            base::format(msg::KeyNotPlaceable,
                         {{"file", name}, {"key", keyText(key)}, {"reason", why}}),
            f.name, storedText(key + info.fieldOffsets[static_cast<std::size_t>(first)], f.size),
            info.driverName, why);
    }
}

const std::string& TableImpl::keyOutsideKnownOrder() const {
    return readStoredOrder().why;
}

const TableImpl::StoredOrder& TableImpl::readStoredOrder() const {
    if (storedOrder) return *storedOrder;
    storedOrder.emplace(StoredOrder{{}, false});
    const DriverFacts& driver = driverFacts(info.driverName, info.sortOrder);
    if (!info.keyed || driver.order == DriverOrder::Bytes || !hasTextKey(info)) return *storedOrder;
    // Index data files hold their texts as their index stores them (upper-cased when
    // case-insensitive): the set is the one of case-sensitive keys. Every key is read: one
    // whose text the engine does not place makes the order of the others unprovable, and a
    // pair out of order anywhere means the table was not written by the rule the engine
    // places keys by.
    std::vector<std::uint8_t> previous;
    forEachRecord([&](const std::uint8_t* r, RecordId id) {
        for (int i = 0; i < info.keyFieldCount; ++i) {
            const FieldDef& f = info.fields[static_cast<std::size_t>(i)];
            if (f.type != FieldType::Alpha) continue;
            const std::uint8_t* p = r + info.fieldOffsets[static_cast<std::size_t>(i)];
            if (!textOrderRefusal(driver, info.codePage, p, f.size, false).empty()) {
                storedOrder->undecided = true;
                storedOrder->why = base::format(
                    msg::TableHoldsKeyOutsideKnownOrder,
                    {{"key", base::format(msg::KeyInBlockRecord, {{"key", keyText(r)},
                                                                  {"block", id.block},
                                                                  {"record", id.slot + 1}})},
                     {"driver", info.driverName}});
                return false;
            }
        }
        if (storedOrder->why.empty() && !previous.empty() &&
            keys.compare(previous.data(), r, info.keySize) >= 0)
            storedOrder->why = base::format(msg::TableKeysContradictDriverOrder,
                                            {{"key", keyText(r)},
                                             {"block", id.block},
                                             {"record", id.slot + 1},
                                             {"previous", keyText(previous.data())},
                                             {"driver", info.driverName}});
        previous.assign(r, r + info.keySize);
        return true;
    });
    return *storedOrder;
}

std::optional<RecordId> TableImpl::findByScan(int field, const std::uint8_t* want, int size) const {
    const int fo = info.fieldOffsets[static_cast<std::size_t>(field)];
    std::optional<RecordId> found;
    forEachRecord([&](const std::uint8_t* r, RecordId id) {
        if (std::memcmp(r + fo, want, static_cast<std::size_t>(size)) != 0) return true;
        found = id;
        return false;
    });
    return found;
}

}  // namespace pdx
