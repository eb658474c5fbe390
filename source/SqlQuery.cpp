/*
 * Runs a forward-only query and exposes its current row through field objects. open() connects if
 * needed, then openCursor prepares the SQL when its text has changed, binds the fields to the
 * result columns and fetches the first row, so a query is on a row or at the end as soon as it is
 * open. next() takes further rows either straight from the cursor into the query's buffer or,
 * after readAhead(), from a RowReader that works on the same cursor. close() ends the cursor but
 * keeps the prepared statement for a reopen; releaseStatement() gives that up too.
 */
#include <firebird/Interface.h>
#include <ibase.h>

#include <algorithm>

#include "base/Messages.h"
#include "source/QueryField.h"
#include "source/QueryImpl.h"

namespace mig {

using Firebird::CheckStatusWrapper;
using Firebird::IStatus;

// Reads the next row into the query's own buffer. The end of the data is recognised by the return
// code and only sets atEof; an error throws with the query's name and leaves atEof as it was.
void SqlQuery::Impl::fetch() {
    SqlConnection::Impl& d = conn();
    CheckStatusWrapper st(d.rawStatus);
    const int r = cursor->fetchNext(&st, buffer.data());
    if (r == IStatus::RESULT_NO_DATA) {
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

// Ties each field to a column index of the current result. Declared fields must all be found with
// an acceptable type, and columns nobody declared are ignored; without declarations the fields are
// made from the columns.
void SqlQuery::Impl::bindFields() {
    if (hasDeclared) {
        for (auto& f : fields) {
            int found = -1;
            // Names are equal when neither sorts before the other, the same rule as in the byName
            // map. The first matching column wins.
            for (std::size_t i = 0; i < columns.size() && found < 0; ++i)
                if (!FieldNameLess{}(columns[i].name, f->name()) &&
                    !FieldNameLess{}(f->name(), columns[i].name))
                    found = static_cast<int>(i);
            if (found < 0)
                throw DataError(queryError(
                    name, base::format(msg::QueryFieldNotInResult, {{"field", f->name()}})));
            const ResultColumn& c = columns[static_cast<std::size_t>(found)];
            if (!kindAccepts(f->kind(), c))
                throw DataError(
                    queryError(name, base::format(msg::QueryFieldTypeMismatch,
                                                  {{"field", f->name()},
                                                   {"expected", sourceKindName(f->kind())},
                                                   {"type", columnTypeName(c)}})));
            f->bind(found);
        }
        return;
    }
    // One field per column. Field objects live as long as the query, so that a reference
    // taken before a reopen stays good; one whose column is gone can no longer be read.
    for (auto& f : fields) f->bind(-1);
    // byName holds plain pointers into fields, so it is emptied before the objects are moved out
    // and refilled with the current columns only.
    byName.clear();
    std::map<std::string, std::unique_ptr<QueryField>, FieldNameLess> old;
    for (auto& f : fields) old.emplace(f->name(), std::move(f));
    fields.clear();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const SourceKind kind = naturalKind(columns[i]);
        auto it = old.find(columns[i].name);
        std::unique_ptr<QueryField> f;
        // A field is reused only if its kind is unchanged too. When columns A, B are followed by
        // B, C of the same kinds, B keeps its object and moves to index 0, C is new at index 1,
        // and A goes unbound to index 2.
        if (it != old.end() && it->second->kind() == kind) {
            f = std::move(it->second);
            old.erase(it);
        } else {
            f = std::make_unique<QueryField>(this, columns[i].name, kind, false);
        }
        f->bind(static_cast<int>(i));
        byName.emplace(f->name(), f.get());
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
    // With unchanged text the statement, its metadata and the column list are used again, and a
    // reopen costs no prepare.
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
        std::map<std::string, int, FieldNameLess> taken;
        for (unsigned i = 0; i < count; ++i) {
            ResultColumn c;
            std::string base = metadata->getAlias(&st, i);
            c.type = metadata->getType(&st, i);
            c.subType = metadata->getSubType(&st, i);
            c.scale = metadata->getScale(&st, i);
            c.length = metadata->getLength(&st, i);
            c.offset = metadata->getOffset(&st, i);
            c.nullOffset = metadata->getNullOffset(&st, i);
            d.check(st, name);
            std::string unique = base;
            // Makes the names unique, as fields are looked up by name: three columns with the
            // alias ID become ID, ID_1 and ID_2.
            for (int n = 1; taken.count(unique); ++n) unique = base + "_" + std::to_string(n);
            taken.emplace(unique, 0);
            c.name = unique;
            columns.push_back(std::move(c));
        }
        const unsigned length = metadata->getMessageLength(&st);
        d.check(st, name);
        // The length in bytes is rounded up to whole 8-byte units, so 13 bytes take (13 + 7) / 8 =
        // 2 units. messageLength keeps the exact figure, which readAhead() needs.
        buffer.assign((length + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
        messageLength = length;
    }
    // An earlier pass may have left current pointing at a reader's row, so it is set back to the
    // query's own buffer.
    current = bufferBytes();
    readerCut = false;
    bindFields();
    // Before the first fetch every column reads as NULL.
    std::fill(buffer.begin(), buffer.end(), 0);
    for (const ResultColumn& c : columns) {
        // A null flag is a short at the column's nullOffset, and -1 means NULL. memcpy writes it
        // without relying on the alignment of that offset.
        const short null = -1;
        std::memcpy(reinterpret_cast<unsigned char*>(buffer.data()) + c.nullOffset, &null,
                    sizeof null);
    }
    // Passing the output metadata makes rows arrive in the layout whose offsets were stored in
    // columns. The cursor cannot scroll, which is why first() has to reopen.
    cursor = statement->openCursor(&st, d.transaction, nullptr, nullptr, metadata, 0);
    d.check(st, name);
    active = true;
    row = 0;
    fetch();
}

SqlQuery::SqlQuery(SqlConnection& connection, std::string name)
    : impl_(std::make_unique<Impl>(*this, connection, std::move(name))) {
    // Registering lets SqlConnection::close() reach this query. The destructor takes it off the
    // list again through the connection, so the connection must outlive its queries.
    connection.impl().queries.push_back(this);
}

SqlQuery::~SqlQuery() {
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
    // The first declaration destroys the fields made from an earlier result, and references to
    // them with it. From then on the query has declared fields only.
    if (!d.hasDeclared) {
        d.fields.clear();
        d.byName.clear();
        d.hasDeclared = true;
    }
    if (d.byName.count(fieldName))
        throw DataError(
            queryError(d.name, base::format(msg::QueryFieldDeclaredTwice, {{"field", fieldName}})));
    auto f = std::make_unique<QueryField>(&d, std::move(fieldName), kind, true);
    // Uses the field's own name, since fieldName has been moved from by now.
    d.byName.emplace(f->name(), f.get());
    d.fields.push_back(std::move(f));
}

void SqlQuery::clearSql() {
    impl_->sql.clear();
}
void SqlQuery::addSql(std::string line) {
    impl_->sql.push_back(std::move(line));
}
const std::vector<std::string>& SqlQuery::sql() const {
    return impl_->sql;
}

void SqlQuery::open() {
    Impl& d = *impl_;
    if (d.active) return;
    d.conn().takeBack();
    // Outside the try block: if connecting fails there is no cursor to clean up. A failure in
    // openCursor, even in its first fetch, goes through close(), so the query is not left half
    // open.
    d.connection.open();
    try {
        d.openCursor();
    } catch (...) {
        close();
        throw;
    }
}

void SqlQuery::close() {
    Impl& d = *impl_;
    // The reader works on the cursor, so it is ended before the cursor is closed.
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

// Expects the cursor to be closed already, as both callers do. Clearing preparedText goes with
// dropping the statement; the next open prepares afresh.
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
    // Row 0 is the first row, and an empty result stays at 0 as well, so neither runs the query
    // again. From a later row the query is executed anew: under read committed it may return
    // different rows, and reading ahead has to be requested again.
    if (d.row == 0) return;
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
            d.endReader(false);
            d.atEof = true;
        } else {
            // The row is not copied: current points at the one the reader returned.
            d.current = row;
        }
    } else {
        // A reader may have taken rows off the cursor that were never delivered here. A plain
        // fetch could skip them unnoticed, so going on is refused.
        if (d.readerCut)
            throw DataError(queryError(d.name, base::format(msg::QueryReadAheadEnded)));
        d.fetch();
    }
    // Also counts the step past the last row: after three rows row is 3 and atEof is true. A
    // failed read throws before this line.
    ++d.row;
}

bool SqlQuery::eof() const {
    return impl_->atEof;
}

bool SqlQuery::readAhead(std::size_t rows, std::size_t ringBytes) {
    Impl& d = *impl_;
    if (d.reader) return true;
    if (!d.active || d.atEof || d.readerCut || d.blobTaken()) return false;
    SqlConnection::Impl& c = d.conn();
    c.takeBack();
    constexpr std::size_t kRowsAtMost = 4096;
    // The rows that fit in ringBytes, capped at 4096, with rows as the lower bound. At 1000 bytes
    // a row and 65536 ring bytes 65 fit, so rows = 20 gives 65 and rows = 100 gives 100, more than
    // ringBytes holds. The inner max avoids a division by zero.
    const std::size_t fit =
        std::min(kRowsAtMost, ringBytes / std::max<std::size_t>(d.messageLength, 1));
    d.reader = std::make_unique<RowReader>(c.master, d.cursor, d.messageLength, std::max(rows, fit),
                                           d.name);
    // Set after the reader exists, so a constructor that throws leaves the connection unmarked.
    c.readingAhead = this;
    return true;
}

void SqlQuery::endReadAhead() {
    Impl& d = *impl_;
    d.endReader(!d.atEof);
}

bool SqlQuery::readingAhead() const {
    return impl_->reader != nullptr;
}

// Declared fields are found even before the first open; otherwise the names exist only once a
// result has been bound. Fields left over from an earlier result are not found, even while
// references to them remain good.
SqlField& SqlQuery::fieldByName(std::string_view fieldName) {
    Impl& d = *impl_;
    auto it = d.byName.find(fieldName);
    if (it == d.byName.end())
        throw DataError(
            queryError(d.name, base::format(msg::QueryFieldNotFound, {{"field", fieldName}})));
    it->second->markTaken();
    return *it->second;
}

std::size_t SqlQuery::fieldCount() const {
    // Declared fields are all the fields; otherwise the current columns come first, followed
    // by unbound fields of earlier results.
    return impl_->hasDeclared ? impl_->fields.size() : impl_->columns.size();
}

SqlField& SqlQuery::field(std::size_t index) {
    // Checked against fieldCount() and not the size of fields, which keeps the unbound leftovers
    // at the end out of reach by number.
    if (index >= fieldCount())
        throw DataError(
            queryError(impl_->name, base::format(msg::QueryNoFieldNumber, {{"number", index}})));
    impl_->fields[index]->markTaken();
    return *impl_->fields[index];
}

}  // namespace mig
