// A query's rows read ahead on a thread of their own: the same rows in the same order, each read
// where it was fetched; a failing fetch at its own row; a ring that stays a few rows long; and a
// connection that is the caller's again whenever the reader ends.
#include <firebird/Interface.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "source/ConnectionImpl.h"
#include "source/RowReader.h"
#include "source/SourceQuery.h"
#include "tests/support/FirebirdFixture.h"
#include "tests/support/FirebirdReadCases.h"

namespace mig {
namespace {

using Strings = std::vector<std::string>;

// NUMBERS(n, failAt): rows 1..n, each drawing the next value of FETCHED as it is made; the row
// failAt raises an error instead.
constexpr const char* kNumbers =
    "CREATE SEQUENCE FETCHED;\n"
    "CREATE EXCEPTION BROKEN_ROW 'the row is broken';\n"
    "SET TERM ^ ;\n"
    "CREATE PROCEDURE NUMBERS (N INTEGER, FAIL_AT INTEGER)\n"
    "  RETURNS (I INTEGER, NAME VARCHAR(20), FETCH_NO BIGINT) AS\n"
    "BEGIN\n"
    "  I = 1;\n"
    "  WHILE (I <= N) DO BEGIN\n"
    "    IF (I = FAIL_AT) THEN EXCEPTION BROKEN_ROW;\n"
    "    NAME = 'row ' || I;\n"
    "    FETCH_NO = GEN_ID(FETCHED, 1);\n"
    "    SUSPEND;\n"
    "    I = I + 1;\n"
    "  END\n"
    "END^\n"
    "SET TERM ; ^\n";

test::FirebirdDatabase numbersDatabase() {
    test::FirebirdDatabase::Options options;
    options.rows = false;
    return test::FirebirdDatabase(options, kNumbers);
}

void selectNumbers(SqlQuery& q, int n, int failAt = 0) {
    q.addSql("select I, NAME, FETCH_NO from NUMBERS(" + std::to_string(n) + ", " +
             std::to_string(failAt) + ")");
}

std::string rowText(SqlQuery& q) {
    return q.fieldByName("I").asString() + "|" + q.fieldByName("NAME").asString();
}

struct Walk {
    Strings rows;
    std::string lastRead;  // what the fields read once the end is reached
    std::string error;
};

// Takes every row of q (reading ahead over `ring` rows, or not with 0), as a run does.
Walk walk(SqlQuery& q, std::size_t ring) {
    Walk w;
    try {
        q.open();
        if (ring > 0 && !q.eof()) {
            EXPECT_TRUE(q.readAhead(ring));
        }
        for (; !q.eof(); q.next()) w.rows.push_back(rowText(q));
    } catch (const DataError& e) {
        w.error = e.what();
    }
    if (q.active()) w.lastRead = rowText(q);
    EXPECT_FALSE(q.readingAhead()) << "the reader ends with the end of data or its error";
    q.close();
    return w;
}

TEST(ReadAhead, GivesTheRowsOfAPlainWalkInOrderAndFailsAtTheSameRowWithTheSameMessage) {
    const test::FirebirdDatabase db = numbersDatabase();
    SqlConnection connection(db.embeddedParams(), test::readCaseRegional());
    struct Case {
        const char* why;
        int rows;
        int failAt;
    };
    const Case cases[] = {
        {"an empty result", 0, 0},
        {"one row", 1, 0},
        {"many times round a small ring", 600, 0},
        {"a failing fetch within the first ring", 600, 5},
        {"a failing fetch many rings on", 600, 520},
        {"a failing first fetch", 600, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SqlQuery q(connection, "NUMBERS");
        selectNumbers(q, c.rows, c.failAt);
        q.close();
        const Walk plain = walk(q, 0);
        for (std::size_t ring : {2u, 7u, 256u}) {
            SCOPED_TRACE("ring of " + std::to_string(ring));
            const Walk ahead = walk(q, ring);
            EXPECT_EQ(ahead.rows, plain.rows);
            EXPECT_EQ(ahead.lastRead, plain.lastRead);
            EXPECT_EQ(ahead.error, plain.error);
        }
        const int taken = c.failAt > 0 ? c.failAt - 1 : c.rows;
        EXPECT_EQ(plain.rows.size(), static_cast<std::size_t>(taken));
        if (c.failAt > 0) {
            EXPECT_NE(plain.error.find("Query NUMBERS: exception"), std::string::npos)
                << plain.error;
        } else {
            EXPECT_EQ(plain.error, "");
        }
    }
}

// How many rows the source has produced, seen through a connection of its own.
long long rowsFetched(SqlConnection& other) {
    SqlQuery q(other, "COUNTER");
    q.addSql("select gen_id(FETCHED, 0) as N from rdb$database");
    q.open();
    return std::stoll(q.fieldByName("N").asString());
}

TEST(ReadAhead, TheReaderFillsItsRingAndNoMore) {
    const test::FirebirdDatabase db = numbersDatabase();
    SqlConnection connection(db.embeddedParams(), test::readCaseRegional());
    SqlConnection observer(db.embeddedParams(), test::readCaseRegional());
    SqlQuery q(connection, "NUMBERS");
    selectNumbers(q, 100000);
    q.open();  // the first row is fetched here
    constexpr std::size_t kRing = 64;
    ASSERT_TRUE(q.readAhead(kRing));
    for (int i = 0; i < 10; ++i) q.next();
    EXPECT_EQ(rowText(q), "11|row 11");
    // The reader fills its ring at least once (the first row was fetched at the open) ...
    const long long ringFull = 1 + static_cast<long long>(kRing);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rowsFetched(observer) < ringFull && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // ... and never gets further ahead of the rows taken than a ring (and the one row it may be
    // fetching), however long it is given.
    const long long bound = 11 + static_cast<long long>(kRing) + 1;
    for (int look = 0; look < 5; ++look) {
        const long long fetched = rowsFetched(observer);
        EXPECT_GE(fetched, ringFull);
        EXPECT_LE(fetched, bound);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(rowText(q), "11|row 11");
    q.next();
    EXPECT_EQ(rowText(q), "12|row 12");
}

TEST(ReadAhead, EndedMidWayTheQueryKeepsItsRowAndTheConnectionServesOthers) {
    const test::FirebirdDatabase db = numbersDatabase();
    SqlConnection connection(db.embeddedParams(), test::readCaseRegional());
    struct Case {
        const char* why;
        std::function<void(SqlQuery& reading, SqlQuery& other)> end;
    };
    const Case cases[] = {
        {"ended by its owner",
         [](SqlQuery& reading, SqlQuery& other) {
             reading.endReadAhead();
             other.open();
         }},
        {"ended by another query opening on the connection",
         [](SqlQuery&, SqlQuery& other) { other.open(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SqlQuery q(connection, "NUMBERS");
        selectNumbers(q, 5000);
        SqlQuery other(connection, "GRUPOS");
        other.addSql("select count(*) as N from NUMBERS(30, 0)");
        q.open();
        ASSERT_TRUE(q.readAhead(16));
        for (int i = 0; i < 3; ++i) q.next();
        c.end(q, other);
        EXPECT_FALSE(q.readingAhead());
        EXPECT_EQ(other.fieldByName("N").asInteger(), 30);
        EXPECT_EQ(rowText(q), "4|row 4") << "the row the query was on stays readable";
        try {
            q.next();
            ADD_FAILURE() << "moved on past the rows the reader had taken";
        } catch (const DataError& e) {
            EXPECT_STREQ(e.what(),
                         "Query NUMBERS: cannot go to the next row: its reading ahead was ended");
        }
        q.close();
        q.open();  // opened again, it walks from the first row
        EXPECT_EQ(rowText(q), "1|row 1");
        q.next();
        EXPECT_EQ(rowText(q), "2|row 2");
    }
}

// A reader and a run waiting for each other (a reader that waits for room in its ring that it
// has, as one that counts its free slots wrong would): the run's wait ends with an error instead
// of lasting for ever, and the reader ends with it. The same reader with its room reads every row.
TEST(ReadAhead, ARunAndAReaderWaitingForEachOtherEndInAnError) {
    const test::FirebirdDatabase db = numbersDatabase();
    SqlConnection connection(db.embeddedParams(), test::readCaseRegional());
    connection.open();
    SqlConnection::Impl& c = connection.impl();
    Firebird::IStatus* status = c.master->getStatus();
    Firebird::CheckStatusWrapper st(status);
    const auto openNumbers = [&](unsigned& length) {
        Firebird::IResultSet* cursor = c.attachment->openCursor(
            &st, c.transaction, 0, "select I, NAME, FETCH_NO from NUMBERS(100, 0)", 3, nullptr,
            nullptr, nullptr, nullptr, 0);
        EXPECT_FALSE(st.getState() & Firebird::IStatus::STATE_ERRORS);
        Firebird::IMessageMetadata* metadata = cursor->getMetadata(&st);
        length = metadata->getMessageLength(&st);
        metadata->release();
        return cursor;
    };
    struct Case {
        const char* why;
        std::size_t ring;
        std::size_t heldBack;
        std::size_t rowsTaken;
        const char* error;
    } cases[] = {
        {"a reader that never finds room", 8, 8, 0,
         "Query NUMBERS: its reading ahead stopped: the reader was waiting for room in its ring "
         "while the rows were awaited (an internal error)"},
        {"a reader that finds room for fewer rows than the run waits for", 8, 5, 0,
         "Query NUMBERS: its reading ahead stopped: the reader was waiting for room in its ring "
         "while the rows were awaited (an internal error)"},
        {"a reader with its room", 8, 0, 100, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        unsigned length = 0;
        Firebird::IResultSet* cursor = openNumbers(length);
        std::size_t taken = 0;
        std::string error;
        {
            RowReader reader(c.master, cursor, length, k.ring, "NUMBERS", k.heldBack);
            try {
                while (reader.next() != nullptr) ++taken;
            } catch (const DataError& e) {
                error = e.what();
            }
        }
        EXPECT_EQ(taken, k.rowsTaken);
        EXPECT_EQ(error, k.error);
        cursor->close(&st);
    }
    status->dispose();
}

TEST(ReadAhead, AQueryIsReadWithoutItOnlyWhenABlobColumnsFieldIsTaken) {
    const test::FirebirdDatabase db;
    SqlConnection connection(db.embeddedParams(), test::readCaseRegional());
    {
        // The blob is in the rows but nothing reads it: the walk reads ahead, and the rows and
        // the fields it reads are those of a plain walk.
        SqlQuery q(connection, "CLIENTES");
        q.addSql("select codigo, nome, observacoes from clientes order by codigo");
        q.open();
        SqlField& code = q.fieldByName("CODIGO");
        Strings plain, ahead;
        for (; !q.eof(); q.next()) plain.push_back(code.asString());
        q.close();
        q.open();
        ASSERT_TRUE(q.readAhead(16));
        for (; !q.eof(); q.next()) ahead.push_back(code.asString());
        EXPECT_FALSE(q.readingAhead());
        EXPECT_EQ(ahead, plain);
        EXPECT_FALSE(plain.empty());
    }
    for (const bool byName : {true, false}) {
        SCOPED_TRACE(byName ? "taken by name" : "taken by number");
        SqlQuery q(connection, "CLIENTES");
        q.addSql("select codigo, observacoes from clientes order by codigo");
        q.open();
        SqlField& memo = byName ? q.fieldByName("observacoes") : q.field(1);
        EXPECT_FALSE(q.readAhead(16));
        EXPECT_FALSE(q.readingAhead());
        for (; !q.eof(); q.next()) memo.asString();  // each read on the connection, as before
    }
    {
        // A blob column's field taken after the hand-over: the read-ahead ends first, and the
        // field reads the row the query is on (a row that is no longer in the ring).
        SqlQuery q(connection, "CLIENTES");
        q.addSql("select codigo, observacoes from clientes order by codigo");
        q.open();
        Strings plain;
        for (; !q.eof(); q.next())
            plain.push_back(q.field(0).asString() + "|" + q.field(1).asString());
        q.close();
        SqlQuery ahead(connection, "CLIENTES");
        ahead.addSql("select codigo, observacoes from clientes order by codigo");
        ahead.open();
        SqlField& code = ahead.fieldByName("CODIGO");
        ASSERT_TRUE(ahead.readAhead(16));
        std::size_t row = 0;
        while (!ahead.eof() && code.asString() != "2") {
            ahead.next();
            ++row;
        }
        ASSERT_FALSE(ahead.eof());
        const std::string read =
            code.asString() + "|" + ahead.fieldByName("OBSERVACOES").asString();
        EXPECT_FALSE(ahead.readingAhead());
        ASSERT_LT(row, plain.size());
        EXPECT_EQ(read, plain[row]);
        EXPECT_EQ(read.size(), 2 + 60003u) << "the whole memo of client 2";
    }
    SqlQuery closed(connection, "GRUPOS");
    closed.addSql("select codigo from grupos");
    EXPECT_FALSE(closed.readAhead(16)) << "a closed query has no rows to read ahead";
}

}  // namespace
}  // namespace mig
