// checkTable: verifies a table family against the invariants listed in Table.h.
#include <algorithm>
#include <cstring>

#include "base/Messages.h"
#include "paradox/IndexWalk.h"
#include "paradox/SecondaryIndex.h"
#include "paradox/TableImpl.h"

namespace pdx {

using namespace detail;

namespace {

// The number in decimal, for the problems' texts.
std::string decimal(long long v) {
    return std::to_string(v);
}

// Invariant 5: keys strictly ascending in the order the engine places them (bytes, or the
// driver's full order for its texts: KeyComparer.h); on a table whose keys are not all in the
// set whose order under its driver the engine knows (a table the legacy system wrote), only
// distinct: their order is the driver's, which pdxtool check compares with the candidate.
bool keyMayFollow(const TableImpl& t, const std::uint8_t* prev, const std::uint8_t* key) {
    if (t.keys.compare(prev, key, t.info.keySize) < 0) return true;
    return t.readStoredOrder().undecided &&
           std::memcmp(prev, key, static_cast<std::size_t>(t.info.keySize)) != 0;
}

// Invariant 1, the file's length: header + fileBlocks x block size. A file that ends before its
// last byte in use was cut; one that ends inside its last block only is a note: the legacy
// engine leaves a few files ending at the 1 KiB that holds their last byte in use.
void checkFileEnd(File& file, std::uint64_t wholeEnd, std::uint64_t usedEnd, CheckReport& report) {
    const std::uint64_t size = file.size();
    const std::string name = file.path().string();
    if (size < usedEnd)
        report.problems.push_back(base::format(
            msg::CheckInvariantBroken,
            {{"file", name},
             {"number", "1"},
             {"problem", base::format(msg::CheckFileCutShort,
                                      {{"size", decimal(size)}, {"end", decimal(usedEnd)}})}}));
    else if (size < wholeEnd)
        report.notes.push_back(base::format(
            msg::CheckFileShortOfLastBlock,
            {{"file", name}, {"short", decimal(wholeEnd - size)}, {"end", decimal(wholeEnd)}}));
}

// Invariant 4: every block in the chain holds a record.
template <class Problem>
void reportEmptyBlocks(const TableImpl& t, const Problem& problem) {
    t.forEachChainBlock([&](int b, int n) {
        if (n == 0) problem(base::format(msg::CheckChainBlockEmpty, {{"block", decimal(b)}}));
    });
}

// Where the bytes in use of a data file (.DB, .Xnn) end: the records of its chained blocks, the
// links of its free ones.
std::uint64_t dataUsedEnd(const TableImpl& t) {
    std::uint64_t end = static_cast<std::uint64_t>(t.info.headerSize);
    t.forEachChainBlock([&](int b, int n) { end = std::max(end, t.recordOffset(b, n)); });
    for (int b : t.chain.freeBlocks()) end = std::max(end, t.blockOffset(b) + kBlockHeader);
    return end;
}

// The same for its primary index (.PX, .Ynn): the entries of its tree blocks, the heads of the
// others.
std::uint64_t indexUsedEnd(const TableImpl& t) {
    std::uint64_t end = static_cast<std::uint64_t>(t.pxHeaderSize);
    const std::uint64_t entrySize = static_cast<std::uint64_t>(t.info.keySize) + 6;
    for (int b = t.pxChain.first(); b != 0; b = t.pxChain.next(b)) {
        const IndexNode* n = t.nodes[static_cast<std::size_t>(b)].get();
        end = std::max(end, t.pxBlockOffset(b) + kBlockHeader +
                                (n == nullptr ? 0 : n->entries.size() * entrySize));
    }
    for (int b : t.pxChain.freeBlocks()) end = std::max(end, t.pxBlockOffset(b) + kBlockHeader);
    return end;
}

// Invariant 1 on a data file and its primary index, when it has one.
void checkFileEnds(const TableImpl& t, CheckReport& report) {
    checkFileEnd(*t.db, t.blockOffset(t.chain.fileBlocks() + 1), dataUsedEnd(t), report);
    if (t.px && t.pxLoaded)
        checkFileEnd(*t.px, t.pxBlockOffset(t.pxChain.fileBlocks() + 1), indexUsedEnd(t), report);
}

// Invariants 6 and 7: the walk of the primary index's tree (IndexWalk.h), every finding kept.
void checkIndex(const TableImpl& t, std::vector<std::string>& out) {
    class Collect final : public IndexFindings {
      public:
        Collect(const TableImpl& t, std::vector<std::string>& out) : t_(t), out_(out) {}
        bool found(IndexFinding finding) override {
            out_.push_back(
                base::format(msg::CheckInvariantBroken, {{"file", t_.name},
                                                         {"number", decimal(finding.invariant)},
                                                         {"problem", finding.problem}}));
            return true;
        }

      private:
        const TableImpl& t_;
        std::vector<std::string>& out_;
    };
    Collect findings(t, out);
    walkIndex(t, findings);
}

// One secondary index: its own chain and order, its tree, its counters, and (for the kinds the
// engine maintains, when in step) its records one to one with the table's.
void checkSecondary(const TableImpl& t, const SecondaryIndex& si, CheckReport& report) {
    std::vector<std::string>& out = report.problems;
    auto problem = [&](const std::string& what) {
        out.push_back(
            base::format(msg::CheckSecondaryIndexProblem, {{"file", si.name}, {"problem", what}}));
    };
    if (!si.x) {
        // Unreadable, or one file of the pair is missing.
        out.push_back(si.refusal);
        return;
    }
    const TableImpl& x = *si.x;
    const auto& xh = x.dbHeader;
    const int ks = x.info.keySize, rs = x.info.recordSize;
    if (x.dbRealHeaderSize != x.dbHeaderParsedEnd &&
        x.dbRealHeaderSize != x.dbHeaderParsedEnd + static_cast<int>(si.indexName.size()) + 1)
        problem(base::format(msg::CheckRealHeaderSize, {{"size", decimal(x.dbRealHeaderSize)},
                                                        {"end", decimal(x.dbHeaderParsedEnd)}}));
    if (xh[off::indexChange] != 0xFF)
        problem(
            base::format(msg::CheckIndexChangeByte, {{"value", decimal(xh[off::indexChange])}}));
    if (xh[off::modified1] != 0 || xh[off::modified2] != 0 || xh[off::indexUpdate] != 0)
        problem(base::format(msg::CheckIndexMarkedForRebuild));
    if (le16(xh.data() + off::maxBlocks) != x.chain.fileBlocks())
        problem(base::format(msg::CheckHeaderBlockCountsDiffer));
    if (x.chain.used() + static_cast<int>(x.chain.freeBlocks().size()) > x.chain.fileBlocks())
        problem(base::format(msg::CheckBlocksExceedFile));
    checkFileEnds(x, report);
    // An index of an empty table may keep one empty block (the BDE leaves it so).
    if (x.chain.records() != 0) reportEmptyBlocks(x, problem);
    // Order along its chain: strictly ascending keys (everything but the hint), as the table's.
    std::vector<std::vector<std::uint8_t>> records;
    x.forEachRecord([&](const std::uint8_t* r, RecordId id) {
        if (!records.empty() && !keyMayFollow(x, records.back().data(), r))
            problem(base::format(msg::CheckIndexRecordOutOfOrder,
                                 {{"block", decimal(id.block)}, {"slot", decimal(id.slot)}}));
        records.emplace_back(r, r + rs);
    });
    if (!x.px) {
        problem(base::format(msg::TreeFileMissing));
    } else if (x.chain.records() == 0) {
        if (x.pxLevels != 0 || x.pxEntries != 0) problem(base::format(msg::CheckIndexEmptyTreeNot));
    } else {
        checkIndex(x, out);
    }
    // Kinds the engine does not maintain, and indexes left out of step by a restructure, are
    // not compared with the table.
    bool maintained = si.fileType == 5 || si.fileType == 8;
    if (!t.info.keyed || !maintained || si.fields.empty() || si.descending || si.outOfDate) return;
    // Invariant 8: the index's copy of the table's change count is the primary index's copy.
    if (t.px && xh[off::primaryChange] != t.pxHeader[off::indexChange])
        problem(base::format(msg::CheckChangeCountCopyDiffers,
                             {{"copy", decimal(xh[off::primaryChange])},
                              {"primary", decimal(t.pxHeader[off::indexChange])}}));
    // One to one with the table's records, in the index's order.
    std::vector<std::vector<std::uint8_t>> expected;
    expected.reserve(t.chain.records());
    t.forEachRecord([&](const std::uint8_t* r, RecordId id) {
        expected.push_back(si.indexRecord(t, r, id.block));
    });
    // In the index's order; an index holding texts the engine does not place is compared as a
    // set (its order is the driver's).
    const bool undecided = x.readStoredOrder().undecided;
    auto byKey = [&](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        return undecided ? std::memcmp(a.data(), b.data(), static_cast<std::size_t>(ks)) < 0
                         : x.keys.compare(a.data(), b.data(), ks) < 0;
    };
    std::sort(expected.begin(), expected.end(), byKey);
    if (undecided) std::sort(records.begin(), records.end(), byKey);
    if (expected.size() != records.size())
        problem(base::format(msg::CheckIndexRecordCountDiffers,
                             {{"count", decimal(static_cast<long long>(records.size()))},
                              {"expected", decimal(static_cast<long long>(expected.size()))}}));
    std::size_t n = std::min(expected.size(), records.size());
    for (std::size_t i = 0; i < n; ++i)
        if (std::memcmp(expected[i].data(), records[i].data(), static_cast<std::size_t>(ks)) != 0) {
            problem(base::format(msg::CheckIndexRecordDiffers,
                                 {{"number", decimal(static_cast<long long>(i + 1))},
                                  {"key", t.keyText(expected[i].data() + (ks - t.info.keySize))}}));
            break;
        }
}

}  // namespace

CheckReport checkTable(const std::filesystem::path& dbFile) {
    CheckReport report;
    auto& out = report.problems;
    std::unique_ptr<TableImpl> tp;
    try {
        tp = TableImpl::load(dbFile);
    } catch (const TableInUse&) {
        throw;  // not read at all: nothing to say of the table
    } catch (const std::exception& e) {
        out.push_back(e.what());
        return report;
    }
    const TableImpl& t = *tp;
    auto problem = [&](int inv, const std::string& what) {
        out.push_back(
            base::format(msg::CheckInvariantBroken,
                         {{"file", t.name}, {"number", decimal(inv)}, {"problem", what}}));
    };
    const auto& h = t.dbHeader;

    // 1. Header.
    if (h[off::modified1] != 0 || h[off::modified2] != 0 || h[off::indexUpdate] != 0)
        problem(1, base::format(msg::CheckTableMarkedForRebuild));
    if (t.info.fileVersion >= 5 && t.dbRealHeaderSize != t.dbHeaderParsedEnd)
        problem(1, base::format(msg::CheckRealHeaderSize, {{"size", decimal(t.dbRealHeaderSize)},
                                                           {"end", decimal(t.dbHeaderParsedEnd)}}));
    // 3. Free list and block counters (the chain itself, 2, is verified by loading).
    if (t.chain.used() + static_cast<int>(t.chain.freeBlocks().size()) > t.chain.fileBlocks())
        problem(3, base::format(msg::CheckBlocksExceedFile));
    checkFileEnds(t, report);
    if (le16(h.data() + off::maxBlocks) != t.chain.fileBlocks())
        problem(3, base::format(msg::CheckHeaderBlockCountsDifferValues,
                                {{"max", decimal(le16(h.data() + off::maxBlocks))},
                                 {"blocks", decimal(t.chain.fileBlocks())}}));

    // 4, 5, 9: every record along the chain.
    const int ks = t.info.keySize;
    std::vector<std::uint8_t> prevKey;
    std::int64_t maxAuto = 0;
    std::vector<std::size_t> autoFields;
    for (std::size_t i = 0; i < t.info.fields.size(); ++i)
        if (t.info.fields[i].type == FieldType::AutoInc) autoFields.push_back(i);
    reportEmptyBlocks(t, [&](const std::string& what) { problem(4, what); });
    t.forEachRecord([&](const std::uint8_t* r, RecordId id) {
        if (t.info.keyed) {
            if (!prevKey.empty() && !keyMayFollow(t, prevKey.data(), r))
                problem(5, base::format(msg::CheckKeyOutOfOrder,
                                        {{"key", t.keyText(r)},
                                         {"block", decimal(id.block)},
                                         {"slot", decimal(id.slot)},
                                         {"previous", t.keyText(prevKey.data())}}));
            prevKey.assign(r, r + ks);
        }
        for (std::size_t f : autoFields) {
            const std::uint8_t* p = r + t.info.fieldOffsets[f];
            std::uint32_t enc = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                (std::uint32_t{p[2]} << 8) | p[3];
            if (enc != 0)
                maxAuto =
                    std::max<std::int64_t>(maxAuto, static_cast<std::int32_t>(enc ^ 0x80000000u));
        }
    });
    if (!autoFields.empty() && maxAuto > static_cast<std::int64_t>(t.info.autoIncrement))
        problem(9, base::format(
                       msg::CheckAutoIncrementBehind,
                       {{"counter", decimal(t.info.autoIncrement)}, {"value", decimal(maxAuto)}}));

    // 6, 7, 8: the primary index.
    if (t.info.keyed) {
        if (!t.px) {
            problem(6, base::format(msg::PrimaryIndexMissing));
        } else {
            checkIndex(t, out);
            // 8: the difference PX[0x2C] - DB[0x2D] is the table's own; only the copies of the
            // table's count that its indexes keep can be held against each other (below).
        }
    }
    // 12: every secondary index.
    for (const auto& si : t.secondaries) checkSecondary(t, *si, report);
    return report;
}

}  // namespace pdx
