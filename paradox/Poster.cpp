// The end of a post: the headers' counters, the secondary indexes that follow the table's post,
// the writes handed to the transaction's pages (data blocks, index blocks, headers: the journal,
// not that order, keeps the files whole), and the in-memory field indexes after them.
#include "paradox/Poster.h"

#include "paradox/SecondaryIndex.h"

namespace pdx::detail {

namespace {

void put16At(std::vector<std::uint8_t>& v, int at, std::uint32_t x) {
    put16(v.data() + at, x);
}

// Every secondary index follows the post its table has prepared in memory: hints of the
// records it moved, the index record of the new one (an update that changes the indexed
// fields: the new record in, the old one out), the change counters. Their writes join the
// table's: data with data, index blocks with index blocks, their headers before the table's.
void maintainSecondaries(TableImpl& t, PendingWrites& w, const PostNote& note) {
    PendingWrites sw;
    for (auto& si : t.secondaries) {
        TableImpl& x = *si->x;
        std::size_t headersBefore = sw.headers.size();
        x.dbHeader[off::primaryChange] =
            static_cast<std::uint8_t>(x.dbHeader[off::primaryChange] + 1);
        const int hint = x.info.recordSize - 2;
        for (const auto& m : note.moved) {
            std::vector<std::uint8_t> xr = si->indexRecord(t, m.data(), note.movedTo);
            std::optional<RecordId> at = x.findKey(xr.data(), &sw);
            if (!at)
                throw EngineError(base::format(
                    msg::InternalError, {{"file", x.name},
                                         {"reason", base::format(msg::MovedRecordHasNoIndexRecord,
                                                                 {{"block", note.movedTo}})}}));
            x.patchRecord(*at, hint, xr.data() + hint, sw);
        }
        std::vector<std::uint8_t> now = si->indexRecord(t, note.newRec.data(), note.block);
        if (!note.isUpdate) {
            x.insertIndexRecord(now, sw);
        } else {
            std::vector<std::uint8_t> before = si->indexRecord(t, note.oldRec.data(), note.block);
            if (std::memcmp(before.data(), now.data(), static_cast<std::size_t>(hint)) != 0) {
                x.insertIndexRecord(now, sw);
                x.eraseKey(before.data(), sw);
            }
        }
        if (sw.headers.size() == headersBefore) {  // the index's own files did not change
            sw.headers.push_back({x.db.get(), off::primaryChange,
                                  std::vector<std::uint8_t>{x.dbHeader[off::primaryChange]}});
            sw.ends.push_back({x.db.get(), x.blockOffset(x.chain.fileBlocks() + 1)});
        }
    }
    for (auto& piece : sw.data) w.data.push_back(std::move(piece));
    for (auto& piece : sw.index) w.index.push_back(std::move(piece));
    for (auto& piece : w.headers) sw.headers.push_back(std::move(piece));
    w.headers = std::move(sw.headers);
    w.ends.insert(w.ends.end(), sw.ends.begin(), sw.ends.end());
}

std::string fieldValue(const TableImpl& t, const std::uint8_t* rec, std::size_t field) {
    const FieldDef& f = t.info.fields[field];
    return std::string(reinterpret_cast<const char*>(rec + t.info.fieldOffsets[field]),
                       static_cast<std::size_t>(physicalSize(f.type, f.size)));
}

// The in-memory field indexes follow a post that reached the disk.
void followPost(TableImpl& t, const PostNote& note) {
    for (std::size_t f = 0; f < t.fieldIndexes.size(); ++f) {
        auto& fi = t.fieldIndexes[f];
        if (!fi) continue;
        std::string now = fieldValue(t, note.newRec.data(), f);
        if (note.isUpdate) {
            std::string before = fieldValue(t, note.oldRec.data(), f);
            if (before == now) continue;
            if (!t.info.keyed) {  // rebuilt at the next find
                fi.reset();
                continue;
            }
            std::string key(note.newRec.begin(), note.newRec.begin() + t.info.keySize);
            auto it = fi->keys.find(before);
            if (it != fi->keys.end()) {
                it->second.erase(key);
                if (it->second.empty()) fi->keys.erase(it);
            }
            fi->keys[now].insert(key);
        } else if (t.info.keyed) {
            fi->keys[now].insert(
                std::string(note.newRec.begin(), note.newRec.begin() + t.info.keySize));
        } else {
            fi->ids[now].push_back(note.id);
        }
    }
}

}  // namespace

void joinPost(PendingWrites& w, PendingWrites& joined) {
    for (auto* list : {&w.data, &w.index, &w.headers}) {
        auto& into = list == &w.data    ? joined.data
                     : list == &w.index ? joined.index
                                        : joined.headers;
        for (auto& piece : *list) into.push_back(std::move(piece));
    }
    joined.ends.insert(joined.ends.end(), w.ends.begin(), w.ends.end());
}

void commitPost(TableImpl& t, PendingWrites& w, const PostNote& note) {
    if (!t.secondaries.empty()) {
        try {
            maintainSecondaries(t, w, note);
        } catch (...) {
            t.markFailed();  // the table's state in memory is ahead of its files
            throw;
        }
    }
    try {
        for (auto* list : {&w.data, &w.index, &w.headers})
            for (auto& p : *list) p.file->writeAt(p.offset, p.bytes);
        for (const auto& e : w.ends) e.file->extendTo(e.size);
    } catch (...) {
        t.markFailed();
        throw;
    }
    followPost(t, note);
}

void headerCounters(TableImpl& t, PendingWrites& w, std::uint32_t autoInc) {
    if (t.px && t.pxLoaded) {
        std::vector<std::uint8_t>& h = t.pxHeader;
        put32(h.data() + off::numRecords, t.pxEntries);
        put16At(h, off::usedBlocks, static_cast<std::uint32_t>(t.pxChain.used()));
        put16At(h, off::fileBlocks, static_cast<std::uint32_t>(t.pxChain.fileBlocks()));
        put16At(h, off::maxBlocks, static_cast<std::uint32_t>(t.pxChain.fileBlocks()));
        put16At(h, off::firstBlock, static_cast<std::uint32_t>(t.pxChain.first()));
        put16At(h, off::lastBlock, static_cast<std::uint32_t>(t.pxChain.last()));
        put16At(h, off::indexRoot, static_cast<std::uint32_t>(t.pxRoot));
        h[off::indexLevels] = static_cast<std::uint8_t>(t.pxLevels);
        put16At(h, off::firstFree, static_cast<std::uint32_t>(t.pxChain.firstFree()));
        h[off::indexChange] = static_cast<std::uint8_t>(h[off::indexChange] + 1);
        w.headers.push_back(
            {t.px.get(), 0, w.copyOf(h.data(), static_cast<std::size_t>(kFixedHeaderEnd))});
        w.ends.push_back({t.px.get(), t.pxBlockOffset(t.pxChain.fileBlocks() + 1)});
    }
    std::vector<std::uint8_t>& h = t.dbHeader;
    put32(h.data() + off::numRecords, t.chain.records());
    put16At(h, off::usedBlocks, static_cast<std::uint32_t>(t.chain.used()));
    put16At(h, off::fileBlocks, static_cast<std::uint32_t>(t.chain.fileBlocks()));
    put16At(h, off::maxBlocks, static_cast<std::uint32_t>(t.chain.fileBlocks()));
    put16At(h, off::firstBlock, static_cast<std::uint32_t>(t.chain.first()));
    put16At(h, off::lastBlock, static_cast<std::uint32_t>(t.chain.last()));
    put16At(h, off::firstFree, static_cast<std::uint32_t>(t.chain.firstFree()));
    put32(h.data() + off::autoInc, autoInc);
    h[off::tableChange] = static_cast<std::uint8_t>(h[off::tableChange] + 1);
    // The counters in one write, the record count with them: every post is inside a transaction,
    // whose journal, not the order of its writes, keeps the table whole (Journal.cpp).
    w.headers.push_back({t.db.get(), off::numRecords,
                         w.copyOf(h.data() + off::numRecords,
                                  static_cast<std::size_t>(kFixedHeaderEnd - off::numRecords))});
    w.ends.push_back({t.db.get(), t.blockOffset(t.chain.fileBlocks() + 1)});
    t.info.recordCount = t.chain.records();
    t.info.usedBlocks = t.chain.used();
    t.info.fileBlocks = t.chain.fileBlocks();
    t.info.autoIncrement = autoInc;
    t.info.indexLevels = t.pxLevels;
}

}  // namespace pdx::detail
