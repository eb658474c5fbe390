#include "tests/support/Pxlib.h"

// paradox.h declares C functions without extern "C".
extern "C" {
#include <paradox.h>
}

#include <iconv.h>

#include <array>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace mig::test {

namespace {

void bootOnce() {
    static std::once_flag booted;
    std::call_once(booted, [] { PX_boot(); });
}

struct Messages {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

void collect(pxdoc_t*, int type, const char* msg, void* data) {
    auto* messages = static_cast<Messages*>(data);
    std::string text = msg != nullptr ? msg : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (type == PX_Warning)
        messages->warnings.push_back(std::move(text));
    else
        messages->errors.push_back(std::move(text));
}

struct DocDeleter {
    void operator()(pxdoc_t* doc) const {
        PX_close(doc);
        PX_delete(doc);
    }
};

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) {
        if (!all.empty()) all += "; ";
        all += line;
    }
    return all;
}

// pxlib hands out strings from its own allocator.
struct PxString {
    pxdoc_t* doc;
    char* value = nullptr;
    ~PxString() {
        if (value != nullptr) doc->free(doc, value);
    }
};

bool allZero(const char* data, int len) {
    for (int i = 0; i < len; ++i)
        if (data[i] != 0) return false;
    return true;
}

// Byte-by-byte conversion of a single-byte code page to Windows-1252. pxlib's own conversion
// (targetencoding) drops the whole value when one character has no equivalent, so it is not
// used. A byte without an equivalent becomes '?'.
class To1252 {
  public:
    explicit To1252(int codePage) {
        for (int b = 0; b < 256; ++b) table_[static_cast<std::size_t>(b)] = static_cast<char>(b);
        if (codePage == 1252 || codePage == 0) return;
        if (codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950) {
            identity_ = true;  // double-byte code pages: the bytes stay as they are
            return;
        }
        iconv_t cd = iconv_open("CP1252", ("CP" + std::to_string(codePage)).c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            identity_ = true;  // unknown to iconv: the bytes stay as they are
            return;
        }
        for (int b = 0x80; b < 256; ++b) {
            char in = static_cast<char>(b);
            char out = '?';
            char* inPtr = &in;
            char* outPtr = &out;
            std::size_t inLeft = 1;
            std::size_t outLeft = 1;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
                out = '?';
            table_[static_cast<std::size_t>(b)] = out;
        }
        iconv_close(cd);
    }
    std::string operator()(std::string text) const {
        if (identity_) return text;
        for (char& c : text) c = table_[static_cast<unsigned char>(c)];
        return text;
    }

  private:
    std::array<char, 256> table_{};
    bool identity_ = false;
};

// NULL is all-zero bytes for every fixed-size type (an empty memo or BLOB too). pxlib's own test
// reads a long as 8 bytes on 64-bit machines (so it looks into the next field), hence the check
// here first.
PxValue readValue(pxdoc_t* doc, const pxfield_t& field, char* data) {
    const int len = field.px_flen;
    if (field.px_ftype != pxfAlpha && allZero(data, len)) return PxValue::null();
    switch (field.px_ftype) {
        case pxfAlpha: {
            PxString s{doc};
            if (PX_get_data_alpha(doc, data, len, &s.value) <= 0 || s.value == nullptr)
                return PxValue::null();
            return PxValue::ofText(s.value);
        }
        case pxfBytes: {
            return PxValue::ofText(std::string(data, static_cast<std::size_t>(len)));
        }
        case pxfBCD: {
            PxString s{doc};
            if (PX_get_data_bcd(doc, reinterpret_cast<unsigned char*>(data), field.px_fdc,
                                &s.value) <= 0 ||
                s.value == nullptr)
                return PxValue::null();
            return PxValue::ofText(s.value);
        }
        case pxfDate:
        case pxfLong:
        case pxfTime:
        case pxfAutoInc: {
            long value = 0;
            if (PX_get_data_long(doc, data, len, &value) <= 0) return PxValue::null();
            return PxValue::ofInteger(value);
        }
        case pxfShort: {
            short value = 0;
            if (PX_get_data_short(doc, data, len, &value) <= 0) return PxValue::null();
            return PxValue::ofInteger(value);
        }
        case pxfCurrency:
        case pxfNumber:
        case pxfTimestamp: {
            double value = 0;
            if (PX_get_data_double(doc, data, len, &value) <= 0) return PxValue::null();
            return PxValue::ofNumber(value);
        }
        case pxfLogical: {
            char value = 0;
            if (PX_get_data_byte(doc, data, len, &value) <= 0) return PxValue::null();
            return PxValue::ofLogical(value != 0);
        }
        default:
            return PxValue::skipped();
    }
}

}  // namespace

bool pxIsBlobType(int type) {
    return type == pxfMemoBLOb || type == pxfBLOb || type == pxfFmtMemoBLOb || type == pxfOLE ||
           type == pxfGraphic;
}

bool operator==(const PxValue& a, const PxValue& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case PxValue::Kind::Text:
            return a.text == b.text;
        case PxValue::Kind::Integer:
            return a.integer == b.integer;
        case PxValue::Kind::Number:
            // Bit-exact: both sides decode the same eight bytes.
            return std::memcmp(&a.number, &b.number, sizeof a.number) == 0 || a.number == b.number;
        case PxValue::Kind::Logical:
            return a.logical == b.logical;
        case PxValue::Kind::Null:
        case PxValue::Kind::Skipped:
            return true;
    }
    return false;
}

std::ostream& operator<<(std::ostream& out, const PxValue& value) {
    switch (value.kind) {
        case PxValue::Kind::Null:
            return out << "NULL";
        case PxValue::Kind::Skipped:
            return out << "(skipped)";
        case PxValue::Kind::Integer:
            return out << value.integer;
        case PxValue::Kind::Number:
            return out << std::setprecision(17) << value.number;
        case PxValue::Kind::Logical:
            return out << (value.logical ? "true" : "false");
        case PxValue::Kind::Text:
            out << '"';
            for (unsigned char c : value.text) {
                if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
                    out << static_cast<char>(c);
                } else {
                    static const char* hex = "0123456789ABCDEF";
                    out << "\\x" << hex[c >> 4] << hex[c & 15];
                }
            }
            return out << '"';
    }
    return out;
}

int PxTable::fieldIndex(const std::string& name) const {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == name) return static_cast<int>(i);
    return -1;
}

PxTable readWithPxlib(const std::filesystem::path& dbFile, PxText text) {
    bootOnce();
    Messages messages;
    std::unique_ptr<pxdoc_t, DocDeleter> doc(
        PX_new3(collect, nullptr, nullptr, nullptr, &messages));
    if (!doc) throw std::runtime_error("pxlib: cannot allocate a document");
    const std::string file = dbFile.string();
    if (PX_open_file(doc.get(), file.c_str()) < 0)
        throw std::runtime_error("pxlib cannot open " + file + ": " + joined(messages.errors));

    const pxhead_t& head = *doc->px_head;
    PxTable table;
    table.fileType = head.px_filetype;
    table.fileVersion = head.px_fileversion;
    table.codePage = head.px_doscodepage;
    table.keyFields = head.px_primarykeyfields;
    table.recordSize = head.px_recordsize;
    table.headerRecordCount = head.px_numrecords;
    table.autoIncrement = head.px_autoinc;
    for (int i = 0; i < head.px_numfields; ++i) {
        const pxfield_t& f = head.px_fields[i];
        table.fields.push_back(PxField{f.px_fname != nullptr ? f.px_fname : "",
                                       static_cast<unsigned char>(f.px_ftype), f.px_flen});
        if (f.px_ftype == pxfBCD) table.fields.back().size = f.px_fdc;
    }

    const To1252 to1252(text == PxText::Windows1252 ? table.codePage : 1252);
    std::vector<char> record(static_cast<std::size_t>(head.px_recordsize));
    const int count = PX_get_num_records(doc.get());
    table.records.reserve(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
        if (PX_get_record(doc.get(), r, record.data()) == nullptr)
            throw std::runtime_error("pxlib cannot read record " + std::to_string(r + 1) + " of " +
                                     file + ": " + joined(messages.errors));
        std::vector<PxValue> values;
        values.reserve(table.fields.size());
        int offset = 0;
        for (int i = 0; i < head.px_numfields; ++i) {
            const pxfield_t& f = head.px_fields[i];
            values.push_back(readValue(doc.get(), f, record.data() + offset));
            if (f.px_ftype == pxfAlpha && values.back().kind == PxValue::Kind::Text)
                values.back().text = to1252(std::move(values.back().text));
            offset += f.px_flen;
        }
        table.records.push_back(std::move(values));
    }
    if (!messages.errors.empty())
        throw std::runtime_error("pxlib reported errors reading " + file + ": " +
                                 joined(messages.errors));
    table.warnings = std::move(messages.warnings);
    return table;
}

}  // namespace mig::test
