// Damaged files and failing disks: every damage the engine relies on is refused with an
// EngineError at open (never a crash, never a write), and a post whose writes fail leaves no
// partial record that a later open would show.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "paradox/Table.h"
#include "paradox/hooks/FaultInjection.h"
#include "tests/support/TableFiles.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using pdx::FieldType;
using pdx::Record;
using pdx::Table;

std::string key6(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06d", n);
    return buf;
}

std::string bytesOf(const fs::path& p) {
    return mig::test::readFileBytes(p);
}

void writeBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int u16(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

void put16(std::string& b, std::size_t at, int v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

struct FaultGuard {
    ~FaultGuard() { pdx::FaultInjection::reset(); }
};

// A keyed table with a multi-level index and an unkeyed one, built once and copied per case.
class Damaged : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        base_ = new mig::test::TempDir("damaged-base");
        pdx::CreateSpec shape;
        shape.fields = {{"Code", FieldType::Alpha, 120},
                        {"Seq", FieldType::Long, 4},
                        {"Name", FieldType::Alpha, 150}};
        shape.keyFieldCount = 1;
        shape.blockSizeKiB = 1;
        shape.indexBlockSizeKiB = 1;
        Table::create(*base_ / "K.DB", shape);
        shape.keyFieldCount = 0;
        Table::create(*base_ / "U.DB", shape);
        auto k = Table::open(*base_ / "K.DB");
        auto u = Table::open(*base_ / "U.DB");
        std::vector<int> order(240);
        for (int i = 0; i < 240; ++i) order[static_cast<std::size_t>(i)] = i * 4;
        std::mt19937 rng(99);
        std::shuffle(order.begin(), order.end(), rng);
        Record r = k->blankRecord();
        Record ur = u->blankRecord();
        for (int i : order) {
            r.setText(0, key6(i));
            r.setInteger(1, i);
            r.setText(2, "name " + std::to_string(i));
            k->insert(r);
            ur.setText(0, key6(i));
            u->insert(ur);
        }
        ASSERT_GE(k->info().indexLevels, 2);
    }
    static void TearDownTestSuite() {
        delete base_;
        base_ = nullptr;
    }

    // A fresh copy of a base table family in this test's folder.
    fs::path copy(const char* name) {
        return mig::test::copyTableFamily(*base_ / name, dir_.path() / std::to_string(++copies_));
    }

    static mig::test::TempDir* base_;
    mig::test::TempDir dir_{"damaged"};
    int copies_ = 0;
};

mig::test::TempDir* Damaged::base_ = nullptr;

// Bytes the last block needs: its header and its records.
std::size_t requiredSize(const std::string& b, int recordSize) {
    int headerSize = u16(b, 0x02), blockSize = b[0x05] * 1024, blocks = u16(b, 0x0C);
    std::size_t at = static_cast<std::size_t>(headerSize) +
                     static_cast<std::size_t>(blocks - 1) * static_cast<std::size_t>(blockSize);
    auto ads = static_cast<std::int16_t>(u16(b, at + 4));
    return at + 6 +
           static_cast<std::size_t>(ads / recordSize + 1) * static_cast<std::size_t>(recordSize);
}

// Opening must fail with an EngineError naming the file; the file must not change.
void expectOpenRefused(const fs::path& file, const fs::path& db, const std::string& reason) {
    const std::string before = bytesOf(file);
    try {
        auto t = Table::open(db);
        ADD_FAILURE() << "opened despite: " << reason;
    } catch (const pdx::EngineError& e) {
        std::string m = e.what();
        EXPECT_NE(m.find(reason), std::string::npos) << m;
        EXPECT_NE(m.find(file.filename().string()), std::string::npos) << "names the file: " << m;
    }
    EXPECT_FALSE(pdx::checkTable(db).ok()) << reason;
    EXPECT_EQ(bytesOf(file), before) << "a refused open wrote to " << file;
}

TEST_F(Damaged, TruncatedFilesAreRefusedAtOpen) {
    for (const char* name : {"K", "U"}) {
        const fs::path src = *base_ / (std::string(name) + ".DB");
        const std::string full = bytesOf(src);
        const std::size_t needed = requiredSize(full, u16(full, 0x00));
        std::vector<std::size_t> cuts = {0, 1, 0x20, 0x57, 0x58, 0x77, 0x100, 0x7FF, 0x800, 0x803};
        for (std::size_t c = 0x806; c < needed; c += 613) cuts.push_back(c);
        cuts.push_back(needed - 1);
        for (std::size_t cut : cuts) {
            SCOPED_TRACE(std::string(name) + ".DB cut at " + std::to_string(cut));
            fs::path db = copy((std::string(name) + ".DB").c_str());
            fs::resize_file(db, cut);
            expectOpenRefused(db, db, "");
        }
        // A physically short last block is fine while its records are all there.
        fs::path db = copy((std::string(name) + ".DB").c_str());
        fs::resize_file(db, needed);
        auto t = Table::open(db);
        EXPECT_EQ(t->recordCount(), 240u);
        EXPECT_TRUE(pdx::checkTable(db).ok());
    }
    // The primary index.
    const std::string px = bytesOf(*base_ / "K.PX");
    const std::size_t pxNeeded = requiredSize(px, u16(px, 0x00));
    for (std::size_t cut : {std::size_t{0}, std::size_t{0x40}, std::size_t{0x100},
                            std::size_t{0x801}, pxNeeded / 2, pxNeeded - 1}) {
        SCOPED_TRACE("K.PX cut at " + std::to_string(cut));
        fs::path db = copy("K.DB");
        fs::path pxFile = fs::path(db).replace_extension(".PX");
        fs::resize_file(pxFile, cut);
        expectOpenRefused(pxFile, db, "");
    }
}

TEST_F(Damaged, EachDamagedFieldIsNamedInTheRefusal) {
    const std::string k = bytesOf(*base_ / "K.DB");
    const int first = u16(k, 0x0E);
    const int second = [&] {
        std::size_t at = 0x800 + static_cast<std::size_t>(first - 1) * 1024;
        return u16(k, at);
    }();
    auto blockAt = [](int block) { return 0x800 + static_cast<std::size_t>(block - 1) * 1024; };
    struct Case {
        const char* what;
        bool index;  // damage the .PX instead of the .DB
        std::function<void(std::string&)> damage;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"record size 0", false, [](std::string& b) { put16(b, 0x00, 0); }, "record size"},
        {"record size off by one", false, [](std::string& b) { put16(b, 0x00, u16(b, 0) + 1); },
         "differs from the sum"},
        {"header size", false, [](std::string& b) { put16(b, 0x02, 0x10); }, "header size"},
        {"index file type", false, [](std::string& b) { b[0x04] = 1; }, "index file"},
        {"unknown file type", false, [](std::string& b) { b[0x04] = 9; }, "unknown file type"},
        {"block size 0", false, [](std::string& b) { b[0x05] = 0; }, "block size"},
        {"block size 33", false, [](std::string& b) { b[0x05] = 33; }, "block size"},
        {"record count", false, [](std::string& b) { b[0x06] = static_cast<char>(b[0x06] + 1); },
         "records but the header counts"},
        {"blocks in use", false, [](std::string& b) { put16(b, 0x0A, u16(b, 0x0A) - 1); },
         "blocks but the header counts"},
        {"blocks in file", false, [](std::string& b) { put16(b, 0x0C, 0xFFFF); }, "truncated"},
        {"first block", false, [](std::string& b) { put16(b, 0x0E, 0x3FFF); }, "out of range"},
        {"last block", false, [](std::string& b) { put16(b, 0x10, u16(b, 0x10) == 1 ? 2 : 1); },
         "as the last"},
        {"no fields", false, [](std::string& b) { put16(b, 0x21, 0); }, "field count"},
        {"key fields", false, [](std::string& b) { put16(b, 0x23, 9); }, "more key fields"},
        {"file version", false, [](std::string& b) { b[0x39] = 2; }, "file version"},
        {"encrypted", false, [](std::string& b) { b[0x5C] = 1; }, "encrypted"},
        {"field type", false, [](std::string& b) { b[0x78] = 0x07; }, "unknown field type 0x07"},
        {"field size", false, [](std::string& b) { b[0x7B] = 5; }, "impossible size"},
        {"chain loop", false, [&](std::string& b) { put16(b, blockAt(second), first); }, "loops"},
        {"next out of range", false, [&](std::string& b) { put16(b, blockAt(first), 0x7000); },
         "out of range"},
        {"previous", false, [&](std::string& b) { put16(b, blockAt(second) + 2, 0x77); },
         "previous"},
        {"data size", false, [&](std::string& b) { put16(b, blockAt(first) + 4, 5); },
         "impossible data size"},
        {"too many records", false,
         [&](std::string& b) { put16(b, blockAt(first) + 4, 0x7000 - 0x7000 % u16(b, 0)); },
         "at most"},
        {"free list into the chain", false, [&](std::string& b) { put16(b, 0x4D, second); },
         "both free and in use"},
        {"index file type", true, [](std::string& b) { b[0x04] = 0; }, "not a primary index"},
        {"index entry size", true, [](std::string& b) { put16(b, 0x00, 20); }, "entries are"},
        {"index root", true, [](std::string& b) { put16(b, 0x1E, 0x7000); }, "out of range"},
        {"index block size", true, [](std::string& b) { put16(b, 0x800 + 4, 7); },
         "impossible size"},
        {"index chain loop", true, [](std::string& b) { put16(b, 0x800, 1); }, "loops"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path db = copy("K.DB");
        fs::path target = c.index ? fs::path(db).replace_extension(".PX") : db;
        std::string bytes = bytesOf(target);
        c.damage(bytes);
        writeBytes(target, bytes);
        expectOpenRefused(target, db, c.reason);
    }
}

// What follows "invariant N: " in the checker's first problem of that invariant ("" if none).
std::string problemOf(const pdx::CheckReport& report, int invariant) {
    const std::string tag = "invariant " + std::to_string(invariant) + ": ";
    for (const auto& p : report.problems)
        if (auto at = p.find(tag); at != std::string::npos) return p.substr(at + tag.size());
    return {};
}

// The open and the checker walk the index alike: the open refuses writes with the text the
// checker reports under the invariant's number; a tree out of step with the data chain is not
// gone down by find, whose answers stay right.
TEST_F(Damaged, AnIndexOutOfStepWithTheTableIsReadButNotWritten) {
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        int invariant;
        const char* problem;  // the start of the finding
        bool mismatch;        // the tree disagrees with the data chain (else its counters only)
    };
    const std::vector<Case> cases = {
        {"levels 0", [](std::string& b) { b[0x20] = 0; }, 6,
         "the primary index is empty but the table is not", true},
        {"entry count in header", [](std::string& b) { b[0x06] = static_cast<char>(b[0x06] + 1); },
         7, "the index header counts", false},
        {"blocks in use", [](std::string& b) { put16(b, 0x0A, u16(b, 0x0A) + 1); }, 7,
         "the index chain has", false},
        {"last block", [](std::string& b) { put16(b, 0x10, u16(b, 0x10) == 1 ? 2 : 1); }, 7,
         "the index chain ends at block", false},
        {"leaf count",
         [](std::string& b) {
             // The count of the first entry of some leaf block: flip its low bit.
             std::size_t at = 0x800 + 6 + 120 + 3;
             b[at] = static_cast<char>(b[at] ^ 1);
         },
         0, "", true},
        {"first key", [](std::string& b) { b[0x806] = 'Z'; }, 0, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path db = copy("K.DB");
        fs::path pxFile = fs::path(db).replace_extension(".PX");
        std::string bytes = bytesOf(pxFile);
        c.damage(bytes);
        writeBytes(pxFile, bytes);
        const pdx::CheckReport report = pdx::checkTable(db);
        ASSERT_FALSE(report.ok());
        auto t = Table::open(db);
        EXPECT_EQ(t->recordCount(), 240u) << "the records are still readable";
        const std::string refusal = t->writeRefusal();
        if (c.invariant != 0) {
            EXPECT_EQ(problemOf(report, c.invariant).rfind(c.problem, 0), 0u)
                << report.problems.front();
        }
        // The refusal is the checker's finding, in the same words.
        const std::string& first = report.problems.front();
        const std::string problem =
            c.invariant != 0 ? problemOf(report, c.invariant)
                             : first.substr(first.find(": ", first.find("invariant ")) + 2);
        EXPECT_NE(refusal.find(problem), std::string::npos) << refusal << "\n" << first;
        EXPECT_EQ(refusal.find("does not match the table") != std::string::npos, c.mismatch)
            << refusal;
        for (int key : {0, 4, 480, 956}) {
            Record probe = t->blankRecord();
            probe.setText(0, key6(key));
            auto at = t->find(0, probe);
            ASSERT_TRUE(at.has_value()) << key;
            EXPECT_EQ(t->read(*at).integer(1), key);
        }
        Record r = t->blankRecord();
        r.setText(0, "NEW");
        EXPECT_THROW(t->insert(r), pdx::EngineError);
        EXPECT_EQ(bytesOf(pxFile), bytes);
    }
}

// The open stops at the first finding; the checker goes on and reports every one.
TEST_F(Damaged, TheCheckerReportsEveryFindingTheOpenStopsAt) {
    fs::path db = copy("K.DB");
    fs::path pxFile = fs::path(db).replace_extension(".PX");
    std::string bytes = bytesOf(pxFile);
    const int blocks = u16(bytes, 0x0C);
    ASSERT_GE(blocks, 3);
    // The first key of every index block's first entry: each upper entry, and each leaf entry,
    // now disagrees with what it names.
    for (int b = 1; b <= blocks; ++b)
        bytes[0x800 + static_cast<std::size_t>(b - 1) * 1024 + 6] = '~';
    writeBytes(pxFile, bytes);
    const pdx::CheckReport report = pdx::checkTable(db);
    int keyFindings = 0;
    for (const auto& p : report.problems)
        if (p.find("does not carry") != std::string::npos) ++keyFindings;
    EXPECT_GE(keyFindings, blocks / 2) << report.problems.front();
    auto t = Table::open(db);
    const std::string& first = report.problems.front();
    EXPECT_NE(t->writeRefusal().find(first.substr(first.find("invariant ") + 13)),
              std::string::npos)
        << t->writeRefusal() << "\n"
        << first;
}

TEST_F(Damaged, RandomByteFlipsNeverCrashAndNeverBreakAGoodTable) {
    std::mt19937 rng(4242);
    const std::string k = bytesOf(*base_ / "K.DB");
    const std::string px = bytesOf(*base_ / "K.PX");
    int refused = 0, opened = 0;
    for (int i = 0; i < 250; ++i) {
        fs::path db = copy("K.DB");
        fs::path pxFile = fs::path(db).replace_extension(".PX");
        bool inIndex = rng() % 3 == 0;
        const std::string& src = inIndex ? px : k;
        std::string bytes = src;
        // A byte of the fixed header, or of a block header.
        std::size_t at;
        if (rng() % 2 == 0) {
            at = rng() % (inIndex ? 0x58u : 0x78u);
        } else {
            int blocks = u16(src, 0x0C);
            std::size_t blockSize = static_cast<std::size_t>(src[0x05]) * 1024;
            at = 0x800 + (rng() % static_cast<unsigned>(blocks)) * blockSize + rng() % 6;
        }
        bytes[at] = static_cast<char>(bytes[at] ^ static_cast<char>(1 + rng() % 255));
        writeBytes(inIndex ? pxFile : db, bytes);
        SCOPED_TRACE(std::string(inIndex ? "PX" : "DB") + " byte " + std::to_string(at));
        std::shared_ptr<Table> t;
        try {
            t = Table::open(db);
        } catch (const pdx::EngineError&) {
            ++refused;
            continue;
        }
        ++opened;
        std::uint32_t seen = 0;
        t->scan([&](const Record& r, pdx::RecordId) {
            (void)r.text(0);
            ++seen;
            return true;
        });
        EXPECT_EQ(seen, t->recordCount());
        const bool good = pdx::checkTable(db).ok();
        if (!t->writeRefusal().empty()) continue;
        Record r = t->blankRecord();
        r.setText(0, key6(static_cast<int>(rng() % 1000)));
        try {
            t->insert(r);
        } catch (const pdx::EngineError&) {
            continue;
        }
        t.reset();
        if (good) {
            auto report = pdx::checkTable(db);
            EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "" : report.problems.front());
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(opened, 0);
}

// For every write a post makes, a run where that write fails (or stops half-way): the post
// throws, the object refuses further writes, and a reopened table is refused as damaged, or is
// the table before the post, or (when only the last write was cut) holds the whole record.
TEST_F(Damaged, AFailedWriteLeavesNoPartialRecordVisible) {
    FaultGuard guard;
    struct Post {
        const char* table;
        std::string key;
    };
    // Keys landing at the start, in the middle and at the end of the keyed table (splits and
    // index updates), and an append to the unkeyed one.
    std::vector<Post> posts;
    for (int k : {-1, 2, 6, 482, 958, 2000}) posts.push_back({"K.DB", k < 0 ? "" : key6(k)});
    posts.front().key = "00000";  // before every key
    posts.push_back({"U.DB", "append"});
    for (const auto& post : posts) {
        // Count the writes of this post.
        long writes = 0;
        {
            fs::path db = copy(post.table);
            auto t = Table::open(db);
            Record r = t->blankRecord();
            r.setText(0, post.key);
            pdx::FaultInjection::reset();
            t->insert(r);
            writes = pdx::FaultInjection::writesSeen();
        }
        ASSERT_GT(writes, 0);
        for (bool shortWrite : {false, true}) {
            for (long n = 0; n < writes; ++n) {
                SCOPED_TRACE(std::string(post.table) + " key " + post.key +
                             (shortWrite ? " short" : " failed") + " write " +
                             std::to_string(n + 1) + " of " + std::to_string(writes));
                fs::path db = copy(post.table);
                std::map<fs::path, std::uintmax_t> sizesBefore;
                for (const auto& f : mig::test::tableFamily(db)) sizesBefore[f] = fs::file_size(f);
                auto t = Table::open(db);
                const std::uint32_t before = t->recordCount();
                Record r = t->blankRecord();
                r.setText(0, post.key);
                if (shortWrite)
                    pdx::FaultInjection::shortWriteAfter(n);
                else
                    pdx::FaultInjection::failWriteAfter(n);
                EXPECT_THROW(t->insert(r), pdx::EngineError);
                pdx::FaultInjection::reset();
                EXPECT_FALSE(t->writeRefusal().empty());
                EXPECT_THROW(t->insert(r), pdx::EngineError) << "writes after a failure";
                t.reset();
                try {
                    auto again = Table::open(db);
                    // A write that stops half-way through the record count may still have
                    // moved it: then the post is complete, and only its report says otherwise.
                    const bool posted = again->recordCount() == before + 1;
                    if (!posted) {
                        EXPECT_EQ(again->recordCount(), before);
                        // Rolled back whole: every file cut back to its size (a journal left
                        // beside them is gone).
                        std::map<fs::path, std::uintmax_t> sizesAfter;
                        for (const auto& f : mig::test::tableFamily(db))
                            sizesAfter[f] = fs::file_size(f);
                        EXPECT_EQ(sizesAfter, sizesBefore);
                    }
                    std::uint32_t seen = 0;
                    again->scan([&](const Record&, pdx::RecordId) { return ++seen, true; });
                    EXPECT_EQ(seen, again->recordCount());
                    if (again->info().keyed) {
                        Record p = again->blankRecord();
                        p.setText(0, post.key);
                        EXPECT_EQ(again->find(0, p).has_value(), posted);
                    }
                    EXPECT_TRUE(pdx::checkTable(db).ok());
                } catch (const pdx::EngineError&) {
                    // Refused as damaged: no partial record can be seen.
                }
            }
        }
    }
}

}  // namespace
