#include "run/Session.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "base/Messages.h"
#include "jobs/MappingPlan.h"
#include "legacy/LegacyTable.h"
#include "legacy/TableSafety.h"
#include "run/ConversionRun.h"
#include "settings/DataError.h"
#include "source/SourceQuery.h"

namespace mig {

namespace {

Aliases aliasesFrom(const Settings& settings) {
    Aliases aliases;
    aliases.set("AUTOMACAO", settings.aliasAutomacao);
    aliases.set("AUTOMAC", settings.aliasAutomac);
    return aliases;
}

}  // namespace

// A job's components: its source query (when it has one) and its legacy tables, in the order
// its declaration gives them.
struct JobComponents {
    const Job* job;
    std::unique_ptr<SqlQuery> source;
    std::vector<std::unique_ptr<LegacyTable>> tables;
};

// The components the window owns, built from the job list: created closed, opened by the jobs;
// the legacy tables are let go at the end of each run.
struct Session::Impl {
    explicit Impl(Settings s)
        : settings(std::move(s)),
          aliases(aliasesFrom(settings)),
          connection(settings.connection, settings.regional),
          manutencao(connection, "MANUTENCAO") {
        for (const Job* job : jobList()) {
            JobComponents& built = jobs.emplace_back(JobComponents{job, nullptr, {}});
            if (job->source) {
                built.source = std::make_unique<SqlQuery>(connection, job->source->component);
                applyQueryDecl(*built.source, *job->source);
            }
            for (const TableWrite& write : job->tables) {
                const TableDecl& decl = *write.table;
                auto& table = built.tables.emplace_back(std::make_unique<LegacyTable>(
                    aliases, decl.component, decl.alias, decl.fileName));
                applyTableDecl(*table, decl);
            }
        }
    }

    RunSummary run(JobId id, Progress& progress, MessagePump& pump, RunObserver* observer) {
        JobComponents& components = componentsOf(id);
        const Job& job = *components.job;
        ConversionRun r{
            manutencao, progress, pump, {settings.safety.commitRows, settings.safety.commitMillis}};
        r.observe(observer, sourceRowName(id));
        r.readAhead(settings.performance.readAhead);
        // Under a snapshot the count and the rows are read in one transaction: the count stays
        // on the run's connection, before the rows.
        r.countAside(settings.connection.transIsolation == "RepeatableRead" ? nullptr
                                                                            : &connection);
        const Regional& regional = settings.regional;
        LegacyTable& table = *components.tables.at(0);
        PlannedMapping mapping(table, job.tables[0].mapping, regional);
        switch (job.walk) {
            case Walk::CopyRows:
                return r.copyRows(job.countSql, *components.source, table, mapping);
            case Walk::CopyWithSecondRecord: {
                LegacyTable& second = *components.tables.at(1);
                PlannedMapping secondMapping(second, job.tables[1].mapping, regional);
                return r.copyProducts(job.countSql, *components.source, table, mapping, second,
                                      secondMapping);
            }
            case Walk::UpdateFound:
                return r.updateFound(job.countSql, job.rowSql, table, job.key, mapping);
        }
        throw std::logic_error("unknown walk");
    }

    JobComponents& componentsOf(JobId id) {
        for (JobComponents& components : jobs)
            if (components.job->id == id) return components;
        throw std::logic_error("unknown job");
    }

    void releaseTables() {
        for (JobComponents& components : jobs)
            for (auto& table : components.tables) table->close();
    }

    Settings settings;
    Aliases aliases;
    SqlConnection connection;
    SqlQuery manutencao;
    std::vector<JobComponents> jobs;  // in job list order
    bool running = false;
};

Session::Session(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

Session::~Session() = default;

void Session::connect() {
    impl_->connection.open();
}

RunSummary Session::runJob(JobId job, Progress& progress, MessagePump& pump,
                           RunObserver* observer) {
    if (impl_->running) throw DataError(base::format(msg::AnotherJobRunning));
    impl_->running = true;
    // However the run ends, it lets its tables go: the legacy system may write them before the
    // next run, which then reads them, and checks its lock files, afresh.
    struct EndOfRun {
        Impl& impl;
        ~EndOfRun() {
            impl.releaseTables();
            impl.running = false;
        }
    } endOfRun{*impl_};
    // The user may have changed the regional formats since the last run.
    impl_->settings.refreshRegional();
    impl_->connection.setRegional(impl_->settings.regional);
    applyTableSafety(impl_->settings.safety);
    RunSummary summary;
    try {
        summary = impl_->run(job, progress, pump, observer);
    } catch (...) {
        try {
            flushTables();  // what was posted before the error stays posted
        } catch (const DataError&) {
            // the run's own error says more
        }
        throw;
    }
    // The run's posts are on the disk before the run reports success.
    flushTables();
    return summary;
}

bool Session::running() const {
    return impl_->running;
}

const Settings& Session::settings() const {
    return impl_->settings;
}

}  // namespace mig
