// One working session of the program: the connection, the maintenance query, and the source
// queries and legacy tables built from the job list, which the window (or the command line)
// owns; the jobs run on them. No widget code: the window and migracao-cli drive it alike.
#pragma once

#include <memory>
#include <string>

#include "jobs/JobList.h"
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

// Lets the window process its waiting events; a run calls it between rows (run/EventPass.h).
class MessagePump {
  public:
    virtual ~MessagePump() = default;
    virtual void processMessages() = 0;
};

struct RunSummary {
    long rowsRead = 0;
    long recordsWritten = 0;
    long rowsSkipped = 0;  // failing rows an observer chose to skip
};

class RunObserver;

class Session {
  public:
    explicit Session(Settings settings);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens the source connection (the window does it when first shown); throws on failure.
    void connect();

    // Runs one job from its first source row to its end; throws the error that ended it.
    // A second call while a run is in progress throws. observer (may be none): see
    // ConversionRun::observe.
    RunSummary runJob(JobId job, Progress& progress, MessagePump& pump,
                      RunObserver* observer = nullptr);
    bool running() const;

    const Settings& settings() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mig
