#include "run/Session.h"

#include <memory>
#include <stdexcept>

#include "legacy/LegacyTable.h"
#include "source/SourceQuery.h"
#include "paradox/Journal.h"
#include "paradox/Table.h"
#include "jobs/ClientesJob.h"
#include "jobs/CodeTableJobs.h"
#include "jobs/Formatting.h"
#include "jobs/FornecedoresJob.h"
#include "jobs/MappingPlan.h"
#include "jobs/ProdutosJob.h"
#include "run/ConversionRun.h"

namespace mig {

const std::array<JobInfo, 7>& allJobs() {
    static const std::array<JobInfo, 7> jobs{{
        {JobId::Grupos, "grupos", "GRUPOS"},
        {JobId::Vendedor, "vendedor", "VENDEDOR"},
        {JobId::Clientes, "clientes", "CLIENTES"},
        {JobId::Fornecedores, "fornecedores", "FORNECEDORES"},
        {JobId::Tipo, "tipo", "TIPO DE PAGAMENTO"},
        {JobId::Produtos, "produtos", "PRODUTOS"},
        {JobId::Atualiza, "atualiza", "ATUALIZA PRODUTOS"},
    }};
    return jobs;
}

namespace {

Aliases aliasesFrom(const Settings& settings) {
    Aliases aliases;
    aliases.set("AUTOMACAO", settings.aliasAutomacao);
    aliases.set("AUTOMAC", settings.aliasAutomac);
    return aliases;
}

}  // namespace

// The components the window owns: created closed, opened by the jobs, left open between runs.
struct Session::Impl {
    explicit Impl(Settings s)
        : settings(std::move(s)),
          aliases(aliasesFrom(settings)),
          connection(settings.connection, settings.regional),
          manutencao(connection, "MANUTENCAO"),
          grupos(connection, kGruposQuery.component),
          vendedor(connection, kVendedorQuery.component),
          tipo(connection, kTipoQuery.component),
          clientes(connection, kClientesQuery.component),
          fornecedores(connection, kFornecedoresQuery.component),
          produto(connection, kProdutoQuery.component),
          sGrupo(aliases, kGrupoTable.component, kGrupoTable.alias, kGrupoTable.fileName),
          sVendedor(aliases, kVendedorTable.component, kVendedorTable.alias,
                    kVendedorTable.fileName),
          sTipo(aliases, kTipoTable.component, kTipoTable.alias, kTipoTable.fileName),
          sCliente(aliases, kClienteTable.component, kClienteTable.alias, kClienteTable.fileName),
          sFornecedor(aliases, kFornecedorTable.component, kFornecedorTable.alias,
                      kFornecedorTable.fileName),
          sProduto(aliases, kProdutoTable.component, kProdutoTable.alias, kProdutoTable.fileName),
          sTrib(aliases, kTribTable.component, kTribTable.alias, kTribTable.fileName),
          sProdutos(aliases, kProdutosTable.component, kProdutosTable.alias,
                    kProdutosTable.fileName) {
        applyQueryDecl(grupos, kGruposQuery);
        applyQueryDecl(vendedor, kVendedorQuery);
        applyQueryDecl(tipo, kTipoQuery);
        applyQueryDecl(clientes, kClientesQuery);
        applyQueryDecl(fornecedores, kFornecedoresQuery);
        applyQueryDecl(produto, kProdutoQuery);
        applyTableDecl(sGrupo, kGrupoTable);
        applyTableDecl(sVendedor, kVendedorTable);
        applyTableDecl(sTipo, kTipoTable);
        applyTableDecl(sCliente, kClienteTable);
        applyTableDecl(sFornecedor, kFornecedorTable);
        applyTableDecl(sProduto, kProdutoTable);
        applyTableDecl(sTrib, kTribTable);
        applyTableDecl(sProdutos, kProdutosTable);
    }

    RunSummary run(JobId job, Progress& progress, MessagePump& pump) {
        ConversionRun r{manutencao, progress, pump};
        const Regional& regional = settings.regional;
        switch (job) {
            case JobId::Grupos: {
                PlannedMapping mapping(sGrupo, kGruposMapping, regional);
                return r.copyRows(kGruposCount, grupos, sGrupo, mapping);
            }
            case JobId::Vendedor: {
                PlannedMapping mapping(sVendedor, kVendedorMapping, regional);
                return r.copyRows(kVendedorCount, vendedor, sVendedor, mapping);
            }
            case JobId::Clientes: {
                PlannedMapping mapping(sCliente, kClientesMapping, regional);
                return r.copyRows(kClientesCount, clientes, sCliente, mapping);
            }
            case JobId::Fornecedores: {
                PlannedMapping mapping(sFornecedor, kFornecedoresMapping, regional);
                return r.copyRows(kFornecedoresCount, fornecedores, sFornecedor, mapping);
            }
            case JobId::Tipo: {
                PlannedMapping mapping(sTipo, kTipoMapping, regional);
                return r.copyRows(kTipoCount, tipo, sTipo, mapping);
            }
            case JobId::Produtos: {
                PlannedMapping product(sProduto, kProdutoMapping, regional);
                PlannedMapping tax(sTrib, kTribMapping, regional);
                return r.copyProducts(kProdutosCount, produto, sProduto, product, sTrib, tax);
            }
            case JobId::Atualiza:
                return r.updateProducts(kAtualizaCount, kAtualizaRows, sProdutos, regional);
        }
        throw std::logic_error("unknown job");
    }

    Settings settings;
    Aliases aliases;
    SqlConnection connection;
    SqlQuery manutencao, grupos, vendedor, tipo, clientes, fornecedores, produto;
    LegacyTable sGrupo, sVendedor, sTipo, sCliente, sFornecedor, sProduto, sTrib, sProdutos;
    bool running = false;
};

Session::Session(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

Session::~Session() = default;

void Session::connect() { impl_->connection.open(); }

RunSummary Session::runJob(JobId job, Progress& progress, MessagePump& pump) {
    if (impl_->running) throw DataError("Another job is still running; wait until it ends");
    impl_->running = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{impl_->running};
    const SafetySettings& safety = impl_->settings.safety;
    pdx::configureSafety({safety.flushEveryPost ? pdx::Durability::PerPost : pdx::Durability::PerRun,
                          safety.backup, safety.backupFolder});
    RunSummary summary;
    try {
        summary = impl_->run(job, progress, pump);
    } catch (...) {
        try {
            pdx::flushAll();  // what was posted before the error stays posted
        } catch (const pdx::EngineError&) {
            // the run's own error says more
        }
        throw;
    }
    // The run's posts are on the disk before the run reports success.
    try {
        pdx::flushAll();
    } catch (const pdx::EngineError& e) {
        throw DataError(e.what());
    }
    return summary;
}

bool Session::running() const { return impl_->running; }

const Settings& Session::settings() const { return impl_->settings; }

}  // namespace mig
