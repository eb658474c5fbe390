// Creating an empty level-7 table family: .DB, an empty .PX when keyed, an empty .MB when the
// table has memo/BLOB fields. Header conventions follow tables written by the BDE.
#include <algorithm>
#include <array>
#include <chrono>
#include <set>

#include "base/AsciiText.h"
#include "base/Messages.h"
#include "paradox/Family.h"
#include "paradox/Format.h"
#include "paradox/Journal.h"
#include "paradox/TableImpl.h"

namespace pdx {

using namespace detail;
namespace fs = std::filesystem;

namespace {

// One entry settles three things in a new table's header: the sort order byte, the code page and
// the driver name written at its end.
struct Driver {
    const char* name;
    std::uint8_t sortByte;
    int codePage;
};

// Several entries share page 1252 with different sort bytes, so a code page alone does not
// identify a driver. Names are matched without regard to ASCII case, but the spelling given here
// is what goes into the file.
constexpr std::array<Driver, 9> kDrivers{{
    {"ascii", 0x00, 850},
    {"intl", 0xB7, 437},
    {"intl850", 0x54, 850},
    {"ANSIINTL", 0x62, 1252},
    {"ANSII850", 0x11, 1252},
    {"DBWINUS0", 0x4C, 1252},
    {"DBWINWE0", 0x40, 1252},
    {"ANSISPAN", 0x5D, 1252},
    {"DBWINES0", 0x3C, 1252},
}};

// These types make create add an .MB file, and they are refused in a key.
bool isBlobType(FieldType t) {
    return t == FieldType::Memo || t == FieldType::Blob || t == FieldType::FmtMemo ||
           t == FieldType::Ole || t == FieldType::Graphic;
}

// What a header may hold, less the memo whose leader would be empty: a memo keeps at least
// one byte of its text in the record.
bool validCreateSize(FieldType t, int size) {
    if ((t == FieldType::Memo || t == FieldType::FmtMemo) && size < 11) return false;
    return detail::validFieldSize(t, size);
}

void append(std::vector<std::uint8_t>& v, const std::string& s, bool nul) {
    v.insert(v.end(), s.begin(), s.end());
    if (nul) v.push_back(0);
}

// Creates p with bytes; p is added to `made` as soon as it exists.
void writeNew(const fs::path& p, const std::vector<std::uint8_t>& bytes,
              std::vector<fs::path>& made) {
    auto f = openTableFile(p, File::Mode::CreateNew);
    // The place of this line matters. After the open, a file that could not be created is not
    // listed, so the cleanup in create leaves it alone; before the write, a half-written file is
    // listed and gets removed.
    made.push_back(p);
    f->writeAt(0, bytes);
    f->flush();
}

}  // namespace

// Checks the shape and builds each file as bytes in memory before touching the disk, so a refused
// shape leaves nothing behind. createIndex also uses this for the two files of a secondary index.
void Table::create(const fs::path& dbFile, const CreateSpec& shape) {
    const std::string name = dbFile.string();
    // Only builds the exception; each caller has to throw it.
    auto bad = [&](const base::MessageText& why,
                   std::initializer_list<base::MessageArg> args = {}) {
        return EngineError(base::format(msg::CannotCreateTable,
                                        {{"file", name}, {"reason", base::format(why, args)}}));
    };
    const auto& fields = shape.fields;
    if (fields.empty() || fields.size() > 255) throw bad(msg::CreateFieldCount);
    // The key is the first keyFieldCount fields in order; zero makes a table without a key and
    // without a .PX.
    if (shape.keyFieldCount < 0 || shape.keyFieldCount > static_cast<int>(fields.size()))
        throw bad(msg::CreateKeyLongerThanTable);
    if (shape.blockSizeKiB < 1 || shape.blockSizeKiB > 32) throw bad(msg::CreateBlockSize);
    // Zero asks for index blocks of the same size as the data blocks.
    int pxKiB = shape.indexBlockSizeKiB == 0 ? shape.blockSizeKiB : shape.indexBlockSizeKiB;
    if (pxKiB < 1 || pxKiB > 32) throw bad(msg::CreateIndexBlockSize);
    const Driver* driver = nullptr;
    for (const auto& d : kDrivers)
        if (base::equalsIgnoringAsciiCase(d.name, shape.driver)) driver = &d;
    if (driver == nullptr) throw bad(msg::CreateUnknownDriver, {{"driver", shape.driver}});

    int recordSize = 0, keySize = 0;
    bool hasBlob = false;
    std::set<std::string> names;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldDef& f = fields[i];
        if (f.name.empty() || f.name.size() > 25)
            throw bad(msg::CreateFieldNameLength, {{"number", i + 1}});
        // The names are compared in lower case, so "Name" and "NAME" count as the same field.
        if (!names.insert(base::asciiLowered(f.name)).second)
            throw bad(msg::CreateFieldNamedTwice, {{"field", f.name}});
        if (!validCreateSize(f.type, f.size))
            throw bad(msg::CreateFieldSize, {{"field", f.name},
                                             {"type", std::string(1, typeLetter(f.type))},
                                             {"size", f.size}});
        int sz = physicalSize(f.type, f.size);
        recordSize += sz;
        if (static_cast<int>(i) < shape.keyFieldCount) {
            keySize += sz;
            if (isBlobType(f.type)) throw bad(msg::CreateBlobKey, {{"field", f.name}});
        }
        hasBlob = hasBlob || isBlobType(f.type);
    }
    int blockSize = shape.blockSizeKiB * 1024;
    // A record has to fit whole in one block, beside the block's own header.
    if (recordSize > blockSize - kBlockHeader)
        throw bad(msg::CreateRecordTooLarge, {{"record", recordSize}, {"block", blockSize}});
    // An index record is the key plus six bytes, so a 4-byte key takes 10. At least two must fit
    // in a block: with one per block, an index level would be no smaller than the level under it.
    if (shape.keyFieldCount > 0 && (pxKiB * 1024 - kBlockHeader) / (keySize + 6) < 2)
        throw bad(msg::CreateIndexBlockTooSmall);
    const int nf = static_cast<int>(fields.size());

    // --- .DB header
    std::vector<std::uint8_t> v(0x78, 0);
    std::uint8_t* h = v.data();
    put16(h + off::recordSize, static_cast<std::uint32_t>(recordSize));
    h[off::fileType] = shape.keyFieldCount > 0 ? 0 : 2;
    h[off::blockSize] = static_cast<std::uint8_t>(shape.blockSizeKiB);
    h[0x12] = 3;
    put16(h + off::numFields, static_cast<std::uint32_t>(nf));
    put16(h + off::keyFields, static_cast<std::uint32_t>(shape.keyFieldCount));
    put32(h + off::encryption1, 0xFF00FF00u);
    h[off::sortOrder] = driver->sortByte;
    h[off::tableChange] = 1;
    h[0x2E] = 1;
    h[off::fileVersion] = 12;
    h[0x3E] = 0x1F;
    h[0x3F] = 0x0F;
    h[0x56] = 0x20;
    put16(h + 0x58, 0x010C);
    put16(h + 0x5A, 0x010C);
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The creation time in seconds since 1970, cut to the 32 bits of the field.
    put32(h + 0x60, static_cast<std::uint32_t>(now));
    put16(h + 0x64, static_cast<std::uint32_t>(nf + 1));
    put16(h + off::codePage, static_cast<std::uint32_t>(driver->codePage));
    h[0x6C] = 1;
    h[0x6D] = 1;
    h[0x70] = 1;
    // From here the layout depends on the fields: two bytes each, the pointers, the 261-byte table
    // name, then the field names. createIndex adds up the same sizes to find the field numbers, so
    // a change of layout here must be made there too.
    for (const auto& f : fields) {
        v.push_back(static_cast<std::uint8_t>(f.type));
        v.push_back(static_cast<std::uint8_t>(f.size));
    }
    v.insert(v.end(), 4, 0);                                 // table name pointer
    v.insert(v.end(), static_cast<std::size_t>(nf) * 4, 0);  // field name pointers
    std::string tableName = dbFile.filename().string();
    std::vector<std::uint8_t> tn(261, 0);
    // At most 260 characters are copied, so at least one zero byte always ends the name.
    std::copy_n(tableName.begin(), std::min<std::size_t>(tableName.size(), 260), tn.begin());
    v.insert(v.end(), tn.begin(), tn.end());
    for (const auto& f : fields) append(v, f.name, true);
    std::size_t numbersAt = v.size();
    for (int i = 1; i <= nf; ++i) {
        v.push_back(static_cast<std::uint8_t>(i & 0xFF));
        v.push_back(static_cast<std::uint8_t>(i >> 8));
    }
    append(v, driver->name, true);
    std::size_t real = v.size();
    // Rounds up to a multiple of 2048: 2048 stays as it is, while 2100 becomes 4096.
    std::size_t headerSize = (real + 2047) / 2048 * 2048;
    // The size goes into a 16-bit field. The largest multiple of 2048 that fits is 63488; the
    // next, 65536, would be stored as 0.
    if (headerSize > 0xFFFF) throw bad(msg::CreateHeaderTooLarge);
    v.resize(headerSize, 0);
    // The vector has grown since h was set and may have moved, so the pointer has to be taken
    // again before the last fields are filled in.
    h = v.data();
    put16(h + off::headerSize, static_cast<std::uint32_t>(headerSize));
    put16(h + off::realHeaderSize, static_cast<std::uint32_t>(real));
    // Both offsets count from 0x58, not from the start of the file. This one leads to the field
    // numbers, the next to the driver name, two bytes per field further on.
    put16(h + 0x66, static_cast<std::uint32_t>(numbersAt - 0x58));
    put16(h + 0x6E,
          static_cast<std::uint32_t>(numbersAt - 0x58 + static_cast<std::size_t>(nf) * 2));

    // --- .PX header
    std::vector<std::uint8_t> px;
    // For a table without a key px stays empty, and the checks and writes below take that to mean
    // that no .PX is wanted.
    if (shape.keyFieldCount > 0) {
        px.assign(0x58, 0);
        std::uint8_t* p = px.data();
        put16(p + off::recordSize, static_cast<std::uint32_t>(keySize + 6));
        put16(p + off::headerSize, 0x800);
        p[off::fileType] = 1;
        p[off::blockSize] = static_cast<std::uint8_t>(pxKiB);
        p[0x12] = 4;
        put16(p + off::indexRoot, 1);
        put16(p + off::numFields, static_cast<std::uint32_t>(shape.keyFieldCount));
        p[off::sortOrder] = driver->sortByte;
        // For sort byte 0 the change byte is 1. Otherwise it is the sort byte plus 3, cut to eight
        // bits: 0xB7 gives 0xBA.
        int k = driver->sortByte == 0 ? 0 : driver->sortByte + 2;
        p[off::indexChange] = static_cast<std::uint8_t>((1 + k) & 0xFF);
        p[off::fileVersion] = 12;
        put32(p + off::autoInc, 1);
        for (int i = 0; i < shape.keyFieldCount; ++i) {
            px.push_back(static_cast<std::uint8_t>(fields[static_cast<std::size_t>(i)].type));
            px.push_back(static_cast<std::uint8_t>(fields[static_cast<std::size_t>(i)].size));
        }
        px.insert(px.end(), 4, 0);
        std::string pxName = dbFile.stem().string() + ".PX";
        std::vector<std::uint8_t> pn(261, 0);
        std::copy_n(pxName.begin(), std::min<std::size_t>(pxName.size(), 260), pn.begin());
        px.insert(px.end(), pn.begin(), pn.end());
        // Must come before the padding, while px.size() is still the length in use. It goes
        // through px.data() because the insertions may have moved the buffer and left p stale.
        // Even 255 key fields need just 863 bytes, well within the 0x800 of the header.
        put16(px.data() + off::realHeaderSize, static_cast<std::uint32_t>(px.size()));
        px.resize(0x800, 0);
    }

    // --- .MB header block (4 KiB)
    std::vector<std::uint8_t> mb;
    if (hasBlob) {
        mb.assign(4096, 0);
        static constexpr std::uint8_t kHead[] = {0x00, 0x01, 0x00, 0x01, 0x00, 0x82, 0x73,
                                                 0x02, 0x00, 0x29, 0x00, 0x00, 0x10, 0x00,
                                                 0x10, 0x00, 0x10, 0x40, 0x00, 0x00, 0x08};
        std::copy(std::begin(kHead), std::end(kHead), mb.begin());
        mb[0x29] = 0xA1;
        mb[0x2A] = 0x02;
    }

    // Refuse before writing anything when a family member is already there.
    std::error_code ec;
    fs::path pxPath = dbFile, mbPath = dbFile;
    pxPath.replace_extension(".PX");
    mbPath.replace_extension(".MB");
    if (fs::exists(dbFile, ec)) throw bad(msg::CreateFileExists);
    // A companion is looked for only when this call would write one.
    if (!px.empty() && !findCompanion(dbFile, ".PX").empty())
        throw bad(msg::CreateCompanionExists, {{"extension", ".PX"}});
    if (!mb.empty() && !findCompanion(dbFile, ".MB").empty())
        throw bad(msg::CreateCompanionExists, {{"extension", ".MB"}});

    // Companions first: a .DB only appears once its family is complete.
    std::vector<fs::path> made;
    try {
        if (!mb.empty()) writeNew(mbPath, mb, made);
        if (!px.empty()) writeNew(pxPath, px, made);
        writeNew(dbFile, v, made);
    } catch (...) {
        // Removes just the files this call created. The error code keeps a failed removal from
        // throwing, so the first exception is the one that reaches the caller.
        for (const auto& p : made) fs::remove(p, ec);
        throw;
    }
}

// Takes the field by name, ignoring ASCII case, and accepts only a keyed table without records, so
// the index starts out empty and needs no filling. A field of the primary key is refused.
void Table::createIndex(const fs::path& dbFile, std::string_view field) {
    const std::string name = dbFile.string();
    auto bad = [&](const base::MessageText& why,
                   std::initializer_list<base::MessageArg> args = {}) {
        return EngineError(base::format(msg::CannotCreateIndex,
                                        {{"file", name}, {"reason", base::format(why, args)}}));
    };
    // Field numbers count from one, which leaves zero to mean not found.
    int number = 0;
    CreateSpec shape;
    std::uint8_t restructures = 0, primaryChange = 0;
    {
        // The table is open only within this block. What is needed later is copied into shape and
        // the variables above, so it is released before the new files are made.
        const std::unique_ptr<TableImpl> t = TableImpl::load(dbFile);
        const TableInfo& in = t->info;
        if (!in.keyed || t->chain.records() != 0) throw bad(msg::CreateIndexNeedsEmptyKeyedTable);
        for (std::size_t i = 0; i < in.fields.size(); ++i)
            if (base::equalsIgnoringAsciiCase(in.fields[i].name, field))
                number = static_cast<int>(i) + 1;
        if (number == 0) throw bad(msg::CreateIndexNoSuchField, {{"field", std::string(field)}});
        if (number <= in.keyFieldCount) throw bad(msg::CreateIndexOnKeyField);
        // The index record: the field, the table's key, the hint.
        shape.fields.push_back(in.fields[static_cast<std::size_t>(number - 1)]);
        for (int i = 0; i < in.keyFieldCount; ++i)
            shape.fields.push_back(in.fields[static_cast<std::size_t>(i)]);
        shape.fields.push_back({"Blk Num", FieldType::Short, 2});
        // Everything but the hint is key. For a table with a two-field key, the index has four
        // fields, three of them key.
        shape.keyFieldCount = static_cast<int>(shape.fields.size()) - 1;
        shape.blockSizeKiB = in.blockSize / 1024;
        shape.indexBlockSizeKiB = t->pxBlockSize / 1024;
        shape.driver = in.driverName.empty() ? "ascii" : in.driverName;
        restructures = t->dbHeader[0x2E];
        primaryChange = t->pxHeader[off::indexChange];
    }
    static const char* digits = "0123456789ABCDEF";
    // The field number as two hexadecimal digits: field 10 gives .X0A and .Y0A, field 27 gives
    // .X1B and .Y1B. This works for numbers up to 255.
    const std::string suffix{digits[number >> 4], digits[number & 15]};
    fs::path xPath = dbFile, yPath = dbFile;
    xPath.replace_extension(".X" + suffix);
    yPath.replace_extension(".Y" + suffix);
    for (const fs::path& p : {xPath, yPath})
        if (!findCompanion(dbFile, p.extension().string()).empty())
            throw bad(msg::CreateCompanionExists, {{"extension", p.extension().string()}});
    // Made as a keyed table in a folder of its own, then marked as an index and moved beside
    // the table: the .DB becomes the .Xnn, its .PX the .Ynn.
    const fs::path work = dbFile.parent_path() / ("." + dbFile.stem().string() + "-index");
    std::error_code ec;
    // Clears what an interrupted run may have left, since create refuses to work over an existing
    // .DB. The folder lies beside the table, so the renames below stay within one directory tree.
    fs::remove_all(work, ec);
    fs::create_directories(work);
    try {
        const fs::path made = work / dbFile.filename();
        create(made, shape);
        fs::path madePx = made;
        madePx.replace_extension(".PX");
        // Overwrites single bytes in place, each value cut to eight bits, and leaves the rest of
        // the file as create wrote it.
        auto patch = [](const fs::path& file, const std::vector<std::pair<std::size_t, int>>& at) {
            auto f = openTableFile(file, File::Mode::ReadWrite);
            for (const auto& [offset, value] : at) {
                const std::uint8_t b[1] = {static_cast<std::uint8_t>(value)};
                f->writeAt(offset, b);
            }
            f->flush();
        };
        // The field numbers follow the field names: the table's number of the indexed field,
        // then the place of each further field in the index record.
        std::size_t numbersAt =
            kExtendedHeaderEnd + shape.fields.size() * 2 + 4 + shape.fields.size() * 4 + 261;
        // Each name takes its length plus a zero byte. With fields "City", "Id" and "Blk Num", the
        // fixed parts come to 6 + 4 + 12 + 261 = 283 and the names to 5 + 3 + 8 = 16, so the
        // numbers start 299 bytes after kExtendedHeaderEnd.
        for (const FieldDef& f : shape.fields) numbersAt += f.name.size() + 1;
        // create numbered the fields 1, 2, 3 and so on. Only the first number is replaced, by the
        // field's number in the table; the others already give their places in the index record.
        patch(made, {{off::fileType, 5},
                     {0x15, number},
                     {0x2E, restructures},
                     {off::indexChange, 0xFF},
                     {off::primaryChange, primaryChange},
                     {numbersAt, number},
                     {numbersAt + 1, number >> 8}});
        patch(madePx, {{off::fileType, 4}});
        fs::rename(madePx, yPath);
        fs::rename(made, xPath);
    } catch (...) {
        fs::remove_all(work, ec);
        throw;
    }
    fs::remove_all(work, ec);
}

}  // namespace pdx
