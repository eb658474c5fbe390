// A fresh Firebird source database for one test, made with isql-fb through the embedded engine
// in a temporary folder of its own (embedded Firebird opens a database exclusively, and tests
// run in parallel). Removed with its folder when the object goes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "settings/Settings.h"
#include "tests/support/TempDir.h"

namespace mig::test {

class FirebirdDatabase {
  public:
    struct Options {
        bool schema = true;  // tests/fixtures/schema.sql
        bool rows = true;    // tests/fixtures/rows.sql (needs schema)
        int dialect = 3;
        bool forServer = false;  // folder and file handed to the user the server runs as
        const char* folder =
            "";  // a folder of that name (UTF-8) in the temporary one holds the file
    };

    // extraSql runs after the fixtures (statements ending in ";"; COMMIT is added).
    FirebirdDatabase();
    explicit FirebirdDatabase(Options options, std::string_view extraSql = {});
    ~FirebirdDatabase();
    FirebirdDatabase(const FirebirdDatabase&) = delete;
    FirebirdDatabase& operator=(const FirebirdDatabase&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& folder() const { return dir_->path(); }

    // Parameters for an embedded connection as SYSDBA, no role, charset as stored.
    ConnectionParams embeddedParams() const;
    // Parameters for the test server (FB_PORT, FB_SYSDBA_PASSWORD; defaults 3050, masterkey).
    ConnectionParams serverParams() const;

  private:
    std::unique_ptr<TempDir> dir_;
    std::filesystem::path path_;
};

// Runs an isql-fb script (embedded unless it connects elsewhere); throws std::runtime_error
// with isql's output when it fails.
void runIsql(const std::string& script, const std::filesystem::path& workDir);

// The fixture folder tests/fixtures of the source tree.
std::filesystem::path fixturesDir();

// The test server's SYSDBA password and port, as scripts/firebird-server.sh uses them.
std::string serverPassword();
int serverPort();

}  // namespace mig::test
