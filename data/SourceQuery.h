// The source database as the jobs see it: one connection and forward-only queries on it, with
// persistent fields declared per query and the reads AsString, AsInteger, AsFloat, AsDateTime.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "data/DateTime.h"
#include "data/Settings.h"

namespace mig {

// Every error of the data layer carries a message fit to show an operator.
class DataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a persistent source field declares about its column.
enum class SourceKind { Integer, Smallint, Text, FixedText, Date, Timestamp, Numeric, Memo, Blob };

class SqlConnection {
public:
    SqlConnection(ConnectionParams params, Regional regional);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    void open();  // does nothing when connected; a failure leaves it closed and usable
    void close();
    bool connected() const;

    const Regional& regional() const;
    struct Impl;
    Impl& impl();

private:
    std::unique_ptr<Impl> impl_;
};

class SqlField {
public:
    virtual ~SqlField() = default;
    virtual const std::string& name() const = 0;
    virtual bool isNull() const = 0;
    virtual std::string asString() const = 0;
    virtual std::int32_t asInteger() const = 0;
    virtual double asFloat() const = 0;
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

    void open();  // connects first when needed; does nothing when already open
    void close();
    bool active() const;
    void first();  // reopens when the query has moved past its first row
    void next();
    bool eof() const;

    SqlField& fieldByName(std::string_view fieldName);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mig
