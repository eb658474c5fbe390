// A forward-only query on the source connection, with persistent fields declared per query,
// and its rows read ahead on a thread of their own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "source/SourceKind.h"
#include "source/SqlConnection.h"
#include "source/SqlField.h"

namespace mig {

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
