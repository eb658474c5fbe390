// One working session of the program: the connection, the maintenance query, the source
// queries and the legacy tables that the window (or the command line) owns, and the seven
// conversion jobs run on them. No widget code: the window and migracao-cli drive it alike.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "settings/Settings.h"

namespace mig {

// How a run shows its progress (a gauge in the window, a bar on a terminal).
class Progress {
public:
    virtual ~Progress() = default;
    // Same maximum: nothing changes. Otherwise the maximum becomes n and the progress is
    // lowered to n when above it.
    virtual void setMaximum(int n) = 0;
    // Progress + 1, never past the maximum.
    virtual void advance() = 0;
    // Puts the progress back to 0 at the start of a run.
    virtual void reset() = 0;
};

// Lets the window process its waiting events once per row.
class MessagePump {
public:
    virtual ~MessagePump() = default;
    virtual void processMessages() = 0;
};

enum class JobId { Grupos, Vendedor, Clientes, Fornecedores, Tipo, Produtos, Atualiza };

struct JobInfo {
    JobId id;
    const char* cliName;  // migracao-cli job name
    const char* caption;  // the button's caption
};

// The seven jobs in button order.
const std::array<JobInfo, 7>& allJobs();

struct RunSummary {
    long rowsRead = 0;
    long recordsWritten = 0;
};

class Session {
public:
    explicit Session(Settings settings);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens the source connection (the window does it when first shown); throws on failure.
    void connect();

    // Runs one job from its first source row to its end; throws the error that ended it.
    // A second call while a run is in progress throws.
    RunSummary runJob(JobId job, Progress& progress, MessagePump& pump);
    bool running() const;

    const Settings& settings() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mig
