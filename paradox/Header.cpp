// Parsing and checking a .DB header: fixed part, level-4+ extension and variable part.
#include <cstdio>

#include "base/Messages.h"
#include "paradox/Format.h"

namespace pdx::detail {

std::string hexByte(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
    return buf;
}

namespace {

bool knownType(int t) {
    switch (t) {
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x09:
        case 0x0C:
        case 0x0D:
        case 0x0E:
        case 0x0F:
        case 0x10:
        case 0x14:
        case 0x15:
        case 0x16:
        case 0x17:
        case 0x18:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool validFieldSize(FieldType t, int size) {
    switch (t) {
        case FieldType::Alpha:
        case FieldType::Bytes:
            return size >= 1 && size <= 255;
        case FieldType::Date:
        case FieldType::Long:
        case FieldType::Time:
        case FieldType::AutoInc:
            return size == 4;
        case FieldType::Short:
            return size == 2;
        case FieldType::Money:
        case FieldType::Number:
        case FieldType::Timestamp:
            return size == 8;
        case FieldType::Logical:
            return size == 1;
        case FieldType::Memo:
        case FieldType::Blob:
        case FieldType::FmtMemo:
        case FieldType::Ole:
        case FieldType::Graphic:
            return size >= 10 && size <= 250;
        case FieldType::Bcd:
            return size >= 0 && size <= 32;
    }
    return false;
}

DbHeader parseDbHeader(const std::string& file, File& io) {
    auto fail = [&](const std::string& why) -> EngineError {
        return EngineError(
            base::format(msg::NotAValidParadoxTable, {{"file", file}, {"reason", why}}));
    };
    DbHeader h;
    std::uint64_t fileSize = io.size();
    if (fileSize < kFixedHeaderEnd)
        throw fail(base::format(msg::HeaderFileTooShort, {{"bytes", fileSize}}));
    std::uint8_t fixed[kExtendedHeaderEnd] = {};
    std::size_t got = io.readAt(
        0, std::span<std::uint8_t>(fixed, std::min<std::uint64_t>(kExtendedHeaderEnd, fileSize)));
    if (got < kFixedHeaderEnd) throw fail(base::format(msg::HeaderUnreadable));
    h.recordSize = le16(fixed + off::recordSize);
    h.headerSize = le16(fixed + off::headerSize);
    h.fileType = fixed[off::fileType];
    int code = fixed[off::blockSize];
    h.blockSize = code * 1024;
    h.numRecords = le32(fixed + off::numRecords);
    h.usedBlocks = le16(fixed + off::usedBlocks);
    h.fileBlocks = le16(fixed + off::fileBlocks);
    h.firstBlock = le16(fixed + off::firstBlock);
    h.lastBlock = le16(fixed + off::lastBlock);
    h.firstFree = le16(fixed + off::firstFree);
    h.keyFields = le16(fixed + off::keyFields);
    h.fileVersion = fixed[off::fileVersion];
    h.realHeaderSize = le16(fixed + off::realHeaderSize);
    int numFields = le16(fixed + off::numFields);

    if (h.fileType == 1 || (h.fileType >= 3 && h.fileType <= 8))
        throw fail(base::format(msg::HeaderIsAnIndexFile, {{"type", h.fileType}}));
    if (h.fileType != 0 && h.fileType != 2)
        throw fail(base::format(msg::HeaderUnknownFileType, {{"type", h.fileType}}));
    if (h.fileVersion < 3 || h.fileVersion > 12)
        throw fail(base::format(msg::HeaderUnknownFileVersion, {{"version", h.fileVersion}}));
    if (code < 1 || code > 32)
        throw fail(base::format(msg::UnknownBlockSizeCode, {{"code", code}}));
    if (h.headerSize < kFixedHeaderEnd)
        throw fail(base::format(msg::HeaderSizeTooSmall, {{"size", h.headerSize}}));
    if (static_cast<std::uint64_t>(h.headerSize) > fileSize)
        throw fail(base::format(msg::FileShorterThanHeader,
                                {{"bytes", fileSize}, {"header", h.headerSize}}));
    if (numFields < 1 || numFields > 255)
        throw fail(base::format(msg::FieldCountOutOfRange, {{"count", numFields}}));
    if (h.keyFields > numFields) throw fail(base::format(msg::MoreKeyFieldsThanFields));
    if (h.fileType == 0 && h.keyFields == 0)
        throw fail(base::format(msg::KeyedTableWithoutKeyFields));
    if (h.fileType == 2 && h.keyFields != 0)
        throw fail(base::format(msg::UnkeyedTableWithKeyFields));
    if (h.recordSize < 1) throw fail(base::format(msg::RecordSizeZero));
    if (h.recordSize > h.blockSize - kBlockHeader)
        throw fail(base::format(msg::RecordDoesNotFitBlock,
                                {{"record", h.recordSize}, {"block", h.blockSize}}));

    bool extended = h.fileVersion >= 5;
    if (extended ? le32(fixed + off::encryption2) != 0 : le32(fixed + off::encryption1) != 0)
        throw EngineError(base::format(msg::TableEncrypted, {{"file", file}}));

    h.bytes.resize(static_cast<std::size_t>(h.headerSize));
    if (io.readAt(0, h.bytes) != h.bytes.size())
        throw fail(base::format(msg::HeaderWholeUnreadable));
    const std::uint8_t* b = h.bytes.data();
    std::size_t end = h.bytes.size();
    std::size_t pos = extended ? kExtendedHeaderEnd : kFixedHeaderEnd;
    auto need = [&](std::size_t n, const base::MessageText& tooShort) {
        if (pos + n > end) throw fail(base::format(tooShort));
    };

    need(static_cast<std::size_t>(numFields) * 2, msg::HeaderTooShortForFieldDescriptors);
    int sum = 0;
    for (int i = 0; i < numFields; ++i) {
        int type = b[pos + static_cast<std::size_t>(i) * 2];
        int size = b[pos + static_cast<std::size_t>(i) * 2 + 1];
        if (!knownType(type))
            throw EngineError(
                base::format(msg::FieldHasUnknownType,
                             {{"file", file}, {"number", i + 1}, {"type", hexByte(type)}}));
        auto t = static_cast<FieldType>(type);
        if (!validFieldSize(t, size))
            throw fail(base::format(
                msg::FieldSizeImpossible,
                {{"number", i + 1}, {"type", std::string(1, typeLetter(t))}, {"size", size}}));
        h.fields.push_back(FieldDef{"", t, size});
        sum += physicalSize(t, size);
    }
    pos += static_cast<std::size_t>(numFields) * 2;
    if (sum != h.recordSize)
        throw fail(
            base::format(msg::RecordSizeDiffersFromFields, {{"size", h.recordSize}, {"sum", sum}}));
    need(4, msg::HeaderTooShortForTableNamePointer);
    pos += 4;
    need(static_cast<std::size_t>(numFields) * 4, msg::HeaderTooShortForFieldNamePointers);
    pos += static_cast<std::size_t>(numFields) * 4;
    std::size_t nameLen = h.fileVersion >= 12 ? 261 : 79;
    need(nameLen, msg::HeaderTooShortForTableName);
    pos += nameLen;
    for (int i = 0; i < numFields; ++i) {
        std::size_t start = pos;
        while (pos < end && b[pos] != 0) ++pos;
        if (pos >= end) throw fail(base::format(msg::FieldNamesPastHeader));
        h.fields[static_cast<std::size_t>(i)].name.assign(reinterpret_cast<const char*>(b + start),
                                                          pos - start);
        ++pos;
    }
    if (extended) {
        need(static_cast<std::size_t>(numFields) * 2, msg::HeaderTooShortForFieldNumbers);
        for (int i = 0; i < numFields; ++i)
            h.fieldNumbers.push_back(le16(b + pos + static_cast<std::size_t>(i) * 2));
        pos += static_cast<std::size_t>(numFields) * 2;
        std::size_t start = pos;
        while (pos < end && b[pos] != 0) ++pos;
        if (pos >= end) throw fail(base::format(msg::SortOrderNamePastHeader));
        h.driver.assign(reinterpret_cast<const char*>(b + start), pos - start);
        ++pos;
        h.codePage = le16(b + off::codePage);
    }
    h.parsedEnd = static_cast<int>(pos);
    return h;
}

}  // namespace pdx::detail
