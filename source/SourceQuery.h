// The source database as the jobs see it: one connection and forward-only queries on it, with
// persistent fields declared per query and the reads AsString, AsInteger, AsFloat, AsDateTime.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "settings/DataError.h"
#include "settings/DateTime.h"
#include "settings/Settings.h"

namespace Firebird {
class IMaster;
}

namespace mig {

// The parameters an attachment with these settings carries (the database parameter block), as
// the client library's builder makes them. DataError when the builder fails.
std::vector<unsigned char> attachParameters(Firebird::IMaster* master,
                                            const ConnectionParams& params);

// What a persistent source field declares about its column. The kinds after Blob are only
// given to the fields of a query without declared fields (count(*) is Largeint).
enum class SourceKind {
    Integer,    // INTEGER
    Smallint,   // SMALLINT
    Text,       // VARCHAR (CHAR accepted)
    FixedText,  // CHAR (VARCHAR accepted)
    Date,       // DATE (a dialect-1 DATE, which arrives as TIMESTAMP, accepted: read by its day)
    Timestamp,  // TIMESTAMP
    Numeric,    // NUMERIC/DECIMAL: scaled SMALLINT/INTEGER/BIGINT, or DOUBLE in dialect 1
    Memo,       // BLOB SUB_TYPE TEXT
    Blob,       // BLOB of any other sub-type
    Largeint,   // BIGINT, count(*)
    Float,      // DOUBLE PRECISION, FLOAT
    Time,       // TIME
    Boolean,    // BOOLEAN
};

const char* sourceKindName(SourceKind kind);

class SqlConnection {
  public:
    SqlConnection(ConnectionParams params, Regional regional);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    // Loads the client library and attaches; does nothing when connected. A failure throws
    // DataError with the client library's text and leaves the connection closed and usable.
    void open();
    void close();  // closes every query on it first
    bool connected() const;

    // New settings for the next open, e.g. after a failed login; DataError while connected.
    void setParams(ConnectionParams params);
    const ConnectionParams& params() const;

    const Regional& regional() const;
    // The formats the fields' reads use from now on.
    void setRegional(Regional regional);
    struct Impl;
    Impl& impl();

  private:
    std::unique_ptr<Impl> impl_;
};

class SqlField {
  public:
    virtual ~SqlField() = default;
    virtual const std::string& name() const = 0;
    virtual SourceKind kind() const = 0;
    // Reads of the current row (before the first row and in an empty result every field is
    // NULL). A read the field's kind does not support, or a text that does not convert, throws
    // DataError naming the query and the field.
    virtual bool isNull() const = 0;
    // NULL gives "". Integers in decimal; text as stored, bytes untouched (CHAR keeps its
    // blanks); date in the short date format; timestamp the same, then a blank and the time in
    // the long time format unless it is midnight; numeric as exact decimal text with the
    // regional separator, no trailing zeros, no separator for whole numbers (1500,5; 0;
    // -0,00000001); a dialect-1 numeric (a double) rounded to its scale first; memo and blob
    // their whole content.
    virtual std::string asString() const = 0;
    // Appends what asString gives to out; a text column is copied straight from the row, so a
    // caller that reuses out reads its rows without allocating.
    virtual void appendString(std::string& out) const { out += asString(); }
    // NULL gives 0. Integers as they are (a BIGINT out of range throws); numerics lose their
    // fraction towards zero; a text must hold a whole number.
    virtual std::int32_t asInteger() const = 0;
    // NULL gives 0. Numerics to the nearest double; a text by the regional decimal separator.
    virtual double asFloat() const = 0;
    // NULL gives 0 (day zero). A text by the short date format.
    virtual TDateTime asDateTime() const = 0;
};

class SqlQuery {
  public:
    SqlQuery(SqlConnection& connection, std::string name);
    ~SqlQuery();
    SqlQuery(const SqlQuery&) = delete;
    SqlQuery& operator=(const SqlQuery&) = delete;

    const std::string& name() const;

    // Persistent fields, checked against the result at open.
    void declareField(std::string fieldName, SourceKind kind, int size = 0);

    // SQL text as lines; the statement is the lines joined by line breaks.
    void clearSql();
    void addSql(std::string line);
    const std::vector<std::string>& sql() const;

    // Connects first when needed, runs the statement and stands on the first row; does nothing
    // when already open. Fails (DataError) when a declared field's column is missing or of
    // another kind.
    void open();
    void close();
    bool active() const;
    void first();  // reopens when the query has moved past its first row
    void next();
    bool eof() const;

    // Reads the rows after the current one ahead on a thread of its own, up to `rows` rows ahead,
    // or more while they fit in ringBytes (up to 4,096 rows) (source/RowReader.h: the connection
    // is the reader's until it ends). Rows come in the same
    // order, and the fields read each one where it was fetched. False, and nothing changes, when
    // the query is closed, at its end, or a BLOB column's field has been taken (by name or
    // number): a blob is read on the connection. Take the fields a walk reads before this.
    bool readAhead(std::size_t rows, std::size_t ringBytes = 0);
    // Ends the read-ahead and waits for its thread; nothing when none runs. The query stays on
    // its row. Ended before the end of data, the query cannot move on (next() throws) until it
    // is opened again. The connection ends it too before anything else uses the connection.
    void endReadAhead();
    bool readingAhead() const;

    // The field of that name (ASCII case ignored); DataError naming the query and the field
    // when the query has no such field.
    SqlField& fieldByName(std::string_view fieldName);
    // The query's fields in result order (declared ones, or one per column when none are).
    std::size_t fieldCount() const;
    SqlField& field(std::size_t index);

    struct Impl;

  private:
    friend class SqlConnection;
    void releaseStatement();  // frees the prepared statement (the connection is closing)

    std::unique_ptr<Impl> impl_;
};

}  // namespace mig
