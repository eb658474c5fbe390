// The legacy tables as the jobs use them, on real Paradox tables made in a temporary folder and
// read back with pxlib and the engine's checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/Messages.h"
#include "legacy/LegacyTable.h"
#include "paradox/Table.h"
#include "source/SourceQuery.h"
#include "tests/support/Pxlib.h"
#include "tests/support/TempDir.h"

namespace {

using mig::DataError;
using mig::LegacyKind;
using mig::LegacyTable;
using mig::test::PxValue;
using State = LegacyTable::State;

// Day 0 of a TDateTime as the day number a table stores. Expected dates are this plus the whole
// days, so 45000.75 becomes kDayZero + 45000.
constexpr std::int32_t kDayZero = mig::kDayZeroOrdinal;

// ACADPROD.DB: keyed on CODIGO, with a field of each kind the jobs write.
std::vector<pdx::FieldDef> productFields() {
    // Tests pick columns by position in the records read back: 1 is DESCRICAO, 2 PRECO, 3 QTD, 4
    // ESTQ, 5 ULTM_VENDA and 6 OBS. A new field belongs at the end, or those indexes shift. CODIGO
    // has to stay first because the key is taken from the front.
    return {{"CODIGO", pdx::FieldType::Alpha, 6},      {"DESCRICAO", pdx::FieldType::Alpha, 40},
            {"PRECO", pdx::FieldType::Number, 8},      {"QTD", pdx::FieldType::Long, 4},
            {"ESTQ", pdx::FieldType::Short, 2},        {"ULTM_VENDA", pdx::FieldType::Date, 4},
            {"OBS", pdx::FieldType::Memo, 11},         {"ATIVO", pdx::FieldType::Logical, 1},
            {"VALOR", pdx::FieldType::Money, 8},       {"SEQ", pdx::FieldType::AutoInc, 4},
            {"ALTERADO", pdx::FieldType::Timestamp, 8}};
}

// Gives each test a folder of its own, reached through the alias AUTOMACAO, with helpers that
// create a table, open components on it and read the file back by another route. Components are
// locals of the test body, so they are gone before the folder and the aliases are.
class LegacyTableTest : public testing::Test {
  protected:
    // The members dir and aliases are declared at the end of the class, but they are initialised
    // before this body runs.
    LegacyTableTest() { aliases.set("AUTOMACAO", dir.path()); }

    // The first keyFields fields form the key: CODIGO in the products table, ID in TEXTOS.DB. The
    // full path is returned because the read-back helpers take the file itself and not an alias.
    std::filesystem::path create(const std::string& file, std::vector<pdx::FieldDef> fields,
                                 int keyFields = 1) {
        pdx::CreateSpec shape;
        shape.fields = std::move(fields);
        shape.keyFieldCount = keyFields;
        const auto path = dir / file;
        pdx::Table::create(path, shape);
        return path;
    }

    // S_PRODUTO with the persistent fields most tests use.
    std::unique_ptr<LegacyTable> products(const std::string& fileName = "Acadprod.DB") {
        // Comes back closed, so a test can still declare more fields or expect the opening to
        // fail. ATIVO, VALOR, SEQ and ALTERADO are left undeclared: a component may bind part of a
        // table's fields.
        auto t = std::make_unique<LegacyTable>(aliases, "S_PRODUTO", "AUTOMACAO", fileName);
        t->declareField("CODIGO", LegacyKind::Text, 6);
        t->declareField("DESCRICAO", LegacyKind::Text, 40);
        t->declareField("PRECO", LegacyKind::Float);
        t->declareField("QTD", LegacyKind::Integer);
        t->declareField("ESTQ", LegacyKind::Smallint);
        t->declareField("ULTM_VENDA", LegacyKind::Date);
        t->declareField("OBS", LegacyKind::Memo, 1);
        return t;
    }

    // A second component (S_PRODUTOS) on the same products file, with two of its fields.
    std::unique_ptr<LegacyTable> secondComponent(const char* alias, const std::string& fileName) {
        // The alias is a parameter so that a test can reach the same folder under a second name.
        // With two fields bound, an edit made here must leave the other columns of the record as
        // they are.
        auto t = std::make_unique<LegacyTable>(aliases, "S_PRODUTOS", alias, fileName);
        t->declareField("CODIGO", LegacyKind::Text, 6);
        t->declareField("DESCRICAO", LegacyKind::Text, 40);
        return t;
    }

    // Products 000001 to 000199, "OUTRO": enough to split blocks, so that records move.
    void addOtherProducts(LegacyTable& t) {
        // These codes sort before 000500, so adding them pushes that record along in key order.
        // There are 199 of them, a number the record count in the sharing test relies on.
        for (int i = 1; i < 200; ++i) {
            char code[8];
            std::snprintf(code, sizeof code, "%06d", i);
            addProduct(t, code, "OUTRO");
        }
    }

    // A key that is already there makes post() throw and leaves the record pending, so the
    // component must be cancelled before it can be used again.
    void addProduct(LegacyTable& t, const std::string& code, const std::string& name) {
        t.insert();
        t.fieldByName("CODIGO").setAsString(code);
        t.fieldByName("DESCRICAO").setAsString(name);
        t.post();
    }

    // The engine's checker looks at the structure first, then pxlib, a separate reader, supplies
    // the values, so an error shared by the engine's writer and reader would not hide. Several
    // tests call this with their component still open: a posted record must be in the file by the
    // time post() returns.
    mig::test::PxTable readBack(const std::filesystem::path& file) {
        const pdx::CheckReport report = pdx::checkTable(file);
        std::string problems;
        for (const auto& p : report.problems) problems += "\n  " + p;
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(report.ok()) << problems;
        return mig::test::readWithPxlib(file, mig::test::PxText::Windows1252);
    }

    // The order is that of the file, which is key order for these tables, not the order of
    // insertion: adding 000005, 000003 and 000004 gives 000003, 000004, 000005.
    std::vector<std::string> codes(const std::filesystem::path& file) {
        const auto table = readBack(file);
        const int field = table.fieldIndex("CODIGO");
        std::vector<std::string> out;
        for (const auto& record : table.records)
            out.push_back(record[static_cast<std::size_t>(field)].text);
        return out;
    }

    mig::test::TempDir dir{"legacy-table-test"};
    mig::Aliases aliases;
};

// Catches DataError alone; another exception passes through and fails the test under its own name.
template <typename F>
std::string errorOf(F&& action) {
    try {
        action();
    } catch (const DataError& e) {
        return e.what();
    }
    // A text no real message equals, so a missing error shows up in the comparison. The field
    // check test also compares with it to mean that opening succeeded.
    return "(no DataError)";
}

// ---------------------------------------------------------------------------------------------
// Opening: aliases, file names, persistent fields

TEST_F(LegacyTableTest, OpensTheFileWhateverTheCaseOfItsName) {
    // The file exists under this one spelling. On a file system that tells case apart, the other
    // three names open only if the component searches the folder without regard to case.
    create("ACADPROD.DB", productFields());
    for (const char* name : {"Acadprod.DB", "acadprod.db", "ACADPROD.DB", "AcadProd.db"}) {
        auto t = products(name);
        EXPECT_NO_THROW(t->open()) << name;
        EXPECT_EQ(t->state(), State::Browse) << name;
    }
}

TEST_F(LegacyTableTest, RefusesToOpenWithAReasonNamingWhatIsWrong) {
    create("ACADPROD.DB", productFields());
    // An alias that is known but has an empty folder is a different failure from an alias that was
    // not set at all, which the first row covers with AUTOMAC.
    mig::Aliases unset;
    unset.set("AUTOMACAO", "");
    struct Case {
        const char* why;
        const mig::Aliases* aliases;
        const char* alias;
        const char* file;
        const char* message;
    } cases[] = {
        {"alias not configured", &aliases, "AUTOMAC", "Acadprod.DB", "AUTOMAC"},
        {"alias with no folder", &unset, "AUTOMACAO", "Acadprod.DB", "AUTOMACAO"},
        {"no such table", &aliases, "AUTOMACAO", "Acadclie.DB", "Acadclie.DB"},
    };
    for (const Case& c : cases) {
        LegacyTable t(*c.aliases, "S_X", c.alias, c.file);
        const std::string message = errorOf([&] { t.open(); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.why << ": " << message;
        // A failed open must leave the component closed, not half open.
        EXPECT_FALSE(t.active()) << c.why;
    }
}

TEST_F(LegacyTableTest, ChecksEachPersistentFieldAgainstTheTable) {
    create("ACADPROD.DB", productFields());
    // The kind must match in both directions: a Short field is refused as Integer although its
    // values would fit, and a Long field is refused as Smallint.
    struct Case {
        const char* field;
        LegacyKind kind;
        const char* error;  // part of the message; empty when the field is accepted
    } cases[] = {
        {"NAOEXISTE", LegacyKind::Text, "'NAOEXISTE' not found"},
        {"PRECO", LegacyKind::Text, "type mismatch for field 'PRECO'"},
        {"CODIGO", LegacyKind::Float, "type mismatch for field 'CODIGO'"},
        {"ESTQ", LegacyKind::Integer, "type mismatch for field 'ESTQ'"},
        {"QTD", LegacyKind::Smallint, "type mismatch for field 'QTD'"},
        {"ULTM_VENDA", LegacyKind::Timestamp, "type mismatch for field 'ULTM_VENDA'"},
        {"ALTERADO", LegacyKind::Date, "type mismatch for field 'ALTERADO'"},
        {"OBS", LegacyKind::Text, "type mismatch for field 'OBS'"},
        {"ATIVO", LegacyKind::Logical, ""},
        {"VALOR", LegacyKind::Float, ""},     // money is a number with another display
        {"SEQ", LegacyKind::Integer, ""},     // an autoincrement is a long integer
        {"descricao", LegacyKind::Text, ""},  // names ignore case
        {"ALTERADO", LegacyKind::Timestamp, ""},
    };
    for (const Case& c : cases) {
        LegacyTable t(aliases, "S_PRODUTO", "AUTOMACAO", "Acadprod.DB");
        t.declareField("CODIGO", LegacyKind::Text, 6);
        // Outside errorOf on purpose: on a closed table a wrong declaration is accepted here and
        // reported by open(), which is the first to see the file's real fields.
        t.declareField(c.field, c.kind);
        const std::string message = errorOf([&] { t.open(); });
        // An empty expected error means that open() must succeed; the checks of the message below
        // are then skipped.
        if (*c.error == '\0') {
            EXPECT_EQ(message, "(no DataError)") << c.field;
            continue;
        }
        EXPECT_NE(message.find(c.error), std::string::npos) << message;
        // The message has to name the component and the file as well as the field, since several
        // components can be open on similar tables.
        EXPECT_NE(message.find("S_PRODUTO"), std::string::npos) << message;
        EXPECT_NE(message.find("Acadprod.DB"), std::string::npos) << message;
        EXPECT_FALSE(t.active());
    }
}

TEST_F(LegacyTableTest, AFieldDeclaredOnAnOpenTableIsCheckedAtOnce) {
    create("ACADPROD.DB", productFields());
    auto t = products();
    t->open();
    // On an open table there is no later open() to do the check, so declareField itself throws.
    EXPECT_THROW(t->declareField("NAOEXISTE", LegacyKind::Text, 5), DataError);
    EXPECT_THROW(t->fieldByName("NAOEXISTE"), DataError);  // not kept half-bound
    // The returned reference is used after insert() and post(), so it must stay good across both
    // and show the current record.
    auto& ativo = t->declareField("ATIVO", LegacyKind::Logical);
    t->insert();
    t->fieldByName("CODIGO").setAsString("000001");
    ativo.clear();
    t->post();
    EXPECT_TRUE(ativo.isNull());
}

// ---------------------------------------------------------------------------------------------
// Writing fields

TEST_F(LegacyTableTest, TextIsCutToItsSizeAndNeverPastTheTablesField) {
    // Three text columns, one for each relation between declared and real size: 4 of 10, the
    // default 20 of 30, and 12 of 8. The smaller of the two sizes decides what is stored.
    const auto file = create("TEXTOS.DB", {{"ID", pdx::FieldType::Long, 4},
                                           {"CURTO", pdx::FieldType::Alpha, 10},
                                           {"PADRAO", pdx::FieldType::Alpha, 30},
                                           {"LONGO", pdx::FieldType::Alpha, 8}});
    LegacyTable t(aliases, "S_TEXTO", "AUTOMACAO", "Textos.db");
    t.declareField("ID", LegacyKind::Integer);
    auto& cut = t.declareField("CURTO", LegacyKind::Text, 4);      // smaller than the table's
    auto& byDefault = t.declareField("PADRAO", LegacyKind::Text);  // 20 when not given
    auto& wider = t.declareField("LONGO", LegacyKind::Text, 12);   // larger than the table's
    // Checked before open(): the default comes from the declaration and does not depend on the
    // table.
    EXPECT_EQ(byDefault.size(), 20);
    t.open();

    struct Case {
        const char* input;
        const char* curto;
        const char* padrao;
        const char* longo;
    } cases[] = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCD", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGH"},
        {"AB", "AB", "AB", "AB"},
        {"  A  ", "  A ", "  A  ", "  A  "},  // blanks are characters like any other
        {"A\xC7\xC3O DE P\xC3O", "A\xC7\xC3O", "A\xC7\xC3O DE P\xC3O", "A\xC7\xC3O DE "},
        {"", nullptr, nullptr, nullptr},  // empty text leaves the field NULL
    };
    int id = 0;
    for (const Case& c : cases) {
        t.insert();
        // Rising IDs make key order the same as case order, so record i can be compared with case
        // i below.
        t.fieldByName("ID").setAsInteger(++id);
        cut.setAsString(c.input);
        byDefault.setAsString(c.input);
        wider.setAsString(c.input);
        t.post();
    }
    const auto table = readBack(file);
    // ASSERT, because the loop below indexes the records by case number and would run past the end
    // if one were absent.
    ASSERT_EQ(table.records.size(), std::size(cases));
    const auto expect = [](const char* text) {
        return text == nullptr ? PxValue::null() : PxValue::ofText(text);
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(table.records[i][1], expect(cases[i].curto)) << cases[i].input;
        EXPECT_EQ(table.records[i][2], expect(cases[i].padrao)) << cases[i].input;
        EXPECT_EQ(table.records[i][3], expect(cases[i].longo)) << cases[i].input;
    }
}

// What the observer hears of each text: the cut and the characters the table's code page
// lacks (what reads back in their place), nothing for a text kept whole.
TEST_F(LegacyTableTest, TheLossObserverHearsWhatTheCodePageAndTheSizeLose) {
    // Puts the calls down as plain text, "kind given|stored", so that one vector comparison checks
    // which calls came, with what arguments and in what order.
    struct Heard : mig::LossObserver {
        std::vector<std::string> told;
        void textCut(const mig::LegacyField&, std::string_view given,
                     std::string_view stored) override {
            told.push_back("cut " + std::string(given) + "|" + std::string(stored));
        }
        void charsReplaced(const mig::LegacyField&, std::string_view given,
                           std::string_view stored) override {
            told.push_back("replaced " + std::string(given) + "|" + std::string(stored));
        }
        // NULLs are not recorded, so such a call would not fail a row.
        void nullWritten(const mig::LegacyField&, std::string_view) override {}
    };
    struct Case {
        const char* driver;  // its code page: ascii 850, intl 437, ANSIINTL 1252
        const char* input;
        std::vector<std::string> told;
    };
    // The cut comes before the replacement, and the second call is given the text already cut:
    // "P\xC3O DE MEL" becomes "P\xC3O DE" at six characters, then "PAO DE" because code page 437
    // has no \xC3 letter. The same letter is kept under 850, which has it, while the euro sign
    // \x80 is lost there and kept under 1252.
    const Case cases[] = {
        {"ascii", "PLAIN", {}},
        {"ascii", "A\xC7\xC3O", {}},
        {"intl",
         "A\xC7\xC3O",
         {"replaced A\xC7\xC3O|A\xC7"
          "AO"}},
        {"ascii", "\x80UR", {"replaced \x80UR|EUR"}},
        {"ANSIINTL", "\x80UR", {}},
        {"intl", "P\xC3O DE MEL", {"cut P\xC3O DE MEL|P\xC3O DE", "replaced P\xC3O DE|PAO DE"}},
        {"ascii", "PLAIN TEXT", {"cut PLAIN TEXT|PLAIN "}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " " + c.input);
        // The driver is fixed when a table is created, so each row needs a file of its own.
        const std::string file = "TXT" + std::to_string(++n) + ".DB";
        pdx::CreateSpec shape;
        shape.fields = {{"NOME", pdx::FieldType::Alpha, 6}};
        shape.driver = c.driver;
        pdx::Table::create(dir / file, shape);
        LegacyTable t(aliases, "S_TEXTO", "AUTOMACAO", file);
        auto& nome = t.declareField("NOME", LegacyKind::Text, 6);
        Heard heard;
        t.setLossObserver(&heard);
        t.open();
        t.insert();
        nome.setAsString(c.input);
        t.post();
        // Compared after post(), so the list holds what was told while setting the field and while
        // storing it.
        EXPECT_EQ(heard.told, c.told);
    }
}

// Values must come back exactly, which is why doubles are compared with EXPECT_EQ, first through
// the component and then through pxlib. Zero has to stay a value: quantity 0, price 0.0 and day
// 0.0 are stored as such and not as NULL.
TEST_F(LegacyTableTest, NumbersAndDatesAreStoredAsGiven) {
    const auto file = create("ACADPROD.DB", productFields());
    auto t = products();
    t->open();
    struct Case {
        const char* code;
        double price;
        std::int32_t quantity;
        mig::TDateTime date;
        std::int32_t ordinal;  // the day stored
    } cases[] = {
        {"000001", 0.1, 0, 45000.75, kDayZero + 45000},      // the time of day is dropped
        {"000002", -1234.5678, -2147483647, 0.0, kDayZero},  // day zero is a date, not NULL
        {"000003", 1e300, 2147483647, -1.25, kDayZero - 1},  // 29/12/1899 06:00
        {"000004", 0.0, 1, 2.0, kDayZero + 2},
    };
    for (const auto& c : cases) {
        t->insert();
        t->fieldByName("CODIGO").setAsString(c.code);
        t->fieldByName("PRECO").setAsFloat(c.price);
        t->fieldByName("QTD").setAsInteger(c.quantity);
        t->fieldByName("ULTM_VENDA").setAsDateTime(c.date);
        t->post();
        // The posted record is the current one and reads back as written.
        EXPECT_EQ(t->fieldByName("PRECO").asFloat(), c.price);
        EXPECT_EQ(t->fieldByName("QTD").asInteger(), c.quantity);
        // The time is dropped toward zero, not downward: -1.25 gives -1, and so kDayZero - 1,
        // where rounding down would give -2.
        EXPECT_EQ(t->fieldByName("ULTM_VENDA").asDateTime(), std::trunc(c.date));
    }
    const auto table = readBack(file);
    ASSERT_EQ(table.records.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(table.records[i][2], PxValue::ofNumber(cases[i].price)) << i;
        EXPECT_EQ(table.records[i][3], PxValue::ofInteger(cases[i].quantity)) << i;
        EXPECT_EQ(table.records[i][5], PxValue::ofInteger(cases[i].ordinal)) << i;
        // Inserting starts from a blank record, so a field nobody wrote reads back as NULL and not
        // as 0 or empty text.
        EXPECT_EQ(table.records[i][4], PxValue::null()) << "ESTQ was not written";
        EXPECT_EQ(table.records[i][6], PxValue::null()) << "OBS was not written";
    }
}

TEST_F(LegacyTableTest, WritesNeedAPendingRecord) {
    create("ACADPROD.DB", productFields());
    auto t = products();
    // Declared fields are not enough: the component must be open before a record can be started.
    EXPECT_THROW(t->insert(), DataError);  // not open
    t->open();
    // After open() the component is browsing, and a field can be set only once insert() or edit()
    // has started a record. The message names the field that was being written.
    const std::string message = errorOf([&] { t->fieldByName("CODIGO").setAsString("1"); });
    EXPECT_NE(message.find("CODIGO"), std::string::npos) << message;
    EXPECT_THROW(t->fieldByName("NAOEXISTE"), DataError);
}

// ---------------------------------------------------------------------------------------------
// The pending record

TEST_F(LegacyTableTest, AFailedPostStaysPendingAndFailsAgainAtTheNextInsert) {
    const auto file = create("ACADPROD.DB", productFields());
    auto t = products();
    t->open();
    addProduct(*t, "000001", "PRIMEIRO");

    t->insert();
    t->fieldByName("CODIGO").setAsString("000001");
    t->fieldByName("DESCRICAO").setAsString("REPETIDO");
    // The table is named as the component was given it, without the extension, followed by the key
    // field and the repeated value.
    const std::string violation = "Key violation in Acadprod: CODIGO 000001 is already there";
    EXPECT_EQ(errorOf([&] { t->post(); }), violation);
    // The failed record is not thrown away: the component stays in Insert with the values typed so
    // far, and the caller decides what becomes of them.
    EXPECT_EQ(t->state(), State::Insert);
    // The next insert posts it first, and fails the same way, for as long as it stays.
    EXPECT_EQ(errorOf([&] { t->insert(); }), violation);
    EXPECT_EQ(errorOf([&] { t->insert(); }), violation);
    // Moving to another record posts the pending one first, so a search fails with the same
    // violation and does not get as far as looking.
    EXPECT_EQ(errorOf([&] { t->locate("CODIGO", "000001"); }), violation);
    EXPECT_EQ(t->state(), State::Insert);
    EXPECT_EQ(t->fieldByName("DESCRICAO").asString(), "REPETIDO");  // the pending one

    // Cancelling releases the component from the failed record. The next product then goes in
    // normally, and REPETIDO leaves no trace in the file.
    t->cancel();
    EXPECT_EQ(t->state(), State::Browse);
    addProduct(*t, "000002", "SEGUNDO");
    EXPECT_EQ(codes(file), (std::vector<std::string>{"000001", "000002"}));
}

// A Brazilian operator reads the table's errors in Portuguese; the table, field and value stay as
// the table has them.
TEST_F(LegacyTableTest, ErrorsReadInPortuguese) {
    // Declared before the table so that it is destroyed after it. English must be back when the
    // test ends, because other tests compare whole English messages.
    struct PortugueseGuard {
        PortugueseGuard() { base::setLanguage(base::Language::Portuguese); }
        ~PortugueseGuard() { base::setLanguage(base::Language::English); }
    } portuguese;
    create("ACADPROD.DB", productFields());
    auto t = products();
    t->open();
    addProduct(*t, "000001", "PRIMEIRO");

    t->insert();
    t->fieldByName("CODIGO").setAsString("000001");
    EXPECT_EQ(errorOf([&] { t->post(); }), "Chave duplicada em Acadprod: CODIGO 000001 já existe");
    t->cancel();
    const std::string missing = errorOf([&] { t->fieldByName("NAOEXISTE"); });
    // Only the tail is compared, from the colon on, so the words that say which table it was are
    // left open here.
    EXPECT_NE(missing.find(": campo 'NAOEXISTE' não encontrado"), std::string::npos) << missing;
}

// What decides is whether a field was written, not whether insert() was called: four inserts leave
// three records, since the first was left untouched.
TEST_F(LegacyTableTest, APendingRecordIsPostedWhenWrittenAndDroppedWhenNot) {
    const auto file = create("ACADPROD.DB", productFields());
    auto t = products();
    t->open();

    t->insert();  // nothing written: dropped by the next insert
    t->insert();
    t->fieldByName("CODIGO").setAsString("000005");
    t->insert();  // written: posted by the next insert
    t->fieldByName("CODIGO").setAsString("000003");
    // The search can find 000003 only because it posted that pending record before looking.
    EXPECT_TRUE(t->locate("CODIGO", "000003"));  // locate posts it too
    t->insert();
    t->fieldByName("QTD").clear();  // clearing a field is writing it
    t->fieldByName("CODIGO").setAsString("000004");
    t->post();
    EXPECT_EQ(codes(file), (std::vector<std::string>{"000003", "000004", "000005"}));
}

TEST_F(LegacyTableTest, CancelAndCloseDropThePendingRecord) {
    const auto file = create("ACADPROD.DB", productFields());
    {
        auto t = products();
        t->open();
        t->insert();
        t->fieldByName("CODIGO").setAsString("000001");
        t->cancel();
        EXPECT_EQ(t->state(), State::Browse);
        t->insert();
        t->fieldByName("CODIGO").setAsString("000002");
        // close() drops a written record, unlike insert() and locate(), which post it. A caller
        // that wants the record kept has to call post() first.
        t->close();
        EXPECT_FALSE(t->active());
        t->open();  // open again: nothing pending
        t->insert();
        t->fieldByName("CODIGO").setAsString("000003");
    }  // destroyed with a pending record: dropped
    // Read after the component is gone, so a record posted by its destructor would show up here as
    // well.
    EXPECT_TRUE(codes(file).empty());
}

// ---------------------------------------------------------------------------------------------
// Locate and edit

TEST_F(LegacyTableTest, LocateFindsTheWholeValueExactly) {
    create("ACADPROD.DB", productFields());
    auto t = products();
    t->open();
    addProduct(*t, "000010", "CAFE ");
    addProduct(*t, "000020", "Cafe");
    addProduct(*t, "000030", "CAFE");

    // A miss is a normal answer, false with the position kept, and not an error. "0000200" must
    // not be cut to the field's six characters, or it would wrongly match 000020, which exists.
    struct Case {
        const char* field;
        const char* value;
        const char* foundCode;  // nullptr: not found, the current record stays
    } cases[] = {
        {"CODIGO", "000020", "000020"},
        {"DESCRICAO", "CAFE", "000030"},
        {"DESCRICAO", "CAFE ", "000010"},  // trailing blanks count
        {"DESCRICAO", "cafe", nullptr},    // case counts
        {"DESCRICAO", "CAF", nullptr},     // the whole value, not a prefix
        {"CODIGO", "20", nullptr},
        {"CODIGO", "0000200", nullptr},  // longer than the field can hold
        {"codigo", "000010", "000010"},  // field names ignore case
    };
    for (const Case& c : cases) {
        // Every row starts from 000030, the last record. A hit on 000010 therefore shows that the
        // search covers the records before the current one, and a miss must leave 000030 current.
        ASSERT_TRUE(t->locate("CODIGO", "000030"));
        EXPECT_EQ(t->locate(c.field, c.value), c.foundCode != nullptr) << c.value;
        EXPECT_EQ(t->fieldByName("CODIGO").asString(), c.foundCode ? c.foundCode : "000030")
            << c.field << " = '" << c.value << "'";
        EXPECT_EQ(t->state(), State::Browse);
    }
    // An unknown field is a mistake in the call, so it throws and does not pass for a value that
    // was not found.
    EXPECT_THROW(t->locate("NAOEXISTE", "1"), DataError);
}

TEST_F(LegacyTableTest, EditAndPostChangeOnlyThatRecord) {
    const auto file = create("ACADPROD.DB", productFields());
    {
        // Records put in by the engine itself, each with a memo that lives in its leader,
        // enough of them to fill several blocks.
        auto table = pdx::Table::open(file);
        // The component's own fields are not used to set the memo; its raw bytes are written so
        // that the test knows exactly what must survive the edit.
        const int obs = table->fieldIndex("OBS");
        for (int i = 1; i <= 120; ++i) {
            pdx::Record r = table->blankRecord();
            char code[8];
            std::snprintf(code, sizeof code, "%06d", i * 10);
            r.setText(0, code);
            r.setText(1, std::string("PRODUTO ") + code);
            // Byte 0 holds the memo's first character and byte 5 the low byte of its length. With
            // length 1 the whole text sits in the record itself.
            std::vector<std::uint8_t> memo(11, 0);
            memo[0] = static_cast<std::uint8_t>('A' + i % 26);  // the leader
            memo[5] = 1;                                        // length 1
            r.setRaw(obs, memo);
            table->insert(r);
        }
    }
    // A snapshot taken before the edit. It is later patched with the two expected changes and
    // compared with the file as a whole, which catches a change to another record or to another
    // field of this one.
    auto before = mig::test::readWithPxlib(file);

    auto t = products();
    t->open();
    ASSERT_TRUE(t->locate("CODIGO", "000550"));
    t->edit();
    EXPECT_EQ(t->state(), State::Edit);
    EXPECT_EQ(t->fieldByName("DESCRICAO").asString(), "PRODUTO 000550");  // its values
    t->edit();  // nothing when already editing
    t->fieldByName("DESCRICAO").setAsString("ALTERADO");
    // Written through a second field of a different kind, so the post has to carry two changes and
    // keep the columns that were not touched.
    t->fieldByName("ULTM_VENDA").setAsDateTime(40000.0);
    t->post();
    EXPECT_EQ(t->state(), State::Browse);
    EXPECT_EQ(t->fieldByName("DESCRICAO").asString(), "ALTERADO");

    auto after = readBack(file);
    ASSERT_EQ(after.records.size(), before.records.size());
    const auto edited = std::find_if(before.records.begin(), before.records.end(),
                                     [](const auto& r) { return r[0].text == "000550"; });
    // ASSERT, since the lines below write through this iterator.
    ASSERT_NE(edited, before.records.end());
    (*edited)[1] = PxValue::ofText("ALTERADO");
    (*edited)[5] = PxValue::ofInteger(kDayZero + 40000);
    // Covers 120 records at once: 119 that must be unchanged and the edited one with its new text
    // and date.
    EXPECT_EQ(after.records, before.records);

    // The memo bytes of the edited record are copied as they were.
    auto table = pdx::Table::open(file);
    // The search takes its value from a record, so a blank one with just the key filled in is
    // enough.
    pdx::Record probe = table->blankRecord();
    probe.setText(0, "000550");
    const auto id = table->find(0, probe);
    ASSERT_TRUE(id.has_value());
    const pdx::Record record = table->read(*id);
    const auto memo = record.raw(table->fieldIndex("OBS"));
    // 000550 was made with i = 55, and 55 % 26 is 3, so the leader must still be 'D'.
    EXPECT_EQ(memo[0], 'A' + 55 % 26);
    EXPECT_EQ(memo[5], 1);
}

TEST_F(LegacyTableTest, AnEditCannotChangeTheKey) {
    const auto file = create("ACADPROD.DB", productFields());
    auto t = products();
    t->open();
    addProduct(*t, "000001", "UM");
    addProduct(*t, "000002", "DOIS");
    ASSERT_TRUE(t->locate("CODIGO", "000001"));
    t->edit();
    // 000009 is free, so the refusal comes from changing the key during an edit and not from a
    // duplicate.
    t->fieldByName("CODIGO").setAsString("000009");
    EXPECT_THROW(t->post(), DataError);
    // As with a failed insert, the edit stays open until it is cancelled, and both old keys remain
    // in the file.
    EXPECT_EQ(t->state(), State::Edit);
    t->cancel();
    EXPECT_EQ(codes(file), (std::vector<std::string>{"000001", "000002"}));
}

TEST_F(LegacyTableTest, EditWithNoCurrentRecordIsAnError) {
    create("ACADPROD.DB", productFields());
    auto t = products();
    t->open();
    // The table is empty, so opening it leaves no current record to edit. The failed call must not
    // leave the component in Edit.
    EXPECT_THROW(t->edit(), DataError);
    EXPECT_EQ(t->state(), State::Browse);
}

// ---------------------------------------------------------------------------------------------
// One physical file, two components

TEST_F(LegacyTableTest, TwoComponentsOnOneFileShareIt) {
    const auto file = create("ACADPROD.DB", productFields());
    // A second alias for the same folder, and below a file name in other case: the components
    // reach one file by two different names, so sharing has to go by the file and not by the text
    // of its name.
    aliases.set("AUTOMAC", dir.path());
    auto produto = products("Acadprod.DB");
    auto second = secondComponent("AUTOMAC", "ACADPROD.DB");
    LegacyTable& produtos = *second;
    produto->open();
    produtos.open();

    // What one posts the other finds, and their writes interleave safely; enough records to
    // split blocks, so that the record being edited moves while it is edited.
    addProduct(*produto, "000500", "QUINHENTOS");
    ASSERT_TRUE(produtos.locate("CODIGO", "000500"));
    // The edit starts before the other component adds its 199 records and is posted after them. By
    // then 000500 may lie in another block, so post() must find the record again and cannot rely
    // on where it was.
    produtos.edit();
    produtos.fieldByName("DESCRICAO").setAsString("EDITADO");
    addOtherProducts(*produto);
    produtos.post();
    EXPECT_TRUE(produto->locate("CODIGO", "000500"));
    // produto has to see what the other component posted and not an older copy of its own.
    EXPECT_EQ(produto->fieldByName("DESCRICAO").asString(), "EDITADO");

    const auto table = readBack(file);
    // The 199 added products and 000500 itself: the edit neither lost a record nor wrote its own a
    // second time.
    EXPECT_EQ(table.records.size(), 200u);
    const auto edited = std::find_if(table.records.begin(), table.records.end(),
                                     [](const auto& r) { return r[0].text == "000500"; });
    ASSERT_NE(edited, table.records.end());
    EXPECT_EQ((*edited)[1], PxValue::ofText("EDITADO"));
}

// An edit whose record another component changed since the edit began is refused: the other's
// change is not written over, whether the record stayed in its place or moved.
TEST_F(LegacyTableTest, AnEditOfARecordAnotherComponentChangedIsRefused) {
    // Two rounds, because the change has to be noticed both when the record is still where the
    // edit found it and when it must first be looked for elsewhere.
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved" : "in place");
        const std::string name = moved ? "Acadmove.DB" : "Acadfixo.DB";
        const auto file = create(name, productFields());
        auto produto = products(name);
        auto second = secondComponent("AUTOMACAO", name);
        LegacyTable& produtos = *second;
        produto->open();
        produtos.open();
        addProduct(*produto, "000500", "QUINHENTOS");

        ASSERT_TRUE(produtos.locate("CODIGO", "000500"));
        // The order matters: this edit begins first, then the other component changes and posts
        // the same record. What this edit read is out of date by the time it is posted.
        produtos.edit();
        produtos.fieldByName("DESCRICAO").setAsString("EDITADO");
        ASSERT_TRUE(produto->locate("CODIGO", "000500"));
        produto->edit();
        produto->fieldByName("DESCRICAO").setAsString("OUTRA");
        produto->post();
        // Added after the other component's change, so the record is both altered and pushed along
        // when the waiting edit is posted.
        if (moved) addOtherProducts(*produto);
        EXPECT_THROW(produtos.post(), DataError);

        const auto table = readBack(file);
        const auto kept = std::find_if(table.records.begin(), table.records.end(),
                                       [](const auto& r) { return r[0].text == "000500"; });
        ASSERT_NE(kept, table.records.end());
        // The first change to be posted stands. A post that simply wrote its own copy would leave
        // EDITADO here.
        EXPECT_EQ((*kept)[1], PxValue::ofText("OUTRA"));
    }
}

}  // namespace
