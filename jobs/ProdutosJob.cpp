// The products job: a product record and its tax row per stock item.
#include "jobs/JobList.h"

namespace mig {

namespace {

constexpr const char* kCountSql[] = {"SELECT count(*) as TOTAL FROM CADASTRO_ESTOQUE"};
// Takes every column in table order, without a WHERE, just as the count does, so TOTAL matches the
// rows read as long as the table does not change in between.
constexpr const char* kSql[] = {"SELECT * FROM CADASTRO_ESTOQUE"};

using K = SourceKind;
// The mappings identify a product by BARRAS; CODIGO is declared here but neither of them reads it.
// The same holds for columns such as IPI and ICMS_REDUCAO, whose values do not reach the legacy
// tables.
constexpr SourceFieldDecl kSourceFields[] = {
    {"CODIGO", K::Integer, 0},
    {"BARRAS", K::Text, 14},
    {"PADRAO_BARRAS", K::Text, 15},
    {"NOME", K::Text, 75},
    {"DESCRICAO", K::Text, 75},
    {"UND_V", K::FixedText, 3},
    {"UND_C", K::FixedText, 3},
    {"FATOR", K::Text, 10},
    {"GRUPO", K::Integer, 0},
    {"USA_GRADE", K::FixedText, 3},
    {"QTD_ESTOQUE", K::Numeric, 0},
    {"QTD_CONSIGNACAO", K::Numeric, 0},
    {"QTD_PEDIDO", K::Numeric, 0},
    {"QTD_OS", K::Numeric, 0},
    {"QTD_COMANDA", K::Numeric, 0},
    {"QTD_MINIMO", K::Numeric, 0},
    {"QTD_MAXIMO", K::Numeric, 0},
    {"PRECO_CUSTO", K::Numeric, 0},
    {"PRECO_CONSUMIDOR", K::Numeric, 0},
    {"PRECO_REVENDA", K::Numeric, 0},
    {"PRECO_PRAZO_CONS", K::Numeric, 0},
    {"PRECO_PRAZO_REV", K::Numeric, 0},
    {"USA_INDICE", K::FixedText, 3},
    {"ATIVO", K::FixedText, 3},
    {"SELECIONA", K::Smallint, 0},
    {"TIPO", K::FixedText, 10},
    {"USA_UF", K::FixedText, 3},
    {"LOCALIZACAO", K::Text, 50},
    {"TABELA_PRECO", K::Text, 55},
    {"NCM", K::Text, 10},
    {"TRIBUTACAO", K::Text, 25},
    {"ST", K::FixedText, 3},
    {"CF", K::Text, 10},
    {"IPI", K::Numeric, 0},
    {"ICMS_REDUCAO", K::Numeric, 0},
    {"ICMS_SUBSTITUICAO", K::Numeric, 0},
    {"ICMS", K::Numeric, 0},
};

using L = LegacyKind;
// NOME holds 60 bytes, while the joined source name can reach 75 + 1 + 75 = 151. CODIGO has room
// to spare, with 20 bytes for a BARRAS of at most 14.
constexpr LegacyFieldDecl kProdutoFields[] = {
    {"CODIGO", L::Text, 20},        {"GRUPO", L::Text, 6},         {"FORNECEDOR", L::Text, 6},
    {"NOME", L::Text, 60},          {"REFERENCIA", L::Text, 15},   {"UNIDADE", L::Text, 3},
    {"REF_TECNICA", L::Memo, 1},    {"SALDO_INI", L::Float, 0},    {"SALDO_ATU", L::Float, 0},
    {"EST_MINIMO", L::Float, 0},    {"ULTM_COMPRA", L::Date, 0},   {"ULTM_VENDA", L::Date, 0},
    {"PRECO_CUST", L::Float, 0},    {"CUSTO_MINI", L::Float, 0},   {"PRECO_VEND", L::Float, 0},
    {"PRECO_VEND2", L::Float, 0},   {"PRECO_VEND3", L::Float, 0},  {"MESES_GRNT", L::Text, 10},
    {"PERC_COMIS", L::Float, 0},    {"LOCALIZACAO", L::Text, 50},  {"PESO_BRUTO", L::Float, 0},
    {"PESO_LIQUI", L::Float, 0},    {"MARGEM_LUCRO", L::Float, 0}, {"COD_FORN", L::Text, 20},
    {"PRODUTO", L::Text, 20},       {"CAIXAO", L::Float, 0},       {"ATIVO", L::Text, 10},
    {"DESC_MAXIMO", L::Float, 0},   {"PRECO_VEND4", L::Float, 0},  {"CUSTO_MEDIO", L::Float, 0},
    {"CUSTO_REAL", L::Float, 0},    {"INSIDE", L::Text, 10},       {"NCM", L::Text, 20},
    {"MARCA", L::Text, 40},         {"TIPO_PROD", L::Float, 0},    {"QT_PADRAO", L::Float, 0},
    {"LISTA", L::Text, 10},         {"PMC", L::Float, 0},          {"MVA", L::Float, 0},
    {"TIPO_MED", L::Text, 20},      {"COMPOSICAO", L::Text, 40},   {"NOME_COMERCIAL", L::Text, 40},
    {"LABORATORIO", L::Text, 40},   {"MVA_RS", L::Float, 0},       {"PROMOCAO_INICIO", L::Date, 0},
    {"PROMOCAO_FINAL", L::Date, 0}, {"QUAL_PRECO", L::Float, 0},   {"FC", L::Float, 0},
    {"TIPO_SERV", L::Float, 0},     {"ST_SERV", L::Text, 10},
};

// TRIBUTO holds 21 bytes. The long tax substitution text of the source has 23 and would not fit,
// while the short form tributoFor puts in its place has 17.
constexpr LegacyFieldDecl kTribFields[] = {
    {"COD_PROD", L::Text, 20},  {"UF", L::Text, 2},        {"PERC_ICM", L::Float, 0},
    {"PERC_ICM1", L::Float, 0}, {"REDU_ICM", L::Float, 0}, {"COD_STRIB", L::Text, 3},
    {"CLASS_IPI", L::Text, 12}, {"PERC_IPI", L::Float, 0}, {"CLAS_FISC", L::Text, 2},
    {"OBSERVAC", L::Text, 50},  {"TRIBUTO", L::Text, 21},
};

// NOME joins two columns: "Arroz " and "tipo 1" become "ARROZ TIPO 1", and an empty DESCRICAO
// still leaves the joining blank at the end. GRUPO 12 becomes 000012, the form the groups job
// writes as its key. SALDO_ATU and SALDO_INI both take QTD_ESTOQUE, so the opening and current
// balances start out equal.
constexpr MappingStep kProdutoSteps[] = {
    {"CODIGO", Rule::TrimmedText, "BARRAS"},
    {"GRUPO", Rule::GroupCode, "GRUPO"},
    {"NOME", Rule::NameJoin, "NOME", "DESCRICAO"},
    {"UNIDADE", Rule::Text, "UND_V"},
    {"FORNECEDOR", Rule::Fixed, "000001"},
    {"SALDO_ATU", Rule::Float, "QTD_ESTOQUE"},
    {"SALDO_INI", Rule::Float, "QTD_ESTOQUE"},
    {"EST_MINIMO", Rule::Float, "QTD_MINIMO"},
    {"PRECO_CUST", Rule::Float, "PRECO_CUSTO"},
    {"PRECO_VEND", Rule::Float, "PRECO_CONSUMIDOR"},
    {"ATIVO", Rule::Fixed, "Ativo"},
};

// COD_PROD must use the same rule and source column as CODIGO in kProdutoSteps, since that shared
// text is what ties the tax row to its product. UF is RS for each product, and both ICM
// percentages come from the one ICMS column. A TRIBUTACAO of "Normal" is written as "Tributado"; a
// text that is neither known literal goes through unchanged.
constexpr MappingStep kTribSteps[] = {
    {"COD_PROD", Rule::TrimmedText, "BARRAS"}, {"UF", Rule::Fixed, "RS"},
    {"PERC_ICM", Rule::Float, "ICMS"},         {"PERC_ICM1", Rule::Float, "ICMS"},
    {"COD_STRIB", Rule::Text, "ST"},           {"TRIBUTO", Rule::Tributo, "TRIBUTACAO"},
};

constexpr QueryDecl kQuery{"PRODUTO", kSql, kSourceFields};
// The whole product layout.
constexpr TableDecl kProdutoTable{"S_PRODUTO", "AUTOMACAO", "Acadprod.DB", kProdutoFields};
constexpr TableDecl kTribTable{"S_TRIB", "AUTOMACAO", "Aprdtrib.DB", kTribFields};
// The order matters: the walk writes the first entry's record and opens the second table only
// after that record is posted. Swapping the entries would write the tax row ahead of its product.
constexpr TableWrite kWrites[] = {{&kProdutoTable, kProdutoSteps}, {&kTribTable, kTribSteps}};

}  // namespace

// CopyWithSecondRecord needs two entries in tables, the product and its tax row; each stock item
// yields one record in both.
const Job kProdutosJob{
    .id = JobId::Produtos,
    .cliName = "produtos",
    .caption = "PRODUTOS",
    .button = "Button6",
    .gauge = "Gauge6",
    .walk = Walk::CopyWithSecondRecord,
    .countSql = kCountSql,
    .source = &kQuery,
    .tables = kWrites,
};

}  // namespace mig
