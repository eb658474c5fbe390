// Everything one end-to-end job test needs: a fresh source database with the schema and the
// test's own rows, empty legacy tables in a folder of their own, settings that name both, and
// a session to run jobs on, with a progress that remembers what the gauge did.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "run/Session.h"
#include "tests/support/FirebirdFixture.h"
#include "tests/support/Pxlib.h"
#include "tests/support/TempDir.h"
#include "tools/make-legacy-tables/LegacyTableFiles.h"

namespace mig::test {

// A gauge that keeps the same rules as the window's and records its history.
class RecordingProgress : public Progress {
  public:
    void setMaximum(int n) override;
    void advance() override;
    void reset() override;
    int percent() const { return maximum == 0 ? 0 : static_cast<int>(100LL * progress / maximum); }

    int maximum = 100;
    int progress = 0;
    int advances = 0;
    std::vector<int> shownPercents;  // every percentage the gauge showed, in order
};

class CountingPump : public MessagePump {
  public:
    void processMessages() override { ++calls; }
    int calls = 0;
};

class JobHarness {
  public:
    // rowsSql: INSERT statements for the source tables (each ending in ";"). overServer: the
    // source is reached through the test server on 127.0.0.1, so that rows can be added while
    // the session holds its connection (the embedded engine opens a database exclusively).
    explicit JobHarness(std::string_view rowsSql, LegacyTableOptions tables = {},
                        bool overServer = false);

    Session& session() { return *session_; }
    Settings settings() const;
    const std::filesystem::path& legacyFolder() const { return legacy_; }

    // Runs a job on the harness's session; throws what the job throws.
    RunSummary run(JobId job);
    RecordingProgress progress;
    CountingPump pump;

    // Adds rows to the source database between runs (needs overServer while connected).
    void addRows(std::string_view sql);

    // A legacy table read back by pxlib, text in Windows-1252.
    PxTable read(const std::string& fileName) const;
    // The checker's problems for a legacy table, empty when it is whole.
    std::vector<std::string> problems(const std::string& fileName) const;

    // One field of every record, as text (NULL as "<null>"), numbers formatted shortest.
    std::vector<std::string> column(const std::string& fileName, const std::string& field) const;

  private:
    std::unique_ptr<FirebirdDatabase> database_;
    bool overServer_;
    TempDir dir_{"jobs"};
    std::filesystem::path legacy_;
    std::unique_ptr<Session> session_;
};

// The fixed regional formats the job tests use: dd/MM/yyyy, '/', hh:mm:ss, ','.
Regional testRegional();

}  // namespace mig::test
