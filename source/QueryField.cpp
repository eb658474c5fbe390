#include "source/QueryField.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <cstring>

#include "base/Messages.h"
#include "source/ValueText.h"

namespace mig {

using Firebird::CheckStatusWrapper;
using Firebird::IStatus;

// The value reads say what is wrong with a value; the field adds the query's and its own name.

template <typename Read>
auto QueryField::readValue(Read read) const {
    const ResultColumn& c = column();
    try {
        return read(c, q_->data(), kind_, q_->connection.regional());
    } catch (const DataError& e) {
        throw error(e.what());
    }
}

bool QueryField::isNull() const {
    return isNullValue(column(), q_->data());
}

std::string QueryField::asString() const {
    const ResultColumn& c = column();
    if (c.type == SQL_BLOB && !isNullValue(c, q_->data())) return readBlob(c);
    return readValue(valueText);
}

void QueryField::appendString(std::string& out) const {
    const ResultColumn& c = column();
    const unsigned char* p = q_->data() + c.offset;
    if (isNullValue(c, q_->data())) return;
    // A text is copied straight from the row.
    if (c.type == SQL_VARYING) {
        std::uint16_t length = 0;
        std::memcpy(&length, p, sizeof length);
        out.append(reinterpret_cast<const char*>(p + 2), length);
    } else if (c.type == SQL_TEXT) {
        out.append(reinterpret_cast<const char*>(p), c.length);
    } else {
        out += asString();
    }
}

std::int32_t QueryField::asInteger() const {
    return readValue(valueInteger);
}

double QueryField::asFloat() const {
    return readValue(valueFloat);
}

TDateTime QueryField::asDateTime() const {
    return readValue(valueDateTime);
}

bool QueryField::readsBlob() const {
    return taken_ && column_ >= 0 &&
           q_->columns[static_cast<std::size_t>(column_)].type == SQL_BLOB;
}

const ResultColumn& QueryField::column() const {
    if (!q_->active) throw error(base::format(msg::QueryClosed));
    if (column_ < 0) throw error(base::format(msg::QueryNoSuchColumn));
    return q_->columns[static_cast<std::size_t>(column_)];
}

DataError QueryField::error(const std::string& why) const {
    return DataError(base::format(msg::QueryFieldError,
                                  {{"query", q_->name}, {"field", name_}, {"error", why}}));
}

std::string QueryField::readBlob(const ResultColumn& c) const {
    SqlConnection::Impl& d = q_->conn();
    // The read-ahead ends first: it moves the current row out of the ring into the query's own
    // buffer and frees the ring, so the blob's id is read from where the row is now.
    d.takeBack();
    ISC_QUAD id;
    std::memcpy(&id, q_->data() + c.offset, sizeof id);
    CheckStatusWrapper st(d.rawStatus);
    Firebird::IBlob* blob = d.attachment->openBlob(&st, d.transaction, &id, 0, nullptr);
    d.check(st, q_->name, name_);
    std::string out;
    try {
        constexpr unsigned kChunk = 32768;
        for (;;) {
            const std::size_t at = out.size();
            out.resize(at + kChunk);
            unsigned got = 0;
            const int r = blob->getSegment(&st, kChunk, out.data() + at, &got);
            out.resize(at + got);
            if (r == IStatus::RESULT_NO_DATA) break;
            if (r != IStatus::RESULT_OK && r != IStatus::RESULT_SEGMENT)
                d.check(st, q_->name, name_);
        }
        blob->close(&st);
        if (st.getState() & IStatus::STATE_ERRORS) {
            blob->release();
            blob = nullptr;
            d.check(st);
        }
    } catch (...) {
        if (blob) blob->release();
        throw;
    }
    return out;
}

}  // namespace mig
