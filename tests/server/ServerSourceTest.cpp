// The source database through a real Firebird server on 127.0.0.1 (scripts/firebird-server.sh):
// the same reads as through the embedded engine, and the client library's own messages for a
// wrong password and for a server that is not there, after which the connection still works.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "source/SourceQuery.h"
#include "tests/support/FirebirdFixture.h"
#include "tests/support/FirebirdReadCases.h"

namespace mig {
namespace {

bool serverTestsDisabled() {
    const char* v = std::getenv("MIGRACAO_NO_SERVER");
    return v && std::string(v) == "1";
}

std::string openError(SqlConnection& connection) {
    try {
        connection.open();
    } catch (const DataError& e) {
        return e.what();
    }
    return "(no error)";
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ServerSource : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = std::make_unique<test::FirebirdDatabase>(
            test::FirebirdDatabase::Options{.forServer = true});
        SqlConnection probe(db_->serverParams(), test::readCaseRegional());
        const std::string error = openError(probe);
        if (error == "(no error)") return;
        if (serverTestsDisabled())
            GTEST_SKIP() << "Firebird server tests are disabled (MIGRACAO_NO_SERVER=1) and the "
                            "server cannot be reached: "
                         << error;
        FAIL() << "The Firebird test server cannot be reached (start it with "
                  "scripts/firebird-server.sh start, or set MIGRACAO_NO_SERVER=1 to skip): "
               << error;
    }

    std::unique_ptr<test::FirebirdDatabase> db_;
};

TEST_F(ServerSource, ReadsAsThroughTheEmbeddedEngine) {
    SqlConnection connection(db_->serverParams(), test::readCaseRegional());
    test::checkReadCases(connection);
}

TEST_F(ServerSource, ConnectionErrorsCarryTheClientTextAndTheNextTryWorks) {
    struct Case {
        const char* what;
        void (*spoil)(ConnectionParams&);
        const char* message;
    };
    const Case cases[] = {
        {"wrong password", [](ConnectionParams& p) { p.password = "wrong"; },
         "Your user name and password are not defined. Ask your database administrator to set up "
         "a Firebird login."},
        {"unknown user", [](ConnectionParams& p) { p.userName = "NOBODY_HERE"; },
         "Your user name and password are not defined."},
        {"no server on the port",
         [](ConnectionParams& p) {
             p.database = "localhost/3059:" + p.database.substr(p.database.find(':') + 1);
         },
         "Unable to complete network request to host \"localhost\".\n-Failed to establish a "
         "connection."},
        {"no such file on the server", [](ConnectionParams& p) { p.database += ".missing"; },
         "I/O error during \"open\" operation for file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectionParams bad = db_->serverParams();
        c.spoil(bad);
        SqlConnection connection(bad, test::readCaseRegional());
        SqlQuery q(connection, "GRUPOS");
        q.addSql("select count(*) as N from grupos");
        const std::string error = openError(connection);
        EXPECT_TRUE(has(error, c.message)) << error;
        EXPECT_FALSE(connection.connected());
        EXPECT_FALSE(has(error, "masterkey")) << "the password must not be shown";

        // The same connection and query work once the settings are right.
        connection.setParams(db_->serverParams());
        q.open();
        EXPECT_EQ(q.fieldByName("N").asInteger(), 5);
    }
}

// A database in a folder whose name is not ASCII, named by its UTF-8 path (as migracao.ini
// holds it) and told to the client as UTF-8: through the server and through the embedded engine.
TEST_F(ServerSource, ADatabaseInAFolderWithAccents) {
    for (const bool server : {true, false}) {
        SCOPED_TRACE(server ? "server" : "embedded");
        const test::FirebirdDatabase db(test::FirebirdDatabase::Options{
            .forServer = server, .folder = "Dados S\xC3\xA3o Paulo \xCE\xA9"});
        const ConnectionParams params = server ? db.serverParams() : db.embeddedParams();
        ASSERT_TRUE(has(params.database, "S\xC3\xA3o Paulo")) << params.database;
        SqlConnection connection(params, test::readCaseRegional());
        SqlQuery q(connection, "GRUPOS");
        q.addSql("select count(*) as N from grupos");
        q.open();
        EXPECT_EQ(q.fieldByName("N").asInteger(), 5);
    }
}

}  // namespace
}  // namespace mig
