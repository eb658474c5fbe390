// The bare fetch: what nothing can beat when a job reads its source. Attaches to a database in
// this process (embedded engine), or through a server for host:path (the password from
// ISC_PASSWORD), runs the job's own source statement and fetches every row through the client
// library's message buffer, touching every column, with no conversion.
//   bare_fetch DATABASE JOB     fetch (JOB: grupos vendedor clientes fornecedores tipo produtos
//                               atualiza); prints "rows=N columns=C seconds=S" (S: prepare,
//                               execute and fetch; not the attach)
//   bare_fetch --sql JOB        prints the job's statement (for isql-fb)
#include <firebird/Interface.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "jobs/JobList.h"
#include "source/FirebirdLibrary.h"

using namespace Firebird;

namespace {

// The statement the job runs, its lines joined as the source query joins them.
std::string jobStatement(const std::string& job) {
    std::span<const char* const> lines;
    for (const mig::Job* decl : mig::jobList())
        if (job == decl->cliName) lines = decl->source ? decl->source->sql : decl->rowSql;
    std::string sql;
    for (const char* line : lines) sql += std::string(line) + "\n";
    return sql;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATABASE JOB | --sql JOB\n", argv[0]);
        return 2;
    }
    const std::string sql = jobStatement(argv[2]);
    if (sql.empty()) {
        std::fprintf(stderr, "bare_fetch: unknown job '%s'\n", argv[2]);
        return 2;
    }
    if (std::strcmp(argv[1], "--sql") == 0) {
        std::fputs(sql.c_str(), stdout);
        return 0;
    }
    IMaster* master = fb_get_master_interface();
    ThrowStatusWrapper st(master->getStatus());
    IUtil* util = master->getUtilInterface();
    try {
        IXpbBuilder* dpb = util->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
        if (mig::isLocalDatabasePath(argv[1])) {
            // The same engine settings as the jobs' connection (the page cache among them).
            dpb->insertString(&st, isc_dpb_config, mig::kEmbeddedAttachConfig);
        } else if (const char* password = std::getenv("ISC_PASSWORD")) {
            dpb->insertString(&st, isc_dpb_password, password);  // a server checks it
        }
        IProvider* provider = master->getDispatcher();
        IAttachment* att =
            provider->attachDatabase(&st, argv[1], dpb->getBufferLength(&st), dpb->getBuffer(&st));
        dpb->dispose();
        const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_nowait,
                                     isc_tpb_read_committed, isc_tpb_rec_version};
        ITransaction* tra = att->startTransaction(&st, sizeof tpb, tpb);

        const auto start = std::chrono::steady_clock::now();
        IStatement* stmt =
            att->prepare(&st, tra, 0, sql.c_str(), 3, IStatement::PREPARE_PREFETCH_METADATA);
        IMessageMetadata* meta = stmt->getOutputMetadata(&st);
        const unsigned columns = meta->getCount(&st);
        struct Column {
            unsigned offset, nullOffset, length, type;
        };
        std::vector<Column> cols(columns);
        for (unsigned i = 0; i < columns; ++i)
            cols[i] = {meta->getOffset(&st, i), meta->getNullOffset(&st, i),
                       meta->getLength(&st, i), meta->getType(&st, i) & ~1u};
        std::vector<unsigned char> buffer(meta->getMessageLength(&st));
        IResultSet* rs = stmt->openCursor(&st, tra, nullptr, nullptr, meta, 0);

        long long rows = 0;
        std::uint64_t touched = 0;  // keeps the reads from being optimised away
        while (rs->fetchNext(&st, buffer.data()) == IStatus::RESULT_OK) {
            for (const Column& c : cols) {
                std::int16_t isNull;
                std::memcpy(&isNull, buffer.data() + c.nullOffset, sizeof isNull);
                if (isNull) continue;
                const unsigned char* v = buffer.data() + c.offset;
                if (c.type == SQL_VARYING) {
                    std::uint16_t len;
                    std::memcpy(&len, v, sizeof len);
                    touched += len + (len ? v[2 + len - 1] : 0);
                } else {
                    touched += v[0] + v[c.length - 1];
                }
            }
            ++rows;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rs->close(&st);
        meta->release();
        stmt->free(&st);
        tra->commit(&st);
        att->detach(&st);
        std::printf("rows=%lld columns=%u seconds=%.4f touched=%llu\n", rows, columns, seconds,
                    static_cast<unsigned long long>(touched));
    } catch (const FbException& e) {
        char text[1024];
        util->formatStatus(text, sizeof text, e.getStatus());
        std::fprintf(stderr, "bare_fetch: %s\n", text);
        return 1;
    }
    return 0;
}
