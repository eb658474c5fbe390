// Fetch speed of the source layer: walks the clients join (the clients job's statement) and
// reads every field as text, as a job that reads everything would.
//   scripts/make-source-db.sh /tmp/bench.fdb 100000
//   build/bench/source_fetch /tmp/bench.fdb [runs]
// Compare with isql-fb fetching the same statement:
//   printf 'select c. *, e.*, a.*  from clientes c\nleft join cli_enderecos e on  ( e.codigo =
//   c.codigo)\nleft join cli_adicionais a on  ( a.codigo = c.codigo);\n' > /tmp/clients.sql time
//   isql-fb -q -i /tmp/clients.sql /tmp/bench.fdb > /dev/null
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "source/SourceQuery.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s DATABASE [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc == 3 ? std::atoi(argv[2]) : 3;
    try {
        mig::ConnectionParams params;
        params.database = argv[1];
        params.userName = "SYSDBA";
        params.roleName.clear();
        mig::SqlConnection connection(params, mig::Regional{});
        const auto t0 = std::chrono::steady_clock::now();
        connection.open();
        const auto t1 = std::chrono::steady_clock::now();
        std::printf("attach: %.3f s\n", std::chrono::duration<double>(t1 - t0).count());

        mig::SqlQuery query(connection, "CLIENTES");
        query.addSql("select c. *, e.*, a.*  from clientes c");
        query.addSql("left join cli_enderecos e on  ( e.codigo = c.codigo)");
        query.addSql("left join cli_adicionais a on  ( a.codigo = c.codigo)");
        for (int run = 0; run < runs; ++run) {
            query.close();
            const auto start = std::chrono::steady_clock::now();
            query.open();
            const std::size_t fields = query.fieldCount();
            long long rows = 0;
            std::size_t bytes = 0;
            for (; !query.eof(); query.next()) {
                for (std::size_t i = 0; i < fields; ++i) bytes += query.field(i).asString().size();
                ++rows;
            }
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("run %d: %lld rows x %zu fields, %zu bytes of text, %.3f s, %.0f rows/s\n",
                        run + 1, rows, fields, bytes, s, static_cast<double>(rows) / s);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
