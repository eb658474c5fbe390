// The clients job: clients joined with their address and additional-data rows.
#include "jobs/JobList.h"

namespace mig {

namespace {

// Repeats the joins of kSql, so that TOTAL counts joined rows and not clients: a client with two
// address rows counts as two. A change to the joins in one statement must be made in the other, or
// the total no longer matches the rows.
constexpr const char* kCountSql[] = {
    "select count(*) as TOTAL  from clientes c",
    "left join cli_enderecos e on  ( e.codigo = c.codigo)",
    "left join cli_adicionais a on  ( a.codigo = c.codigo)",
};

// The left joins keep a client that has no address or additional row; its columns from those
// tables then come back null. The three stars give several columns the same name, which the field
// list below has to tell apart.
constexpr const char* kSql[] = {
    "select c. *, e.*, a.*  from clientes c",
    "left join cli_enderecos e on  ( e.codigo = c.codigo)",
    "left join cli_adicionais a on  ( a.codigo = c.codigo)",
};

using K = SourceKind;
// Follows the order of the stars: clients, then addresses from CODIGO_1 on, then additional data
// from CODIGO_2 on. A column name that comes back a second or third time carries the suffix _1 or
// _2, so CODIGO is the client's own and UF_1 belongs to the address. Size is given for the text
// kinds and is 0 for the others. A step in kSteps can only draw on names that the query returns.
constexpr SourceFieldDecl kSourceFields[] = {
    {"CODIGO", K::Integer, 0},
    {"NOME", K::Text, 75},
    {"FANTASIA", K::Text, 75},
    {"CONTATO", K::Text, 75},
    {"CNPJ", K::Text, 19},
    {"CPF", K::Text, 14},
    {"IE", K::Text, 19},
    {"RG", K::Text, 14},
    {"UF", K::FixedText, 2},
    {"TELEFONE", K::Text, 14},
    {"FAX", K::Text, 14},
    {"CELULAR", K::Text, 14},
    {"FIS_JUR", K::FixedText, 1},
    {"TIPO", K::FixedText, 1},
    {"VENDEDOR", K::Integer, 0},
    {"LIMITE_CREDITO", K::Numeric, 0},
    {"COD_CONVENIO", K::Integer, 0},
    {"CONVENIO", K::Smallint, 0},
    {"DIA_ACERTO", K::Smallint, 0},
    {"PER_CONVENIO", K::Numeric, 0},
    {"A_RECEBER", K::Numeric, 0},
    {"CONCEDER_CREDITO", K::Smallint, 0},
    {"ATRASADO", K::Numeric, 0},
    {"RECEBIDO", K::Numeric, 0},
    {"OBSERVACOES", K::Memo, 0},
    {"ATIVO", K::Smallint, 0},
    {"OPERADOR", K::Integer, 0},
    {"COD_TABELA_PRECO", K::Integer, 0},
    {"FOTO", K::Blob, 0},
    {"SUFRAMA", K::Text, 9},
    {"USA_DESCONTO_SUFRAMA", K::Smallint, 0},
    {"CODIGO_1", K::Integer, 0},
    {"ENDERECO", K::Text, 100},
    {"COMPLEMENTO", K::Text, 50},
    {"BAIRRO", K::Text, 50},
    {"CEP", K::Text, 9},
    {"CIDADE", K::Text, 50},
    {"UF_1", K::FixedText, 2},
    {"ENDERECO_ENT", K::Text, 100},
    {"COMPLEMENTO_ENT", K::Text, 50},
    {"BAIRRO_ENT", K::Text, 50},
    {"CEP_ENT", K::Text, 9},
    {"CIDADE_ENT", K::Text, 50},
    {"UF_ENT", K::FixedText, 2},
    {"NUMERO", K::Text, 10},
    {"NUMERO_ENT", K::Text, 10},
    {"PAIS", K::Text, 50},
    {"ENDERECO_COB", K::Text, 100},
    {"NUMERO_COB", K::Text, 10},
    {"COMPLEMENTO_COB", K::Text, 50},
    {"BAIRRO_COB", K::Text, 50},
    {"CEP_COB", K::Text, 9},
    {"CIDADE_COB", K::Text, 50},
    {"UF_COB", K::FixedText, 2},
    {"CODIGO_2", K::Integer, 0},
    {"EMAIL", K::Text, 50},
    {"SITE", K::Text, 50},
    {"ULTIMA_VENDA", K::Date, 0},
    {"NASCIMENTO", K::Date, 0},
    {"NOME_PAI", K::Text, 75},
    {"NOME_MAE", K::Text, 75},
    {"DATA_CADASTRO", K::Date, 0},
    {"APELIDO", K::Text, 50},
    {"PROFISSAO", K::Text, 50},
    {"TELEFONE_RECADO", K::Text, 14},
    {"CONJUGE", K::Text, 75},
    {"NATURALIDADE", K::Text, 50},
    {"DOC_UF", K::Text, 2},
    {"DOC_EXPEDIDOR", K::Text, 10},
};

using L = LegacyKind;
// The layout of the legacy table, including many fields that no step below fills. NUM_DEPEND gives
// its own object name because the usual one, component plus field, would be S_CLIENTENUM_DEPEND
// without the prefix. Several widths are smaller than in the source: NOME is 50 here and 75 there.
// CGC at 18, CPF at 14 and CEP at 9 are just as wide as the punctuated forms that FormataCpfCnpj
// and FormataCep build.
constexpr LegacyFieldDecl kLegacyFields[] = {
    {"CODIGO", L::Text, 6},       {"NOME", L::Text, 50},
    {"ENDERECO", L::Text, 40},    {"BAIRRO", L::Text, 20},
    {"CIDADE", L::Text, 35},      {"UF", L::Text, 2},
    {"CEP", L::Text, 9},          {"CX_POSTAL", L::Text, 5},
    {"FONE", L::Text, 30},        {"FAX", L::Text, 30},
    {"CONTATO", L::Text, 30},     {"CGC", L::Text, 18},
    {"INSCRICAO", L::Text, 15},   {"PRACA", L::Text, 6},
    {"DATA_FICHA", L::Text, 10},  {"CI", L::Text, 10},
    {"CPF", L::Text, 14},         {"TIT_ELEITOR", L::Text, 12},
    {"DATA_NASC", L::Text, 10},   {"SEXO", L::Text, 10},
    {"EST_CIVIL", L::Text, 10},   {"NATURAL", L::Text, 20},
    {"FILIACAO", L::Text, 60},    {"NUM_DEPEND", L::Integer, 0, "intgrfldS_CLIENTENUM_DEPEND"},
    {"CONJUGE", L::Text, 40},     {"NASC_CONJ", L::Text, 10},
    {"ALUGUEL", L::Text, 3},      {"VAL_ALUGUEL", L::Float, 0},
    {"TEMP_RESID", L::Text, 20},  {"EMPRESA", L::Text, 50},
    {"FONE_EMPR", L::Text, 30},   {"ADMISSAO", L::Text, 10},
    {"CEP_EMPR", L::Text, 9},     {"CIDA_EMPR", L::Text, 35},
    {"UF_EMPR", L::Text, 2},      {"FUNCAO", L::Text, 20},
    {"EMPR_ANT", L::Text, 40},    {"TEMP_SERV", L::Text, 15},
    {"REF_COML", L::Text, 50},    {"REF_BANC", L::Text, 50},
    {"CONS_SPC", L::Text, 10},    {"OBS_SPC", L::Text, 40},
    {"TIPO_ATIV", L::Text, 6},    {"OBS_GERAL", L::Memo, 1},
    {"VENDEDOR", L::Text, 6},     {"COBR_ENDER", L::Text, 40},
    {"COBR_BAIRR", L::Text, 20},  {"COBR_CIDAD", L::Text, 35},
    {"COBR_UF", L::Text, 2},      {"COBR_CEP", L::Text, 9},
    {"ICM_IPI", L::Logical, 0},   {"COMPLEMENTO", L::Text, 30},
    {"AVALISTA", L::Text, 6},     {"CELULAR", L::Text, 20},
    {"EMAIL", L::Text, 60},       {"AVALISTA1", L::Text, 6},
    {"TPAGTO", L::Text, 6},       {"INDTPAGTO", L::Text, 1},
    {"COBR_FONE", L::Text, 20},   {"FANTASIA", L::Text, 30},
    {"Tabela", L::Text, 2},       {"Venda", L::Text, 1},
    {"Troca", L::Text, 1},        {"AVALISTA2", L::Text, 6},
    {"RESPONSAVEL", L::Text, 40}, {"CPF_RESP", L::Text, 20},
    {"CI_RESP", L::Text, 20},     {"ATIVO", L::Text, 1},
    {"PAIS", L::Text, 50},
};

// Each step names the legacy field, the rule, and then the source column. With Rule::Fixed the
// third entry is the value itself, so VENDEDOR gets 000001 for each client although the source has
// a VENDEDOR column; the value fills the 6 characters of its field. FILIACAO is built from two
// columns, mother before father, and their order matters. The two dates go through DateText
// because their legacy fields are text of 10 characters, not dates.
constexpr MappingStep kSteps[] = {
    {"CODIGO", Rule::Code, "CODIGO"},
    {"FANTASIA", Rule::Text, "FANTASIA"},
    {"NOME", Rule::Text, "NOME"},
    {"ENDERECO", Rule::Text, "ENDERECO"},
    {"BAIRRO", Rule::Text, "BAIRRO"},
    {"CIDADE", Rule::Text, "CIDADE"},
    {"UF", Rule::Text, "UF"},
    {"CEP", Rule::Cep, "CEP"},
    {"FONE", Rule::Text, "TELEFONE"},
    {"FAX", Rule::Text, "FAX"},
    {"CONTATO", Rule::Text, "CONTATO"},
    {"CGC", Rule::Document, "CNPJ"},
    {"CPF", Rule::Document, "CPF"},
    {"INSCRICAO", Rule::Text, "IE"},
    {"CELULAR", Rule::Text, "CELULAR"},
    {"CI", Rule::Text, "RG"},
    {"DATA_NASC", Rule::DateText, "NASCIMENTO"},
    {"DATA_FICHA", Rule::DateText, "DATA_CADASTRO"},
    {"FILIACAO", Rule::Filiation, "NOME_MAE", "NOME_PAI"},
    {"CONJUGE", Rule::Text, "CONJUGE"},
    {"PRACA", Rule::Fixed, "000001"},
    {"VENDEDOR", Rule::Fixed, "000001"},
    {"TIPO_ATIV", Rule::Fixed, "000001"},
    {"ATIVO", Rule::Fixed, "A"},
};

// The declarations hold spans over the arrays above and own nothing; the arrays live as long as
// the program, so the job can refer to them at any time.
constexpr QueryDecl kQuery{"CLIENTES", kSql, kSourceFields};
constexpr TableDecl kTable{"S_CLIENTE", "AUTOMACAO", "Acadclie.DB", kLegacyFields};
constexpr TableWrite kWrites[] = {{&kTable, kSteps}};

}  // namespace

// The values are given by position and must keep the order of Job's members. The empty braces
// stand in the place of rowSql, because the rows come from kQuery; kAtualizaJob does the reverse,
// with a null source and its own rowSql. No key is given, as this job copies rows and does not
// look up existing ones.
const Job kClientesJob{JobId::Clientes, "clientes", "CLIENTES", "Button3", "Gauge3",
                       Walk::CopyRows,  kCountSql,  &kQuery,    {},        kWrites};

}  // namespace mig
