// Keys compared field by field: bytes, or the driver's full order for its texts.
#include "paradox/KeyComparer.h"

#include <algorithm>

#include "paradox/SortOrder.h"
#include "paradox/Table.h"

namespace pdx {

KeyComparer::KeyComparer(const TableInfo& info) {
    const DriverFacts& driver = driverFacts(info.driverName, info.sortOrder);
    if (driver.order != DriverOrder::Collated) return;
    int offset = 0;
    for (int i = 0; i < info.keyFieldCount; ++i) {
        const FieldDef& f = info.fields[static_cast<std::size_t>(i)];
        const int size = physicalSize(f.type, f.size);
        if (f.type == FieldType::Alpha) texts_.push_back({offset, size});
        offset += size;
    }
    if (!texts_.empty()) order_ = driver.candidate;
}

int KeyComparer::compareFields(const std::uint8_t* a, const std::uint8_t* b, int from,
                               int size) const {
    const int end = from + size;
    int at = from;  // the next byte to compare, as an offset in the key
    auto bytes = [&](int to) {
        const int c =
            std::memcmp(a + (at - from), b + (at - from), static_cast<std::size_t>(to - at));
        at = to;
        return c;
    };
    for (const Text& t : texts_) {
        if (t.offset + t.size <= at) continue;
        if (t.offset >= end) break;
        if (t.offset > at)
            if (const int c = bytes(t.offset); c != 0) return c;
        const int stop = std::min(end, t.offset + t.size);
        if (at == t.offset && stop == t.offset + t.size) {
            if (const int c = compareCandidate(*order_, a + (at - from), b + (at - from), t.size);
                c != 0)
                return c;
            at = stop;
        } else if (const int c = bytes(stop); c != 0) {
            return c;  // a range that cuts a text: no caller asks for one
        }
    }
    return at < end ? bytes(end) : 0;
}

}  // namespace pdx
