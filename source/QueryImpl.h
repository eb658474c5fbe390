// What a query holds: its statement and cursor, the result's columns, the row its fields read
// (in its own buffer, or in the read-ahead's ring) and the fields. Shared by the query's and the
// fields' files.
#pragma once

#include <firebird/Interface.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/AsciiText.h"
#include "source/ConnectionImpl.h"
#include "source/ResultColumn.h"
#include "source/RowReader.h"
#include "source/SqlQuery.h"

namespace mig {

// Orders field names with ASCII case ignored, as the fields are matched by name.
struct FieldNameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const char x = base::asciiUpper(a[i]), y = base::asciiUpper(b[i]);
            if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        }
        return a.size() < b.size();
    }
};

class QueryField;

struct SqlQuery::Impl {
    SqlQuery& self;
    SqlConnection& connection;
    std::string name;
    std::vector<std::string> sql;

    Firebird::IStatement* statement = nullptr;
    std::string preparedText;
    Firebird::IMessageMetadata* metadata = nullptr;
    Firebird::IResultSet* cursor = nullptr;
    std::vector<std::uint64_t> buffer;  // aligned message buffer
    std::size_t messageLength = 0;      // bytes of a row's message
    std::vector<ResultColumn> columns;

    // The row the fields read: in buffer, or in the reader's ring while it reads ahead.
    const unsigned char* current = nullptr;
    std::unique_ptr<RowReader> reader;
    bool readerCut = false;  // ended before the end of data: the cursor is past the rows taken

    bool hasDeclared = false;
    std::vector<std::unique_ptr<QueryField>> fields;  // declared, or one per column
    std::map<std::string, QueryField*, FieldNameLess> byName;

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
        reader->stop();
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

}  // namespace mig
