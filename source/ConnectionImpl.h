// What a connection holds: the client library's interfaces, the attachment and its read-only
// transaction, and the queries made on it. Shared by the connection's and the queries' files.
#pragma once

#include <firebird/Interface.h>

#include <string>
#include <vector>

#include "settings/DataError.h"
#include "source/SqlConnection.h"
#include "source/SqlQuery.h"

namespace mig {

// The client library's text for the error in status.
std::string statusText(Firebird::IUtil* util, Firebird::IStatus* status);

// An error of the query named query: the client library's text or one of ours.
std::string queryError(const std::string& query, const std::string& error);

struct SqlConnection::Impl {
    ConnectionParams params;
    Regional regional;
    Firebird::IMaster* master = nullptr;
    Firebird::IUtil* util = nullptr;
    Firebird::IStatus* rawStatus = nullptr;
    Firebird::IProvider* provider = nullptr;
    Firebird::IAttachment* attachment = nullptr;
    Firebird::ITransaction* transaction = nullptr;
    std::vector<SqlQuery*> queries;
    SqlQuery* readingAhead = nullptr;  // the query whose reader owns the connection's fetches

    // Ends a running read-ahead: from here on this thread uses the connection.
    void takeBack() {
        if (readingAhead) readingAhead->endReadAhead();
    }

    ~Impl() {
        if (rawStatus) rawStatus->dispose();
    }

    // Throws DataError with the client library's text when the last call failed, told as an
    // error of the query (and its field) when they are named; the status is cleared for the
    // next call either way.
    void check(Firebird::CheckStatusWrapper& st, const std::string& query = {},
               const std::string& field = {});

    // Ends the transaction and the attachment, whatever the client library says of them.
    void releaseAll();
};

}  // namespace mig
