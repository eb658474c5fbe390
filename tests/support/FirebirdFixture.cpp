/*
 * Gives each test its own copy of a Firebird database, building the content with isql-fb only when
 * the cache folder has none for it. The constructor joins the fixture texts and the extra SQL,
 * derives the cache name from them and the dialect, builds and stages the file if it is missing,
 * and copies it into the object's temporary folder. The connection parameters are then derived
 * from the path of that copy, for the embedded engine or for the test server.
 */
#include "tests/support/FirebirdFixture.h"

#include "base/PathText.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace mig::test {

namespace {

// Binary mode keeps the bytes as stored, without line end conversion. A file that cannot be opened
// reads as an empty string.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Hands a path to the user and group the Firebird server runs as, when there is one.
void giveToServer(const std::filesystem::path& p) {
#ifndef _WIN32
    const passwd* pw = getpwnam("firebird");
    const group* gr = getgrnam("firebird");
    // Without a firebird user and group on the machine the path keeps its owner.
    if (!pw || !gr) return;
    if (chown(p.c_str(), pw->pw_uid, gr->gr_gid) != 0)
        throw std::runtime_error("cannot hand " + p.string() + " to user firebird (run as root)");
#else
    (void)p;
#endif
}

}  // namespace

std::filesystem::path fixturesDir() {
    return std::filesystem::path(MIGRACAO_SOURCE_DIR) / "tests" / "fixtures";
}

std::string serverPassword() {
    const char* v = std::getenv("FB_SYSDBA_PASSWORD");
    // A variable that is set but empty counts as not set.
    return v && *v ? v : "masterkey";
}

int serverPort() {
    const char* v = std::getenv("FB_PORT");
    // A value that does not start with a number gives port 0, not the default.
    return v && *v ? std::atoi(v) : 3050;
}

void runIsql(const std::string& script, const std::filesystem::path& workDir) {
    const auto scriptFile = workDir / "script.sql";
    const auto logFile = workDir / "isql.log";
    {
        // The inner block closes the stream, so the whole script is on disk before isql-fb starts.
        std::ofstream out(scriptFile, std::ios::binary);
        out << script;
    }
    // Error output goes into the same log as normal output, so the exception can show both. The
    // option -bail makes isql stop at the first error.
    const std::string command = "ISC_USER=SYSDBA isql-fb -q -bail -i '" + scriptFile.string() +
                                "' > '" + logFile.string() + "' 2>&1";
    const int rc = std::system(command.c_str());
    // The log is read before both files are removed, and they are removed before a failure is
    // thrown, so the folder is left as it was in either case.
    const std::string log = readFile(logFile);
    std::filesystem::remove(scriptFile);
    std::filesystem::remove(logFile);
    if (rc != 0) throw std::runtime_error("isql-fb failed (" + std::to_string(rc) + "):\n" + log);
}

FirebirdDatabase::FirebirdDatabase() : FirebirdDatabase(Options{}) {}

FirebirdDatabase::FirebirdDatabase(Options options, std::string_view extraSql)
    : dir_(std::make_unique<TempDir>("migracao-fb")) {
    const std::filesystem::path folder =
        *options.folder == 0 ? dir_->path() : dir_->path() / base::pathFromUtf8(options.folder);
    std::filesystem::create_directories(folder);
    path_ = folder / "source.fdb";
    // Making a database takes seconds (the engine syncs every page); a copy takes
    // milliseconds. Built databases are kept in the build folder under a name drawn from
    // everything that goes into them, so each test still gets a fresh file of its own.
    std::string body;
    if (options.schema) body += readFile(fixturesDir() / "schema.sql");
    if (options.schema && options.rows) body += readFile(fixturesDir() / "rows.sql");
    body += extraSql;
    const auto cacheDir = std::filesystem::path(MIGRACAO_BINARY_DIR) / "fixture-cache";
    std::filesystem::create_directories(cacheDir);
    // The texts themselves are hashed, not the file names: an edit to schema.sql gives another
    // name and so a new build. A dialect 3 database is named source-d3-, then the hash, then .fdb.
    const auto cached = cacheDir / ("source-d" + std::to_string(options.dialect) + "-" +
                                    std::to_string(std::hash<std::string>{}(body)) + ".fdb");
    if (!std::filesystem::exists(cached)) {
        // Built in this object's own folder, so that tests building the same content at once do
        // not meet in one file.
        const auto building = dir_->path() / "building.fdb";
        std::string script = "SET SQL DIALECT " + std::to_string(options.dialect) + ";\n";
        script += "CREATE DATABASE '" + building.string() +
                  "' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET NONE;\n";
        // INPUT makes isql read the fixture file itself; the text in body serves only for the
        // name. The rows need the tables, so the schema comes first.
        if (options.schema) script += "INPUT '" + (fixturesDir() / "schema.sql").string() + "';\n";
        if (options.schema && options.rows)
            script += "INPUT '" + (fixturesDir() / "rows.sql").string() + "';\n";
        if (!extraSql.empty()) {
            script += extraSql;
            script += "\nCOMMIT;\n";
        }
        runIsql(script, dir_->path());
        // Another test may be building the same file: the rename is atomic, either copy wins.
        const auto staged =
            cacheDir / (cached.filename().string() + "." + dir_->path().filename().string());
        // Copied into the cache folder first because a rename does not work across file systems,
        // and the temporary folder may be on another one. The temporary folder's name in the
        // staged name keeps parallel builders apart.
        std::filesystem::copy_file(building, staged);
        std::filesystem::rename(staged, cached);
        std::filesystem::remove(building);
    }
    // The test works on this copy, so what it changes never reaches the cached file.
    std::filesystem::copy_file(cached, path_);
    // Comes after the copy because source.fdb must exist before its owner can be changed. The
    // server's user needs the folder as well as the file to reach the database.
    if (options.forServer) {
        std::filesystem::permissions(
            dir_->path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_all);
        giveToServer(dir_->path());
        if (folder != dir_->path()) giveToServer(folder);
        giveToServer(path_);
    }
}

FirebirdDatabase::~FirebirdDatabase() = default;

// Leaves the password unset; serverParams starts from this result and adds one.
ConnectionParams FirebirdDatabase::embeddedParams() const {
    ConnectionParams p;
    p.database = base::utf8OfPath(path_);
    p.userName = "SYSDBA";
    p.roleName.clear();
    return p;
}

ConnectionParams FirebirdDatabase::serverParams() const {
    ConnectionParams p = embeddedParams();
    // Host, port and path in one string: with port 3050 and the file /tmp/x/source.fdb it is
    // localhost/3050:/tmp/x/source.fdb.
    p.database = "localhost/" + std::to_string(serverPort()) + ":" + base::utf8OfPath(path_);
    p.password = serverPassword();
    return p;
}

}  // namespace mig::test
