/*
 * Runs SQL queries on a Firebird database and turns the bytes of each query's current row into
 * text, numbers, dates and blob contents. A connection holds the client library's handles and one
 * read-only transaction, which its queries share; a query prepares its text, describes the result
 * columns, binds fields to them and walks a cursor. Opening a query connects if needed, prepares
 * only when the text has changed, and fetches the first row at once. Fields hold no values: each
 * read decodes the message that the query's current pointer marks, either the query's own buffer
 * or a slot of a RowReader's ring. A connection has at most one query reading ahead, and opening
 * or closing a query ends that first.
 */
#include "source/SourceQuery.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "base/Messages.h"
#include "source/FirebirdLibrary.h"
#include "source/RowReader.h"

namespace mig {

using Firebird::CheckStatusWrapper;
using Firebird::IStatus;

namespace {

// An error of the query named query: the client library's text or one of ours.
std::string queryError(const std::string& query, const std::string& error) {
    return base::format(msg::QueryError, {{"query", query}, {"error", error}});
}

}  // namespace

// The names fill the "expected" part of the message bindFields gives when a declared field does
// not fit its column.
const char* sourceKindName(SourceKind kind) {
    switch (kind) {
        case SourceKind::Integer:
            return "integer";
        case SourceKind::Smallint:
            return "smallint";
        case SourceKind::Text:
            return "text";
        case SourceKind::FixedText:
            return "fixed text";
        case SourceKind::Date:
            return "date";
        case SourceKind::Timestamp:
            return "timestamp";
        case SourceKind::Numeric:
            return "numeric";
        case SourceKind::Memo:
            return "memo";
        case SourceKind::Blob:
            return "blob";
        case SourceKind::Largeint:
            return "largeint";
        case SourceKind::Float:
            return "float";
        case SourceKind::Time:
            return "time";
        case SourceKind::Boolean:
            return "boolean";
    }
    // Reached only by a value outside the enumeration. The switch has no default case, so a
    // compiler can warn when a new kind gets no name here.
    return "unknown";
}

namespace {

// ISC_DATE counts days from 17 November 1858, 15018 days before day zero.
constexpr std::int32_t kIscDateOfDayZero = 15018;
// 24 * 60 * 60 seconds of 10000 units each, so 432000000 units divided by this give 0.5, which is
// noon.
constexpr double kIscTimeUnitsPerDay = 864000000.0;  // 1/10000 s

// Only reads the status: the caller clears it with init() afterwards, and must not do so before
// the text has been taken.
std::string statusText(Firebird::IUtil* util, IStatus* status) {
    char buf[2048];
    util->formatStatus(buf, sizeof buf, status);
    return buf;
}

// Orders names without regard to the case of ASCII letters: "codigo" and "CODIGO" are the same
// key, while bytes outside a to z compare as they stand. There is no test for equality; bindFields
// takes two names as equal when neither is less than the other. is_transparent lets a map with
// string keys be searched with a string_view, as fieldByName does.
struct CaseInsensitiveLess {
    using is_transparent = void;
    static char up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
    bool operator()(std::string_view a, std::string_view b) const {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const char x = up(a[i]), y = up(b[i]);
            // Compared as unsigned bytes, so that the bytes of UTF-8 letters sort after ASCII on
            // platforms where char is signed as well as where it is not.
            if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        }
        // When one name is the beginning of the other, the shorter comes first: "COD" before
        // "CODIGO".
        return a.size() < b.size();
    }
};

// What the result says about one column.
struct Column {
    std::string name;  // made unique: CODIGO, CODIGO_1, ...
    unsigned type = 0;
    int subType = 0;
    // Zero or negative for the usual columns: -2 means the stored integer 1250 stands for 12.50.
    int scale = 0;
    unsigned length = 0;
    // Byte positions within the row's message: offset is where the value starts, nullOffset where
    // its null indicator lies, a short that holds -1 for NULL.
    unsigned offset = 0;
    unsigned nullOffset = 0;
};

// Describes a column for error messages. The precision is the one that goes with the storage size,
// not the declared one: a NUMERIC(7,2) is stored in 32 bits and is told as NUMERIC(9,2). Lengths
// are in bytes, so a VARCHAR(10) sent as UTF-8 may be told as VARCHAR(40).
std::string typeName(const Column& c) {
    switch (c.type) {
        case SQL_VARYING:
            return "VARCHAR(" + std::to_string(c.length) + ")";
        case SQL_TEXT:
            return "CHAR(" + std::to_string(c.length) + ")";
        case SQL_SHORT:
            return c.scale ? "NUMERIC(4," + std::to_string(-c.scale) + ")" : "SMALLINT";
        case SQL_LONG:
            return c.scale ? "NUMERIC(9," + std::to_string(-c.scale) + ")" : "INTEGER";
        case SQL_INT64:
            return c.scale ? "NUMERIC(18," + std::to_string(-c.scale) + ")" : "BIGINT";
        case SQL_FLOAT:
            return "FLOAT";
        case SQL_DOUBLE:
            return "DOUBLE PRECISION";
        case SQL_D_FLOAT:
            return "D_FLOAT";
        case SQL_TIMESTAMP:
            return "TIMESTAMP";
        case SQL_TYPE_DATE:
            return "DATE";
        case SQL_TYPE_TIME:
            return "TIME";
        case SQL_BLOB:
            return c.subType == 1 ? "BLOB SUB_TYPE TEXT" : "BLOB";
        case SQL_BOOLEAN:
            return "BOOLEAN";
        default:
            return "type " + std::to_string(c.type);
    }
}

// The kind a column gets when the query declares no fields.
SourceKind naturalKind(const Column& c) {
    switch (c.type) {
        case SQL_VARYING:
            return SourceKind::Text;
        case SQL_TEXT:
            return SourceKind::FixedText;
        case SQL_SHORT:
            // Any scale makes an integer column Numeric, so a NUMERIC(4,2) held in a SMALLINT is
            // not taken for a whole number.
            return c.scale ? SourceKind::Numeric : SourceKind::Smallint;
        case SQL_LONG:
            return c.scale ? SourceKind::Numeric : SourceKind::Integer;
        case SQL_INT64:
            return c.scale ? SourceKind::Numeric : SourceKind::Largeint;
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return c.scale ? SourceKind::Numeric : SourceKind::Float;
        case SQL_TIMESTAMP:
            return SourceKind::Timestamp;
        case SQL_TYPE_DATE:
            return SourceKind::Date;
        case SQL_TYPE_TIME:
            return SourceKind::Time;
        case SQL_BLOB:
            return c.subType == 1 ? SourceKind::Memo : SourceKind::Blob;
        case SQL_BOOLEAN:
            return SourceKind::Boolean;
        default:
            // A type not listed above still gets a field, so the query opens. The error comes when
            // that field is read, from the default cases of the as... methods.
            return SourceKind::Blob;
    }
}

// Whether a declared kind binds to a column, as leniently as the legacy platform would.
bool kindAccepts(SourceKind kind, const Column& c) {
    // Dialect 1 stores larger NUMERIC columns as doubles, which is why Numeric accepts these types
    // as well as Float.
    const bool isFloat = c.type == SQL_DOUBLE || c.type == SQL_FLOAT || c.type == SQL_D_FLOAT;
    switch (kind) {
        // Integer kinds must match the storage size exactly: a field declared Integer refuses both
        // a SMALLINT and a BIGINT column, and a column with a scale.
        case SourceKind::Integer:
            return c.type == SQL_LONG && c.scale == 0;
        case SourceKind::Smallint:
            return c.type == SQL_SHORT && c.scale == 0;
        case SourceKind::Largeint:
            return c.type == SQL_INT64 && c.scale == 0;
        case SourceKind::Text:
        case SourceKind::FixedText:
            return c.type == SQL_VARYING || c.type == SQL_TEXT;
        case SourceKind::Date:
            // The leniency goes one way only: Date takes a TIMESTAMP column and is then read
            // without its time, but Timestamp does not take a DATE column.
            return c.type == SQL_TYPE_DATE || c.type == SQL_TIMESTAMP;
        case SourceKind::Timestamp:
            return c.type == SQL_TIMESTAMP;
        case SourceKind::Numeric:
            // An integer column needs a negative scale here, so a plain INTEGER is refused for a
            // field declared Numeric.
            return ((c.type == SQL_SHORT || c.type == SQL_LONG || c.type == SQL_INT64) &&
                    c.scale < 0) ||
                   isFloat;
        case SourceKind::Memo:
            return c.type == SQL_BLOB && c.subType == 1;
        case SourceKind::Blob:
            return c.type == SQL_BLOB && c.subType != 1;
        case SourceKind::Float:
            return isFloat;
        case SourceKind::Time:
            return c.type == SQL_TYPE_TIME;
        case SourceKind::Boolean:
            return c.type == SQL_BOOLEAN;
    }
    return false;
}

// Copies a value out of the message bytes. With memcpy the address needs no particular alignment
// and no pointer is cast to another type, which matters for values inside a packed message such as
// the time at p + 4.
template <typename T>
T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The longest value, -9223372036854775808, has 20 characters, so the buffer cannot be too small
// and the result's error code is not looked at.
void appendInt(std::string& out, long long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// A scaled integer as exact decimal text: no trailing zeros after the separator, and no
// separator when nothing follows it (12,5; 3; 0,00000001; -0,5).
std::string scaledToText(std::int64_t value, int scale, char separator) {
    std::string out;
    if (scale >= 0) {
        appendInt(out, value);
        // A positive scale multiplies: 12 with scale 2 becomes "1200". Zero would become "000", so
        // it is set back to "0" below.
        out.append(static_cast<std::size_t>(scale), '0');
        if (value == 0) out = "0";
        return out;
    }
    const bool negative = value < 0;
    // Work on the magnitude as unsigned so that INT64_MIN is safe.
    std::uint64_t mag =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char digits[32];
    const auto r = std::to_chars(digits, digits + sizeof digits, mag);
    std::string d(digits, r.ptr);
    const std::size_t decimals = static_cast<std::size_t>(-scale);
    // Pads with zeros on the left until one digit remains before the separator. For 5 with scale
    // -3, "5" gets three zeros and becomes "0005", which splits into "0" and "005" and gives
    // 0,005.
    if (d.size() <= decimals) d.insert(0, decimals - d.size() + 1, '0');
    std::string intPart = d.substr(0, d.size() - decimals);
    std::string frac = d.substr(d.size() - decimals);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    // The sign is put back here because the digits were made from the magnitude: -50 with scale -2
    // splits into "0" and "50", loses its trailing zero and comes out as -0,5.
    if (negative && (mag != 0)) out.push_back('-');
    out += intPart;
    if (!frac.empty()) {
        out.push_back(separator);
        out += frac;
    }
    return out;
}

// A double with a known number of decimals (a dialect-1 NUMERIC) or, with decimals < 0, in the
// shortest form of up to 15 significant digits, as the legacy platform shows floats.
std::string doubleToText(double v, int decimals, char separator) {
    char buf[400];
    std::to_chars_result r;
    // From 1e18 on, a value with known decimals also takes the general form below, as do NaN and
    // infinities. This keeps the fixed form short.
    if (decimals >= 0 && std::fabs(v) < 1e18) {
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
        std::string s(buf, r.ptr);
        // Zeros are removed only when there is a point, otherwise 100 with no decimals would
        // shrink to 1. With two decimals 12.50 becomes 12.5, and 3.00 loses its zeros and then its
        // point.
        if (s.find('.') != std::string::npos) {
            while (s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
        }
        // A small negative value can round to nothing: -0.001 with two decimals is written
        // "-0.00", which the trimming above leaves as "-0".
        if (s == "-0") s = "0";
        std::replace(s.begin(), s.end(), '.', separator);
        return s;
    }
    // Fifteen significant digits hide the noise of binary fractions: the sum of 0.1 and 0.2 comes
    // out as 0.3, not 0.30000000000000004.
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    std::string s(buf, r.ptr);
    // 1e-05 is shown as 1E-5.
    const std::size_t e = s.find('e');
    if (e != std::string::npos) {
        // Takes the exponent apart to drop its plus sign and leading zeros: 1e+20 becomes 1E20. At
        // least one digit of it is kept.
        std::string exp = s.substr(e + 1);
        std::string mant = s.substr(0, e);
        std::string sign;
        if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) {
            if (exp[0] == '-') sign = "-";
            exp.erase(0, 1);
        }
        while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
        s = mant + "E" + sign + exp;
    }
    std::replace(s.begin(), s.end(), '.', separator);
    return s;
}

// The nearest double to value * 10^scale.
double scaledToDouble(std::int64_t value, int scale) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Every integer up to 2^53 in magnitude is an exact double, and 10^22 is the largest power of
    // ten that is. Within both limits a single division gives the nearest double: 1234 with scale
    // -2 is 1234 / 100, or 12.34.
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    if (scale <= 0 && scale >= -22 && value <= kExact && value >= -kExact)
        return static_cast<double>(value) / kPow10[-scale];  // both exact: one rounding
    // Outside those limits a division could round twice, so the number goes through its exact
    // decimal text, which from_chars turns into the nearest double. The separator has to be a
    // point, the only one from_chars knows.
    const std::string text = scaledToText(value, scale, '.');
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return d;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Connection

struct SqlConnection::Impl {
    ConnectionParams params;
    Regional regional;
    // master, util and rawStatus come from the loaded client library and outlast close(); the
    // handles below them last only while the connection is open.
    Firebird::IMaster* master = nullptr;
    Firebird::IUtil* util = nullptr;
    IStatus* rawStatus = nullptr;
    Firebird::IProvider* provider = nullptr;
    // Not null exactly while connected: connected(), open() and setParams() go by it.
    Firebird::IAttachment* attachment = nullptr;
    Firebird::ITransaction* transaction = nullptr;
    // Not owned. A query adds itself in its constructor and takes itself out in its destructor, so
    // that close() can reach each one.
    std::vector<SqlQuery*> queries;
    SqlQuery* readingAhead = nullptr;  // the query whose reader owns the connection's fetches

    // Ends a running read-ahead: from here on this thread uses the connection.
    void takeBack() {
        // The query clears readingAhead itself, in endReader(), so a second call does nothing.
        // That query keeps the row it is on but can take no further rows until it is opened again.
        if (readingAhead) readingAhead->endReadAhead();
    }

    ~Impl() {
        // The status goes last: releaseAll(), run by the connection's close(), still needs it for
        // the rollback and the detach.
        if (rawStatus) rawStatus->dispose();
    }

    // Throws DataError with the client library's text when the last call failed, told as an
    // error of the query (and its field) when they are named; the status is cleared for the
    // next call either way.
    void check(CheckStatusWrapper& st, const std::string& query = {},
               const std::string& field = {}) {
        if (st.getState() & IStatus::STATE_ERRORS) {
            // The text is taken before init() wipes it. It is read from rawStatus, so st must be a
            // wrapper around that same status object.
            std::string text = statusText(util, rawStatus);
            st.init();
            if (query.empty()) throw DataError(text);
            if (field.empty()) throw DataError(queryError(query, text));
            throw DataError(base::format(msg::QueryFieldError,
                                         {{"query", query}, {"field", field}, {"error", text}}));
        }
    }

    // Gives the handles back in the reverse order of open(): a database cannot be detached while
    // its transaction is active. Each handle is tested and then cleared, so this also serves after
    // an open that failed half way, and may be called twice.
    void releaseAll() {
        CheckStatusWrapper st(rawStatus);
        if (transaction) {
            transaction->rollback(&st);  // read-only: nothing to keep
            // A successful rollback gives up the interface itself, so release() is for the failed
            // one only; doing both would drop one reference too many. The same holds for detach()
            // below and for closing cursors and freeing statements.
            if (st.getState() & IStatus::STATE_ERRORS) transaction->release();
            st.init();
            transaction = nullptr;
        }
        if (attachment) {
            attachment->detach(&st);
            if (st.getState() & IStatus::STATE_ERRORS) attachment->release();
            st.init();
            attachment = nullptr;
        }
        if (provider) {
            provider->release();
            provider = nullptr;
        }
    }
};

SqlConnection::SqlConnection(ConnectionParams params, Regional regional)
    : impl_(std::make_unique<Impl>()) {
    impl_->params = std::move(params);
    impl_->regional = std::move(regional);
}

SqlConnection::~SqlConnection() {
    close();
}

SqlConnection::Impl& SqlConnection::impl() {
    return *impl_;
}
const Regional& SqlConnection::regional() const {
    return impl_->regional;
}
void SqlConnection::setRegional(Regional regional) {
    // Fields look the settings up at each read, so new ones also apply to the row an open query is
    // on.
    impl_->regional = std::move(regional);
}
bool SqlConnection::connected() const {
    return impl_->attachment != nullptr;
}
const ConnectionParams& SqlConnection::params() const {
    return impl_->params;
}

void SqlConnection::setParams(ConnectionParams params) {
    if (impl_->attachment) throw DataError(base::format(msg::ConnectionSettingsWhileConnected));
    // A different client library is loaded at the next open.
    if (params.vendorLib != impl_->params.vendorLib && impl_->master) {
        // The status object belongs to the library being replaced, so it is disposed of before the
        // pointers are dropped. A null master is what makes open() load the library again.
        if (impl_->rawStatus) impl_->rawStatus->dispose();
        impl_->rawStatus = nullptr;
        impl_->master = nullptr;
        impl_->util = nullptr;
    }
    impl_->params = std::move(params);
}

// Builds the parameter block for attachDatabase from the connection's settings. It uses a status
// object of its own and returns a copy of the bytes, so the result depends on no library object.
std::vector<unsigned char> attachParameters(Firebird::IMaster* master, const ConnectionParams& p) {
    Firebird::IUtil* util = master->getUtilInterface();
    IStatus* raw = master->getStatus();
    CheckStatusWrapper st(raw);
    Firebird::IXpbBuilder* dpb = nullptr;
    // Disposes of the builder and the status on every way out, a throw included. It refers to dpb
    // by reference because the builder is only made after this object.
    struct Release {
        IStatus* raw;
        Firebird::IXpbBuilder*& dpb;
        ~Release() {
            if (dpb) dpb->dispose();
            raw->dispose();
        }
    } release{raw, dpb};
    const auto check = [&] {
        if (st.getState() & IStatus::STATE_ERRORS) throw DataError(statusText(util, raw));
    };
    dpb = util->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0);
    check();
    // The file name and the texts below are UTF-8, as every text of the program: without this
    // the client takes them in the system's code page on Windows, and a database in a folder
    // such as São Paulo is not found.
    dpb->insertTag(&st, isc_dpb_utf8_filename);
    if (!p.userName.empty()) dpb->insertString(&st, isc_dpb_user_name, p.userName.c_str());
    // Goes by whether a password is set, not by its length: an unset one sends no tag at all, so
    // the client's own defaults can apply.
    if (p.password) dpb->insertString(&st, isc_dpb_password, p.password->c_str());
    if (!p.roleName.empty()) dpb->insertString(&st, isc_dpb_sql_role_name, p.roleName.c_str());
    dpb->insertInt(&st, isc_dpb_sql_dialect, p.sqlDialect);
    if (!p.serverCharSet.empty()) dpb->insertString(&st, isc_dpb_lc_ctype, p.serverCharSet.c_str());
    // A plain path opens the file in this process, with a page cache that does not grow with
    // the rows read.
    if (isLocalDatabasePath(p.database))
        dpb->insertString(&st, isc_dpb_config, kEmbeddedAttachConfig);
    check();
    // These bytes belong to the builder, which Release disposes of when the function ends, so they
    // are copied into the returned vector.
    const unsigned char* bytes = dpb->getBuffer(&st);
    const unsigned length = dpb->getBufferLength(&st);
    check();
    return std::vector<unsigned char>(bytes, bytes + length);
}

void SqlConnection::open() {
    Impl& d = *impl_;
    // Opening twice is harmless: each SqlQuery::open() calls this and only the first call
    // attaches.
    if (d.attachment) return;
    if (!d.master) {
        Firebird::IMaster* master = firebirdMaster(d.params.vendorLib);
        d.util = master->getUtilInterface();
        d.rawStatus = master->getStatus();
        // Set last, because open() takes a master that is not null to mean that util and rawStatus
        // are ready too. If loading the library throws, the next call starts over.
        d.master = master;
    }
    const ConnectionParams& p = d.params;
    const std::vector<unsigned char> dpb = attachParameters(d.master, p);
    CheckStatusWrapper st(d.rawStatus);
    try {
        d.provider = d.master->getDispatcher();
        {
            const Utf8ClientTexts utf8;
            d.attachment = d.provider->attachDatabase(
                &st, p.database.c_str(), static_cast<unsigned>(dpb.size()), dpb.data());
        }
        if (st.getState() & IStatus::STATE_ERRORS) {
            std::string text = statusText(d.util, d.rawStatus);
            st.init();
            throw DataError(isLocalDatabasePath(p.database) ? explainEmbeddedFailure(text) : text);
        }

        // Read-only, read committed (or snapshot): the jobs only read.
        const unsigned char isolation[] = {isc_tpb_read_committed, isc_tpb_rec_version};
        // The block is a version byte followed by options. With waitOnLocks off and any isolation
        // other than RepeatableRead it reads: version3, read, nowait, read_committed, rec_version.
        std::vector<unsigned char> tpb = {
            isc_tpb_version3, isc_tpb_read,
            static_cast<unsigned char>(p.waitOnLocks ? isc_tpb_wait : isc_tpb_nowait)};
        if (p.transIsolation == "RepeatableRead")
            tpb.push_back(isc_tpb_concurrency);
        else
            tpb.insert(tpb.end(), std::begin(isolation), std::end(isolation));
        d.transaction =
            d.attachment->startTransaction(&st, static_cast<unsigned>(tpb.size()), tpb.data());
        d.check(st);
    } catch (...) {
        // A failure after the attach, for instance in startTransaction, must not leave a half-open
        // connection that connected() would report as open, so whatever was obtained is given back
        // before the error goes on.
        st.init();
        d.releaseAll();
        throw;
    }
}

void SqlConnection::close() {
    Impl& d = *impl_;
    // The order matters: first the reader thread is ended, then all cursors are closed, then the
    // statements are freed, and only then do the transaction and the attachment go. The queries
    // stay registered and can be opened again, which reconnects.
    d.takeBack();
    for (SqlQuery* q : d.queries) q->close();
    for (SqlQuery* q : d.queries) q->releaseStatement();
    d.releaseAll();
}

// ---------------------------------------------------------------------------------------------
// Query

namespace {

// Declared ahead because the two refer to each other: a query's Impl owns its fields, and a field
// reads the row through that Impl.
class QueryField;

}  // namespace

struct SqlQuery::Impl {
    SqlQuery& self;
    SqlConnection& connection;
    std::string name;
    std::vector<std::string> sql;

    Firebird::IStatement* statement = nullptr;
    // The text statement was prepared from. openCursor compares it with the current SQL to decide
    // whether statement, metadata and columns can be used again.
    std::string preparedText;
    Firebird::IMessageMetadata* metadata = nullptr;
    // While reader is set, fetching from this cursor is the reader thread's business; the run then
    // gets its rows through reader->next().
    Firebird::IResultSet* cursor = nullptr;
    std::vector<std::uint64_t> buffer;  // aligned message buffer
    std::size_t messageLength = 0;      // bytes of a row's message
    std::vector<Column> columns;

    // The row the fields read: in buffer, or in the reader's ring while it reads ahead.
    const unsigned char* current = nullptr;
    std::unique_ptr<RowReader> reader;
    bool readerCut = false;  // ended before the end of data: the cursor is past the rows taken

    // Once the first field is declared this stays true for the life of the query: each open then
    // binds the declared fields and makes none of its own.
    bool hasDeclared = false;
    std::vector<std::unique_ptr<QueryField>> fields;  // declared, or one per column
    // Points to objects owned by fields. Without declared fields it holds only those of the
    // current result.
    std::map<std::string, QueryField*, CaseInsensitiveLess> byName;

    bool active = false;
    bool atEof = true;
    std::int64_t row = 0;  // rows moved past since open

    Impl(SqlQuery& q, SqlConnection& c, std::string n)
        : self(q), connection(c), name(std::move(n)) {}

    const unsigned char* data() const { return current; }
    unsigned char* bufferBytes() { return reinterpret_cast<unsigned char*>(buffer.data()); }
    SqlConnection::Impl& conn() { return connection.impl(); }

    // Ends the reader; the row the query is on is copied out of the ring first.
    void endReader(bool cut) {
        if (!reader) return;
        // stop() returns once the reader thread has finished, so the ring no longer changes when
        // the row is copied. The copy must come before reader.reset(), which frees the ring that
        // current may point into.
        reader->stop();
        // When no row has been taken from the reader yet, current still marks the query's own
        // buffer and there is nothing to copy.
        if (current != bufferBytes()) std::memcpy(bufferBytes(), current, messageLength);
        current = bufferBytes();
        reader.reset();
        readerCut = cut;
        if (conn().readingAhead == &self) conn().readingAhead = nullptr;
    }

    void fetch();
    void openCursor();
    void bindFields();
    bool blobTaken() const;
};

namespace {

// A field of a query, read by converting the bytes of the current row. The conversion follows the
// column's actual type; the field's kind matters only for a TIMESTAMP read as Date, which drops
// its time. NULL reads as an empty text or zero, so only isNull() tells it from a real empty or
// zero value.
class QueryField final : public SqlField {
  public:
    QueryField(SqlQuery::Impl* q, std::string name, SourceKind kind, bool declared)
        : q_(q), name_(std::move(name)), kind_(kind), declared_(declared) {}

    const std::string& name() const override { return name_; }
    SourceKind kind() const override { return kind_; }
    bool declared() const { return declared_; }
    // The number is an index into the query's columns; -1 unbinds the field, and a later read then
    // throws in column().
    void bind(int column) { column_ = column; }
    // Handed out by name or number: its reads may come at any row.
    void markTaken() { taken_ = true; }
    // A blob's content is read through the connection, which a reader thread would be using.
    bool readsBlob() const {
        // The column's type decides, not the field's kind. The taken mark is not cleared by a
        // reopen, so a blob field handed out once keeps later runs from reading ahead too, as long
        // as it is bound to a blob.
        return taken_ && column_ >= 0 &&
               q_->columns[static_cast<std::size_t>(column_)].type == SQL_BLOB;
    }

    bool isNull() const override {
        const Column& c = column();
        return load<short>(q_->data() + c.nullOffset) == -1;
    }

    std::string asString() const override {
        const Column& c = column();
        const unsigned char* p = q_->data() + c.offset;
        if (load<short>(q_->data() + c.nullOffset) == -1) return {};
        const Regional& reg = q_->connection.regional();
        switch (c.type) {
            case SQL_VARYING:
                // A VARCHAR arrives as a 16-bit byte count followed by that many bytes; a CHAR,
                // below, has no count and keeps the blanks that pad it to its full length.
                return std::string(reinterpret_cast<const char*>(p + 2), load<std::uint16_t>(p));
            case SQL_TEXT:
                return std::string(reinterpret_cast<const char*>(p), c.length);
            case SQL_SHORT:
                return c.scale ? scaledToText(load<std::int16_t>(p), c.scale, reg.decimalSeparator)
                               : std::to_string(load<std::int16_t>(p));
            case SQL_LONG:
                return c.scale ? scaledToText(load<std::int32_t>(p), c.scale, reg.decimalSeparator)
                               : std::to_string(load<std::int32_t>(p));
            case SQL_INT64:
                return c.scale ? scaledToText(load<std::int64_t>(p), c.scale, reg.decimalSeparator)
                               : std::to_string(load<std::int64_t>(p));
            case SQL_FLOAT:
                // A negative scale on a floating column marks a dialect-1 NUMERIC: -2 asks for up
                // to two decimals. Without one, -1 asks doubleToText for the shortest form.
                return doubleToText(load<float>(p), c.scale < 0 ? -c.scale : -1,
                                    reg.decimalSeparator);
            case SQL_DOUBLE:
                return doubleToText(load<double>(p), c.scale < 0 ? -c.scale : -1,
                                    reg.decimalSeparator);
            case SQL_TYPE_DATE:
                // Moves the count from the ISC_DATE base to the ordinal ordinalToCivil works with:
                // 15018 gives exactly kDayZeroOrdinal, and 15019 the day after.
                return reg.formatDate(
                    ordinalToCivil(load<std::int32_t>(p) - kIscDateOfDayZero + kDayZeroOrdinal));
            case SQL_TIMESTAMP: {
                std::string out = reg.formatDate(
                    ordinalToCivil(load<std::int32_t>(p) - kIscDateOfDayZero + kDayZeroOrdinal));
                if (kind_ == SourceKind::Date) return out;  // a dialect-1 DATE shows its day
                const std::uint32_t t = load<std::uint32_t>(p + 4);
                // The unit is a tenth of a millisecond, so t / 10 is whole milliseconds: 9 units
                // count as midnight and show the date alone, 10 units add the time.
                if (t / 10 != 0) {  // not midnight, to the millisecond
                    out.push_back(' ');
                    out += formatTime(reg, t);
                }
                return out;
            }
            case SQL_TYPE_TIME:
                return formatTime(reg, load<std::uint32_t>(p));
            case SQL_BLOB:
                return readBlob(p);
            case SQL_BOOLEAN:
                return *p ? "True" : "False";
            default:
                throw error(base::format(msg::ColumnTypeUnreadable, {{"type", typeName(c)}}));
        }
    }

    // Gives the same result as appending asString(), but copies VARCHAR and CHAR bytes straight
    // from the row without a temporary string. NULL adds nothing.
    void appendString(std::string& out) const override {
        const Column& c = column();
        const unsigned char* p = q_->data() + c.offset;
        if (load<short>(q_->data() + c.nullOffset) == -1) return;
        if (c.type == SQL_VARYING)
            out.append(reinterpret_cast<const char*>(p + 2), load<std::uint16_t>(p));
        else if (c.type == SQL_TEXT)
            out.append(reinterpret_cast<const char*>(p), c.length);
        else
            out += asString();
    }

    std::int32_t asInteger() const override {
        const Column& c = column();
        const unsigned char* p = q_->data() + c.offset;
        if (load<short>(q_->data() + c.nullOffset) == -1) return 0;
        std::int64_t v = 0;
        switch (c.type) {
            case SQL_SHORT:
                v = load<std::int16_t>(p);
                break;
            case SQL_LONG:
                v = load<std::int32_t>(p);
                break;
            case SQL_INT64:
                v = load<std::int64_t>(p);
                break;
            case SQL_FLOAT:
            case SQL_DOUBLE: {
                // Rounds to the nearest whole number, with halves going to the even one in the
                // default rounding mode: 2.5 gives 2 and 3.5 gives 4. Scaled integers, further
                // down, drop their fraction instead.
                const double d = std::nearbyint(asFloat());
                // Written as a negated "within range" so that NaN, for which each comparison is
                // false, is refused too. The cast below would be undefined for it.
                if (!(d >= std::numeric_limits<std::int32_t>::min() &&
                      d <= std::numeric_limits<std::int32_t>::max()))
                    throw error(base::format(msg::ColumnValueOutOfIntegerRange));
                return static_cast<std::int32_t>(d);
            }
            case SQL_VARYING:
            case SQL_TEXT: {
                const std::string s = asString();
                std::string_view t = s;
                while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
                while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
                // from_chars accepts a minus sign but no plus, so one is skipped here: " +42 "
                // reads as 42.
                if (!t.empty() && t.front() == '+') t.remove_prefix(1);
                std::int32_t out = 0;
                const auto r = std::from_chars(t.data(), t.data() + t.size(), out);
                // The number has to use up the whole text: "12a" stops after two characters and is
                // refused, and so is a text of blanks only. The message quotes the text untrimmed.
                if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
                    throw error(base::format(msg::ColumnNotValidInteger, {{"value", s}}));
                return out;
            }
            default:
                throw error(base::format(msg::ColumnNotInteger, {{"type", typeName(c)}}));
        }
        // Scaled numbers lose their fraction, towards zero.
        for (int s = c.scale; s < 0; ++s) v /= 10;
        // Tested after the fraction is gone, so a BIGINT of 21474836470 with scale -1 still fits,
        // as 2147483647.
        if (v < std::numeric_limits<std::int32_t>::min() ||
            v > std::numeric_limits<std::int32_t>::max())
            throw error(base::format(msg::ColumnNumberOutOfIntegerRange, {{"value", v}}));
        return static_cast<std::int32_t>(v);
    }

    double asFloat() const override {
        const Column& c = column();
        const unsigned char* p = q_->data() + c.offset;
        if (load<short>(q_->data() + c.nullOffset) == -1) return 0;
        switch (c.type) {
            case SQL_SHORT:
                return scaledToDouble(load<std::int16_t>(p), c.scale);
            case SQL_LONG:
                return scaledToDouble(load<std::int32_t>(p), c.scale);
            case SQL_INT64:
                return scaledToDouble(load<std::int64_t>(p), c.scale);
            case SQL_FLOAT:
                return load<float>(p);
            case SQL_DOUBLE:
                return load<double>(p);
            case SQL_TYPE_DATE:
            case SQL_TIMESTAMP:
            case SQL_TYPE_TIME:
                // A date used as a number is its TDateTime value: whole days from day zero, with
                // the time of day as the fraction.
                return asDateTime();
            case SQL_VARYING:
            case SQL_TEXT: {
                const std::string s = asString();
                std::string t = s;
                while (!t.empty() && t.front() == ' ') t.erase(0, 1);
                while (!t.empty() && t.back() == ' ') t.pop_back();
                const char sep = q_->connection.regional().decimalSeparator;
                // Swaps the regional separator for the point from_chars expects and spoils any
                // other point. With a comma as separator "12,5" reads as 12.5, while "1.234,5"
                // becomes "1#234.5" and is refused rather than misread.
                for (char& ch : t) {
                    if (ch == sep)
                        ch = '.';
                    else if (ch == '.')
                        ch = '#';  // not a separator here
                }
                std::string_view v = t;
                if (!v.empty() && v.front() == '+') v.remove_prefix(1);
                double out = 0;
                const auto r = std::from_chars(v.data(), v.data() + v.size(), out);
                if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size())
                    throw error(base::format(msg::ColumnNotValidFloat, {{"value", s}}));
                return out;
            }
            default:
                throw error(base::format(msg::ColumnNotNumber, {{"type", typeName(c)}}));
        }
    }

    TDateTime asDateTime() const override {
        const Column& c = column();
        const unsigned char* p = q_->data() + c.offset;
        if (load<short>(q_->data() + c.nullOffset) == -1) return 0;
        switch (c.type) {
            case SQL_TYPE_DATE:
                return load<std::int32_t>(p) - kIscDateOfDayZero;
            case SQL_TIMESTAMP: {
                const double day = load<std::int32_t>(p) - kIscDateOfDayZero;
                if (kind_ == SourceKind::Date) return day;
                // The message holds the day in its first four bytes and the time in the next four.
                // A quarter past the start of the day before day zero is day -1 and t 0.25, giving
                // -1.25 and not -0.75.
                const double t = load<std::uint32_t>(p + 4) / kIscTimeUnitsPerDay;
                // Before day zero the time still counts forwards within its day.
                return day < 0 ? day - t : day + t;
            }
            case SQL_TYPE_TIME:
                // A time alone is a fraction of day zero: 06:00 is 216000000 units, or 0.25.
                return load<std::uint32_t>(p) / kIscTimeUnitsPerDay;
            case SQL_VARYING:
            case SQL_TEXT: {
                const std::string s = asString();
                TDateTime out = 0;
                if (!q_->connection.regional().parseDate(s, out))
                    throw error(base::format(msg::ColumnNotValidDate, {{"value", s}}));
                return out;
            }
            default:
                throw error(base::format(msg::ColumnNotDate, {{"type", typeName(c)}}));
        }
    }

  private:
    // The gate each read passes before it touches the row: current is null until the query is
    // first opened, and an unbound field has no offsets to read from.
    const Column& column() const {
        if (!q_->active) throw error(base::format(msg::QueryClosed));
        if (column_ < 0) throw error(base::format(msg::QueryNoSuchColumn));
        return q_->columns[static_cast<std::size_t>(column_)];
    }

    DataError error(const std::string& why) const {
        return DataError(base::format(msg::QueryFieldError,
                                      {{"query", q_->name}, {"field", name_}, {"error", why}}));
    }

    static std::string formatTime(const Regional& reg, std::uint32_t t) {
        // Whole seconds, the rest being cut off: 36610000 units are 3661 seconds, passed on as 1,
        // 1 and 1 for 01:01:01.
        const std::uint32_t seconds = t / 10000;
        return reg.formatTime(static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                              static_cast<int>(seconds % 60));
    }

    std::string readBlob(const unsigned char* p) const {
        SqlConnection::Impl& d = q_->conn();
        d.takeBack();
        ISC_QUAD id;
        std::memcpy(&id, p, sizeof id);
        CheckStatusWrapper st(d.rawStatus);
        Firebird::IBlob* blob = d.attachment->openBlob(&st, d.transaction, &id, 0, nullptr);
        d.check(st, q_->name, name_);
        std::string out;
        try {
            constexpr unsigned kChunk = 32768;
            for (;;) {
                // The text grows by a full chunk, getSegment writes straight into the new part,
                // and the resize after it cuts off what was not filled. When 100 bytes arrive, the
                // next round starts 100 bytes further on.
                const std::size_t at = out.size();
                out.resize(at + kChunk);
                unsigned got = 0;
                const int r = blob->getSegment(&st, kChunk, out.data() + at, &got);
                out.resize(at + got);
                if (r == IStatus::RESULT_NO_DATA) break;
                // RESULT_SEGMENT is no error: the segment is longer than the chunk, and the next
                // call brings more of it.
                if (r != IStatus::RESULT_OK && r != IStatus::RESULT_SEGMENT)
                    d.check(st, q_->name, name_);
            }
            blob->close(&st);
            if (st.getState() & IStatus::STATE_ERRORS) {
                blob->release();
                // A failed close leaves the reference with us, so it is released here. Clearing
                // the pointer keeps the catch block from releasing it a second time when check()
                // throws.
                blob = nullptr;
                d.check(st);
            }
        } catch (...) {
            if (blob) blob->release();
            throw;
        }
        return out;
    }

    SqlQuery::Impl* q_;
    std::string name_;
    SourceKind kind_;
    bool declared_;
    // Index into the query's columns, or -1 while the field is bound to none.
    int column_ = -1;
    bool taken_ = false;
};

}  // namespace

// Fetches one row on the calling thread into the query's own buffer. current must point there
// already, which openCursor sets and endReader restores.
void SqlQuery::Impl::fetch() {
    SqlConnection::Impl& d = conn();
    CheckStatusWrapper st(d.rawStatus);
    const int r = cursor->fetchNext(&st, buffer.data());
    if (r == IStatus::RESULT_NO_DATA) {
        // The end of data is a state and not an error: the query stays active, and next() does
        // nothing from here on.
        atEof = true;
        return;
    }
    if (st.getState() & IStatus::STATE_ERRORS) d.check(st, name);
    atEof = false;
}

bool SqlQuery::Impl::blobTaken() const {
    return std::any_of(fields.begin(), fields.end(),
                       [](const std::unique_ptr<QueryField>& f) { return f->readsBlob(); });
}

void SqlQuery::Impl::bindFields() {
    if (hasDeclared) {
        // Bound afresh at each open, since a new text may bring the same columns in another order.
        // Each declared field must find a column that its kind accepts; columns nobody declared
        // are simply left unread.
        for (auto& f : fields) {
            int found = -1;
            for (std::size_t i = 0; i < columns.size() && found < 0; ++i)
                if (!CaseInsensitiveLess{}(columns[i].name, f->name()) &&
                    !CaseInsensitiveLess{}(f->name(), columns[i].name))
                    found = static_cast<int>(i);
            if (found < 0)
                throw DataError(queryError(
                    name, base::format(msg::QueryFieldNotInResult, {{"field", f->name()}})));
            const Column& c = columns[static_cast<std::size_t>(found)];
            if (!kindAccepts(f->kind(), c))
                throw DataError(
                    queryError(name, base::format(msg::QueryFieldTypeMismatch,
                                                  {{"field", f->name()},
                                                   {"expected", sourceKindName(f->kind())},
                                                   {"type", typeName(c)}})));
            f->bind(found);
        }
        return;
    }
    // One field per column. Field objects live as long as the query, so that a reference
    // taken before a reopen stays good; one whose column is gone can no longer be read.
    for (auto& f : fields) f->bind(-1);
    // Rebuilt from the current columns only, so fieldByName no longer finds a name that has left
    // the result.
    byName.clear();
    std::vector<std::unique_ptr<QueryField>> kept;
    std::map<std::string, std::unique_ptr<QueryField>, CaseInsensitiveLess> old;
    // The earlier fields are set aside by name, so that a column which comes back can take up its
    // old object, together with its taken mark.
    for (auto& f : fields) old.emplace(f->name(), std::move(f));
    fields.clear();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const SourceKind kind = naturalKind(columns[i]);
        auto it = old.find(columns[i].name);
        std::unique_ptr<QueryField> f;
        // The kind must match as well as the name: a column that has changed from INTEGER to
        // VARCHAR gets a new field, because a field's kind is fixed when it is made.
        if (it != old.end() && it->second->kind() == kind) {
            f = std::move(it->second);
            old.erase(it);
        } else {
            f = std::make_unique<QueryField>(this, columns[i].name, kind, false);
        }
        f->bind(static_cast<int>(i));
        byName.emplace(f->name(), f.get());
        // The fields of the current columns come first and in column order. field() and
        // fieldCount() rely on it: number i is column i.
        fields.push_back(std::move(f));
    }
    // Fields of an earlier result stay alive, unbound, at the end.
    for (auto& [n, f] : old)
        if (f) fields.push_back(std::move(f));
}

void SqlQuery::Impl::openCursor() {
    SqlConnection::Impl& d = conn();
    CheckStatusWrapper st(d.rawStatus);
    std::string text;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        if (i) text += "\r\n";
        text += sql[i];
    }
    // A changed text makes the old statement useless, and the metadata belongs to it. With an
    // unchanged text both are kept, and so are columns and buffer, so a reopen goes straight to
    // binding and the cursor.
    if (statement && text != preparedText) {
        statement->free(&st);
        if (st.getState() & IStatus::STATE_ERRORS) statement->release();
        st.init();
        statement = nullptr;
        if (metadata) metadata->release();
        metadata = nullptr;
    }
    if (!statement) {
        if (text.find_first_not_of(" \t\r\n") == std::string::npos)
            throw DataError(queryError(name, base::format(msg::QuerySqlEmpty)));
        statement = d.attachment->prepare(&st, d.transaction, 0, text.c_str(),
                                          static_cast<unsigned>(d.params.sqlDialect),
                                          Firebird::IStatement::PREPARE_PREFETCH_METADATA);
        d.check(st, name);
        preparedText = text;
        metadata = statement->getOutputMetadata(&st);
        d.check(st, name);
        const unsigned count = metadata->getCount(&st);
        d.check(st, name);
        if (count == 0) throw DataError(queryError(name, base::format(msg::QueryNoResultSet)));
        columns.clear();
        std::map<std::string, int, CaseInsensitiveLess> taken;
        for (unsigned i = 0; i < count; ++i) {
            Column c;
            std::string base = metadata->getAlias(&st, i);
            c.type = metadata->getType(&st, i);
            c.subType = metadata->getSubType(&st, i);
            c.scale = metadata->getScale(&st, i);
            c.length = metadata->getLength(&st, i);
            c.offset = metadata->getOffset(&st, i);
            c.nullOffset = metadata->getNullOffset(&st, i);
            d.check(st, name);
            std::string unique = base;
            // Looks for the first free suffix, ignoring case: three columns called CODIGO become
            // CODIGO, CODIGO_1 and CODIGO_2. If the result then has a real CODIGO_1, that name is
            // taken and it becomes CODIGO_1_1.
            for (int n = 1; taken.count(unique); ++n) unique = base + "_" + std::to_string(n);
            taken.emplace(unique, 0);
            c.name = unique;
            columns.push_back(std::move(c));
        }
        const unsigned length = metadata->getMessageLength(&st);
        d.check(st, name);
        // Rounded up to whole 64-bit words, which also aligns the message: 21 bytes take (21 + 7)
        // / 8 = 3 words.
        buffer.assign((length + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
        messageLength = length;
    }
    // Set at each open, because the assign above may have moved the buffer.
    current = bufferBytes();
    readerCut = false;
    // Done before the cursor is opened, so that a field without a column, or with the wrong type,
    // is reported before the query runs on the server.
    bindFields();
    // Before the first fetch every column reads as NULL.
    std::fill(buffer.begin(), buffer.end(), 0);
    for (const Column& c : columns) {
        const short null = -1;
        std::memcpy(reinterpret_cast<unsigned char*>(buffer.data()) + c.nullOffset, &null,
                    sizeof null);
    }
    // The metadata passed here is the one the column offsets were read from, so the rows arrive in
    // the layout the fields expect.
    cursor = statement->openCursor(&st, d.transaction, nullptr, nullptr, metadata, 0);
    d.check(st, name);
    active = true;
    row = 0;
    // Fetching right away lets eof() tell an empty result as soon as the query is open. The row
    // number stays 0 while the query is on this first row.
    fetch();
}

SqlQuery::SqlQuery(SqlConnection& connection, std::string name)
    : impl_(std::make_unique<Impl>(*this, connection, std::move(name))) {
    // From here the connection holds a pointer to this query, and the destructor goes back to the
    // connection, so the connection must outlive its queries.
    connection.impl().queries.push_back(this);
}

SqlQuery::~SqlQuery() {
    // The cursor has to be closed before the statement it came from is freed.
    close();
    releaseStatement();
    auto& qs = impl_->connection.impl().queries;
    qs.erase(std::remove(qs.begin(), qs.end(), this), qs.end());
}

const std::string& SqlQuery::name() const {
    return impl_->name;
}

void SqlQuery::declareField(std::string fieldName, SourceKind kind, int /*size*/) {
    Impl& d = *impl_;
    if (d.active)
        throw DataError(queryError(d.name, base::format(msg::QueryCannotDeclareWhileOpen)));
    if (!d.hasDeclared) {
        // The first declaration switches the query from one field per column to declared fields,
        // and drops those made by earlier opens.
        d.fields.clear();
        d.byName.clear();
        d.hasDeclared = true;
    }
    // Checked before fieldName is moved away below. The map ignores case, so declaring "codigo"
    // after "CODIGO" counts as twice.
    if (d.byName.count(fieldName))
        throw DataError(
            queryError(d.name, base::format(msg::QueryFieldDeclaredTwice, {{"field", fieldName}})));
    auto f = std::make_unique<QueryField>(&d, std::move(fieldName), kind, true);
    d.byName.emplace(f->name(), f.get());
    d.fields.push_back(std::move(f));
}

void SqlQuery::clearSql() {
    impl_->sql.clear();
}
void SqlQuery::addSql(std::string line) {
    // Changes nothing for a query that is open: the lines are joined and compared with the
    // prepared text at the next open.
    impl_->sql.push_back(std::move(line));
}
const std::vector<std::string>& SqlQuery::sql() const {
    return impl_->sql;
}

void SqlQuery::open() {
    Impl& d = *impl_;
    if (d.active) return;
    // Comes first because connecting, preparing and opening the cursor all use the connection,
    // which another query's reader may hold.
    d.conn().takeBack();
    d.connection.open();
    try {
        d.openCursor();
    } catch (...) {
        // Puts the query back to closed when the fetch of the first row fails, since the cursor is
        // open and active is set by then.
        close();
        throw;
    }
}

void SqlQuery::close() {
    Impl& d = *impl_;
    // This query's own reader has to end before its cursor is closed, as it fetches from that
    // cursor. The takeBack() below is for a reader of another query on the same connection.
    d.endReader(false);
    if (d.cursor) {
        SqlConnection::Impl& c = d.conn();
        c.takeBack();
        CheckStatusWrapper st(c.rawStatus);
        d.cursor->close(&st);
        if (st.getState() & IStatus::STATE_ERRORS) d.cursor->release();
        st.init();
        d.cursor = nullptr;
    }
    d.active = false;
    d.atEof = true;
    d.row = 0;
    d.readerCut = false;
}

// Frees the prepared statement, so the next open prepares again. Its callers close the query
// first, so no cursor is open on the statement.
void SqlQuery::releaseStatement() {
    Impl& d = *impl_;
    SqlConnection::Impl& c = d.conn();
    if (d.metadata) {
        d.metadata->release();
        d.metadata = nullptr;
    }
    if (d.statement) {
        c.takeBack();
        CheckStatusWrapper st(c.rawStatus);
        d.statement->free(&st);
        if (st.getState() & IStatus::STATE_ERRORS) d.statement->release();
        st.init();
        d.statement = nullptr;
    }
    d.preparedText.clear();
}

bool SqlQuery::active() const {
    return impl_->active;
}

void SqlQuery::first() {
    Impl& d = *impl_;
    if (!d.active) throw DataError(queryError(d.name, base::format(msg::QueryFirstRowClosed)));
    // Still on the first row: nothing to do, and the query is not run a second time.
    if (d.row == 0) return;
    // The cursor only goes forwards, so going back means running the query again. Under read
    // committed the new run may see rows changed in the meantime. The prepared statement is used
    // again if the SQL is the same.
    close();
    open();
}

void SqlQuery::next() {
    Impl& d = *impl_;
    if (!d.active) throw DataError(queryError(d.name, base::format(msg::QueryNextRowClosed)));
    if (d.atEof) return;
    if (d.reader) {
        const unsigned char* row = nullptr;
        try {
            row = d.reader->next();
        } catch (...) {
            d.endReader(false);  // the reader has ended on the error, as a fetch here would have
            throw;
        }
        if (row == nullptr) {
            // The reader has come to the end of data, so nothing was cut off; the false keeps
            // readerCut from making a later call an error.
            d.endReader(false);
            d.atEof = true;
        } else {
            // The row stays where the reader put it; only the pointer moves. It holds until the
            // next call or until the reader ends, when endReader copies it out.
            d.current = row;
        }
    } else {
        // The cursor has moved past rows the run never saw. Had the reader fetched 40 rows while
        // the run was on the third, a fetch here would bring row 41 and silently skip the rest.
        if (d.readerCut)
            throw DataError(queryError(d.name, base::format(msg::QueryReadAheadEnded)));
        d.fetch();
    }
    // Also counts the step onto the end of data, so first() reopens the query after a loop over a
    // single row.
    ++d.row;
}

bool SqlQuery::eof() const {
    return impl_->atEof;
}

bool SqlQuery::readAhead(std::size_t rows) {
    Impl& d = *impl_;
    if (d.reader) return true;
    // False means that the query goes on fetching row by row in next(). There is nothing to read
    // ahead when it is closed or at its end, the cursor no longer matches the row after a cut, and
    // a taken blob field needs the connection during the run.
    if (!d.active || d.atEof || d.readerCut || d.blobTaken()) return false;
    SqlConnection::Impl& c = d.conn();
    c.takeBack();
    // The reader starts fetching at once, from the row after the current one. The current row
    // stays in the query's buffer and can still be read until next() moves on.
    d.reader = std::make_unique<RowReader>(c.master, d.cursor, d.messageLength, rows, d.name);
    c.readingAhead = this;
    return true;
}

void SqlQuery::endReadAhead() {
    Impl& d = *impl_;
    // atEof is false as long as a reader exists, so ending one here marks it as cut, and next()
    // then throws until the query is opened again. Without a reader this does nothing.
    d.endReader(!d.atEof);
}

bool SqlQuery::readingAhead() const {
    return impl_->reader != nullptr;
}

SqlField& SqlQuery::fieldByName(std::string_view fieldName) {
    Impl& d = *impl_;
    auto it = d.byName.find(fieldName);
    if (it == d.byName.end())
        throw DataError(
            queryError(d.name, base::format(msg::QueryFieldNotFound, {{"field", fieldName}})));
    // Marked when handed out, not when read: the caller may keep the reference and use it on any
    // later row, and readAhead() has to know beforehand.
    it->second->markTaken();
    return *it->second;
}

std::size_t SqlQuery::fieldCount() const {
    // Declared fields are all the fields; otherwise the current columns come first, followed
    // by unbound fields of earlier results.
    return impl_->hasDeclared ? impl_->fields.size() : impl_->columns.size();
}

SqlField& SqlQuery::field(std::size_t index) {
    // Checked against fieldCount() and not the size of fields, so fields of earlier results at the
    // end of the list cannot be reached by number.
    if (index >= fieldCount())
        throw DataError(
            queryError(impl_->name, base::format(msg::QueryNoFieldNumber, {{"number", index}})));
    impl_->fields[index]->markTaken();
    return *impl_->fields[index];
}

}  // namespace mig
